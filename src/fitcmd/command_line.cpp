// kalvent-fit's options, their help texts with examples, and the checks that need no data.
#include "fitcmd/command_line.hpp"

#include <CLI/CLI.hpp>

#include <map>
#include <ostream>

#include "fit/text_utils.hpp"


namespace kalvent::fitcmd {
namespace {

// Turns argv into a CommandLine, or into a message and an exit status. parse_command_line
// registers the options with CLI11, which fills some fields of the result directly and leaves the
// others in local strings; after parsing these are split into lists or looked up in name tables,
// and check_combinations tests what no single option can decide. The conflicts it finds are thrown
// as CLI11 exceptions, so they meet the parser's own errors in one handler. Column names, start
// values and numeric settings are passed on as text, unexamined.
constexpr const char* kDescription =
    "Fits a model to the columns of a delimited data file by weighted orthogonal distance "
    "regression (errors in x and y) or ordinary least squares.";

// The exit statuses described here repeat kExitConverged, kExitInputError and kExitDoubtful in
// words, so a change to those constants has to be made in this text too.
constexpr const char* kFooter =
    "Examples:\n"
    "  kalvent-fit data.csv --x t --y signal --model \"a*exp(b*t)\" --start a=1,b=0.3 \\\n"
    "              --sx dt --sy dsignal --plot fit.png\n"
    "  kalvent-fit circle.txt --x u,v --implicit \"(u-a)^2+(v-b)^2-r^2\" --start a=0,b=0,r=1\n"
    "  cat data.csv | kalvent-fit - --x x --y y --model \"k0+k1*x\" --start k0=0,k1=1 --method ols\n"
    "  kalvent-fit calibration.csv --x x --y y --model \"a+b*x\" --start a=0,b=1 --sx ux --sy uy \\\n"
    "              --rxy rxy --inverse 0.75:0.004 --band 0.95 --plot calibration.png\n"
    "  kalvent-fit decay.csv --x t --y n --model \"a*exp(-k*t)+b\" --start a=50,k=0.3,b=1 \\\n"
    "              --sx dt --sy dn --bounds b=0: --loss huber:2 --plot decay.png\n"
    "\n"
    "Exit status: 0 the fit converged; 1 input or usage error (nothing fitted); 2 the fit\n"
    "ran but did not converge or is doubtful (the results are printed with the reason).\n"
    "Formulas use muParser's notation: + - * / ^, sin cos tan exp ln log10 sqrt abs ...,\n"
    "_pi and _e.";

// The table must hold every word the option's check lets through and the option's preset: at()
// throws std::out_of_range for any other, which the ParseError handler in parse_command_line does
// not catch.
template <class Enum>
Enum mapped(const std::map<std::string, Enum>& names, const std::string& text) {
    return names.at(text);  // the option's IsMember check has accepted the text
}

// Taking the accepted words from the table itself keeps check and lookup in step. A std::map
// yields them sorted, so the derivative forms come out as central, exact, forward.
template <class Enum>
std::vector<std::string> keys(const std::map<std::string, Enum>& m) {
    std::vector<std::string> k;
    for (const auto& [name, value] : m) k.push_back(name);
    return k;
}

// The checks between options.
void check_combinations(const CommandLine& c) {
    // One of the two is enough to count as explicit, so --implicit with a stray --model is refused
    // instead of the formula being ignored.
    const bool explicit_model = !c.y_columns.empty() || !c.models.empty();
    if (c.implicit() && explicit_model)
        throw CLI::ValidationError("--implicit fits f(x; beta) = 0: give it without --y and --model");
    // The parser does not mark either option as required, since --implicit replaces both; the
    // demand for the pair is made here.
    if (!c.implicit() && (c.y_columns.empty() || c.models.empty()))
        throw CLI::ValidationError("give --y and --model (an explicit model) or --implicit");
    // Formulas belong to responses by position. With --y y1,y2 and the single formula a*x the
    // sizes are 2 and 1, and the message quotes both.
    if (!c.implicit() && c.y_columns.size() != c.models.size())
        throw CLI::ValidationError("--y names " + std::to_string(c.y_columns.size()) +
                                   " responses but --model gives " + std::to_string(c.models.size()) +
                                   " formulas (one per response, separated by ;)");
    if (c.implicit() && c.method == FitMethod::ols)
        throw CLI::ValidationError("--method ols needs an explicit model (--y and --model)");
    // A correlation alone fixes no covariance, which is rxy times both standard deviations.
    if (!c.rxy.empty() && (c.sx.empty() || c.sy.empty()))
        throw CLI::ValidationError("--rxy gives the correlation of the errors of x and y: it needs "
                                   "--sx and --sy");
    if (c.implicit() && (!c.band.empty() || !c.inverse.empty()))
        throw CLI::ValidationError("--band and --inverse need an explicit model (--y and --model)");
    if (!c.group_column.empty() && (!c.band.empty() || !c.inverse.empty()))
        throw CLI::ValidationError("--band and --inverse are not available with --group");
    if (c.report != ReportForm::none && c.format != OutputFormat::text)
        throw CLI::ValidationError("--report writes the classic reports beside --format text only");
}

}  // namespace

// Returns at least one part: an empty text gives one empty string, and a separator at the end adds
// an empty part as well, so "a," gives "a" and "".
std::vector<std::string> split_list(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        // For "t, u" the first search stops at 1 and yields "t"; the next starts at 2, finds
        // nothing, and the rest is trimmed to "u". After a separator in last place start equals
        // the length, which substr still accepts, returning an empty string.
        const std::size_t end = text.find(separator, start);
        std::string part = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        parts.push_back(trimmed(part, " \t"));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::optional<CommandLine> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                              std::ostream& err, int& exit_status) {
    CommandLine c;
    // add_option binds these by reference and app.parse writes to them, so they must live as long
    // as the app is used. A preset word stands when its option is absent and must be a key of its
    // table, as the IsMember check sees only words the user typed.
    std::string x, y, model, fix, sx, sy, method = "odr", format = "text", report;
    const std::map<std::string, FitMethod> methods = {{"odr", FitMethod::odr}, {"ols", FitMethod::ols}};
    const std::map<std::string, OutputFormat> formats = {
        {"text", OutputFormat::text}, {"json", OutputFormat::json}, {"csv", OutputFormat::csv}};
    const std::map<std::string, ReportForm> reports = {{"short", ReportForm::short_form},
                                                       {"long", ReportForm::long_form}};
    const std::map<std::string, Derivatives> derivative_forms = {
        {"exact", Derivatives::automatic}, {"central", Derivatives::central},
        {"forward", Derivatives::forward}};
    std::string derivatives = "exact";

    CLI::App app(kDescription, "kalvent-fit");
    app.footer(kFooter);
    app.set_version_flag("--version", std::string("kalvent-fit ") + KALVENT_VERSION);
    app.add_option("data", c.data, "Delimited data file (comma, semicolon, tab or blanks; # comments; "
                                   "a header row of column names); - reads standard input")
        ->required();
    app.add_option("--x", x, "Explanatory columns, e.g. --x t or --x u,v")->required();
    app.add_option("--y", y, "Response columns, e.g. --y signal or --y y1,y2");
    app.add_option("--model", model,
                   "One formula per response in the x columns and the parameters, separated by ;, "
                   "e.g. --model \"a*exp(b*t)\"");
    app.add_option("--implicit", c.implicit_model,
                   "Fit f(x; beta) = 0 instead of --y/--model, e.g. --implicit \"(u-a)^2+(v-b)^2-r^2\"");
    app.add_option("--start", c.start, "Every parameter with its starting value, e.g. --start a=1,b=0.3")
        ->required();
    app.add_option("--fix", fix, "Parameters held at their starting values, e.g. --fix a");
    app.add_option("--sx", sx,
                   "Standard deviations of the x columns: a column name or a value per x column, or "
                   "one value for all, e.g. --sx dt or --sx 0.1 (weights 1/sx^2; default: unit weights)");
    app.add_option("--sy", sy,
                   "Standard deviations of the responses, a column name or a value per response, "
                   "e.g. --sy dsignal or --sy 0.05");
    app.add_option("--rxy", c.rxy,
                   "Correlation of the errors of x and y of every row, with --sx and --sy (one x "
                   "column, one response): a column name or one value in (-1, 1), e.g. --rxy r "
                   "(positive: both readings tend to be too high together)");
    app.add_option("--band", c.band,
                   "Draw the confidence band of the fitted curve at this level in the plot, and add "
                   "the curve and the band's half-width at every row's x to the --fitted file, "
                   "e.g. --band 0.95");
    app.add_option("--inverse", c.inverse,
                   "Inverse prediction: the x at which the fitted curve reaches the reading Y0 "
                   "(with standard deviation SY0) and its standard uncertainty; repeatable, e.g. "
                   "--inverse 2.5:0.02");
    app.add_option("--method", method, "odr (errors in x and y; default) or ols (x exact), e.g. --method ols")
        ->check(CLI::IsMember({"odr", "ols"}));
    app.add_option("--derivatives", derivatives,
                   "exact (the formulas' own derivatives; default), or central or forward "
                   "differences, e.g. --derivatives central")
        ->check(CLI::IsMember(keys(derivative_forms)));
    app.add_option("--format", format, "Output on standard output: text (default), json or csv, "
                                       "e.g. --format json")
        ->check(CLI::IsMember(keys(formats)));
    app.add_option("--fitted", c.fitted_file,
                   "Also write the data with x + delta, fitted values, delta and epsilon per row as "
                   "CSV, e.g. --fitted fitted.csv");
    // No preset here: a text still empty after parsing means the option was absent, and becomes
    // ReportForm::none.
    app.add_option("--report", report, "Add the classic fixed-column reports: short or long, "
                                       "e.g. --report short")
        ->check(CLI::IsMember({"short", "long"}));
    app.add_option("--group", c.group_column,
                   "Fit every group of rows that share a value of this column; one output row per "
                   "group, e.g. --group sensor");
    app.add_option("--bounds", c.bounds,
                   "Bounds of parameters, NAME=LOWER:UPPER with an empty side unbounded, e.g. "
                   "--bounds k=0:,a=-1:1 (the start must lie within them; a parameter that "
                   "ends on a bound is held there)");
    app.add_option("--loss", c.loss,
                   "A robust loss of each point's standardised distance from the curve, "
                   "LOSS[:SCALE] with LOSS linear (default), huber, soft_l1, cauchy or arctan "
                   "and SCALE (default 1) in units of that distance, e.g. --loss huber:1.5");
    app.add_option("--plot", c.plot_file,
                   "Draw the data, the fitted curve and the residuals with gnuplot into a .png or "
                   ".svg file, e.g. --plot fit.png");
    // The conversions and check_combinations share the block with app.parse because
    // CLI::ValidationError derives from ParseError, so a conflict between options ends in the same
    // one-line message as a misspelt one.
    try {
        app.parse(argc, argv);
        c.x_columns = split_list(x, ',');
        // An absent option must keep its list empty: splitting "" would give one empty name, and
        // check_combinations would take the option as given. --x needs no such test, being
        // required.
        if (!y.empty()) c.y_columns = split_list(y, ',');
        // Formulas are separated by semicolons because a comma can occur inside one, between the
        // arguments of a function.
        if (!model.empty()) c.models = split_list(model, ';');
        if (!fix.empty()) c.fixed = split_list(fix, ',');
        if (!sx.empty()) c.sx = split_list(sx, ',');
        if (!sy.empty()) c.sy = split_list(sy, ',');
        c.method = mapped(methods, method);
        c.derivatives = mapped(derivative_forms, derivatives);
        c.format = mapped(formats, format);
        c.report = report.empty() ? ReportForm::none : mapped(reports, report);
        check_combinations(c);
    } catch (const CLI::ParseError& e) {
        // CLI11 signals --help and --version by throwing too, with exit code 0; app.exit then
        // prints the text to out and returns that 0.
        if (e.get_exit_code() == 0) {  // --help, --version
            exit_status = app.exit(e, out, err);
            return std::nullopt;
        }
        // Real errors bypass app.exit, and kExitInputError replaces CLI11's own code, so a script
        // sees status 1 whichever option was wrong.
        err << "kalvent-fit: " << e.what() << " (kalvent-fit --help shows the options)\n";
        exit_status = kExitInputError;
        return std::nullopt;
    }
    return c;
}

}  // namespace kalvent::fitcmd
