// Building kalvent-fit's problem from the command line and the table.
#include "fitcmd/problem.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace kalvent::fitcmd {
namespace {

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

// An empty text marks the first name, which gets no separator, so {"a", "b"} gives "a, b". An
// empty list becomes "none", so a message that puts it in brackets still reads as a sentence.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text.empty() ? "none" : text;
}

// Six significant digits, for messages only: 0.1234567 reads 0.123457. The longest such text, as
// in -1.23457e-308, fits easily in the buffer.
std::string number_text(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// Two parallel lists: names[i] belongs to values[i]. Their order, the one typed in --start,
// becomes the parameter order for the model, beta0, fixed and the bounds, so neither list may be
// reordered alone.
struct StartValues {
    std::vector<std::string> names;
    std::vector<double> values;
};

// "a=1, b=0.3" into names and values.
StartValues parse_start(const std::string& text) {
    StartValues start;
    for (const std::string& item : split_list(text, ',')) {
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos)
            throw InputError("--start: " + quoted(item) + " is not NAME=VALUE (e.g. --start a=1,b=0.3)");
        // The item was already split at commas, so its name is a single piece and [0] takes all of
        // it.
        std::string name = split_list(item.substr(0, eq), ',')[0];
        double value = 0.0;
        if (read_number(item.substr(eq + 1), value) != NumberText::number)
            throw InputError("--start: the value of " + quoted(name) + ", " + quoted(item.substr(eq + 1)) +
                             ", is not a finite number");
        // Unique names matter beyond this function: --bounds and --fix find a parameter by the
        // first match in this list, so a second entry of the same name could never be reached.
        if (std::find(start.names.begin(), start.names.end(), name) != start.names.end())
            throw InputError("--start: " + quoted(name) + " is given twice");
        start.names.push_back(std::move(name));
        start.values.push_back(value);
    }
    return start;
}

// The bounds of --bounds "k=0:,a=-1:1" for the parameters `names`: NP lower and upper
// bounds, -inf and +inf where a side is empty or a parameter not named; empty without
// --bounds.
void parse_bounds(const std::string& text, const std::vector<std::string>& names,
                  Eigen::VectorXd& lower, Eigen::VectorXd& upper) {
    // Leaves both vectors as the caller passed them. In build_problem they have size zero, and
    // command_error tests that size before it reads a bound.
    if (text.empty()) return;
    const auto np = static_cast<Eigen::Index>(names.size());
    lower = Eigen::VectorXd::Constant(np, -std::numeric_limits<double>::infinity());
    upper = Eigen::VectorXd::Constant(np, std::numeric_limits<double>::infinity());
    // The bounds themselves cannot show a repeat, because "k=:" leaves both sides infinite, just
    // like a parameter that was never named.
    std::vector<bool> given(names.size(), false);
    for (const std::string& item : split_list(text, ',')) {
        // The colon is looked for only after the equals sign. For "k=0:5" eq is 1 and colon is 3,
        // so the lower text is "0" and the upper text is "5". Without an equals sign the search
        // starts at 0, but the item is refused anyway.
        const std::size_t eq = item.find('='), colon = item.find(':', eq == std::string::npos ? 0 : eq);
        if (eq == std::string::npos || colon == std::string::npos)
            throw InputError("--bounds: " + quoted(item) +
                             " is not NAME=LOWER:UPPER (an empty side is unbounded, e.g. --bounds k=0:,a=-1:1)");
        const std::string name = split_list(item.substr(0, eq), ',')[0];
        const auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end())
            throw InputError("--bounds: " + quoted(name) + " is not a parameter of --start (" + joined(names) + ")");
        const auto k = static_cast<Eigen::Index>(it - names.begin());
        if (given[static_cast<std::size_t>(k)]) throw InputError("--bounds: " + quoted(name) + " is given twice");
        given[static_cast<std::size_t>(k)] = true;
        // Each entry refers to the element of lower or upper it fills, so read_number below writes
        // straight into the result. Taking [0] relies on split_list returning one piece even for
        // an empty side, as in "k=0:". Whether lower exceeds upper is not tested here; the
        // validation in build_problem reports that through command_error.
        const struct {
            std::string text;
            double& bound;
            const char* side;
        } sides[] = {{split_list(item.substr(eq + 1, colon - eq - 1), ',')[0], lower[k], "lower"},
                     {split_list(item.substr(colon + 1), ',')[0], upper[k], "upper"}};
        for (const auto& side : sides) {
            // An empty side keeps the infinity set above.
            if (side.text.empty()) continue;
            if (read_number(side.text, side.bound) != NumberText::number)
                throw InputError("--bounds: the " + std::string(side.side) + " bound of " + quoted(name) + ", " +
                                 quoted(side.text) + ", is not a finite number (leave it empty for no bound)");
        }
    }
}

// The loss of --loss "huber:1.5" (LOSS[:SCALE], the scale 1 when left out).
void parse_loss(const std::string& text, Loss& loss, double& f_scale) {
    if (text.empty()) return;
    const std::size_t colon = text.find(':');
    // Without a colon, substr gets npos as its length and the whole text is the name.
    const std::string name = split_list(text.substr(0, colon), ',')[0];
    const std::optional<Loss> named = loss_named(name);
    if (!named)
        throw InputError("--loss: " + quoted(name) + " is not a loss (linear, huber, soft_l1, cauchy or arctan)");
    loss = *named;
    // The scale keeps the value the caller had in f_scale.
    if (colon == std::string::npos) return;
    const std::string scale = split_list(text.substr(colon + 1), ',')[0];
    if (read_number(scale, f_scale) != NumberText::number || !(f_scale > 0.0))
        throw InputError("--loss: the scale " + quoted(scale) + " of " + quoted(text) +
                         " is not a positive number");
}

// The formula model, with the names of the file in the message of an unknown name.
FormulaModel compile_model(const CommandLine& c, const std::vector<std::string>& parameters,
                           const Table& table) {
    // Both kinds of model become one list, an implicit model being a list of one formula, so that
    // e.formula() below can index it in either case.
    const std::vector<std::string> formulas =
        c.implicit() ? std::vector<std::string>{c.implicit_model} : c.models;
    try {
        return FormulaModel::compile(formulas, c.x_columns, parameters);
    } catch (const FormulaError& e) {
        // Only an unknown name gets advice in terms of the options; any other formula error keeps
        // its own wording.
        if (e.problem() != FormulaProblem::unknown_name) throw InputError(std::string("the model: ") + e.what());
        const std::string& label = formulas[e.formula()];
        std::string why = "the model " + quoted(label) + " uses " + quoted(e.name()) + " (position " +
                          std::to_string(e.position()) + "), which is neither an --x column (" +
                          joined(c.x_columns) + ") nor a parameter with a start value (" +
                          joined(parameters) + ")";
        // A name that is also a table column was most likely meant as a variable, so the advice is
        // --x; otherwise it is taken for a parameter lacking a start value.
        if (table.column_index(e.name()) >= 0)
            why += "; it is a column of " + table.source() + ": add it to --x";
        else
            why += "; give its start value with --start " + e.name() + "=VALUE";
        throw InputError(why);
    }
}

// Standard deviations for `names` (x or y columns) from --sx/--sy items: a value for all
// rows or a column of the table per row (one row shared, or one row per observation). Their
// values are checked with the other options (check_uncertainties).
Deviations deviations(const std::vector<std::string>& items, const std::vector<std::string>& names,
                      const char* option, const Table& table, int rows) {
    if (items.empty()) return {};
    double shared = 0.0;
    // A single number for several columns is repeated once per column and handed back to this
    // function. The sizes then match, so the recursion goes one level deep. A single column name
    // is not spread this way and ends in the count error below.
    if (items.size() == 1 && names.size() > 1 && read_number(items[0], shared) == NumberText::number)
        return deviations(std::vector<std::string>(names.size(), items[0]), names, option, table, rows);
    if (items.size() != names.size())
        throw InputError(std::string(option) + " gives " + std::to_string(items.size()) +
                         " standard deviations for " + std::to_string(names.size()) + " columns (" +
                         joined(names) + "): one column name or value each, or one value for all");
    // One item that is not a number makes the whole matrix per row. With items "0.1" and "s" and 5
    // rows the result is 5 by 2, its first column filled with 0.1; with "0.1" and "0.2" it is 1 by
    // 2.
    bool per_row = false;
    for (const std::string& item : items) {
        double v = 0.0;
        per_row = per_row || read_number(item, v) != NumberText::number;
    }
    Deviations s(per_row ? rows : 1, static_cast<Eigen::Index>(items.size()));
    for (std::size_t j = 0; j < items.size(); ++j) {
        double v = 0.0;
        if (read_number(items[j], v) == NumberText::number) {
            s.col(j).setConstant(v);
            continue;
        }
        const std::vector<double> column = table.numeric_columns({items[j]})[0];
        // The map reads exactly `rows` values, so the column must be as long as the data columns.
        // The values are copied into s before the local vector goes away.
        s.col(j) = Eigen::Map<const Eigen::VectorXd>(column.data(), rows);
    }
    return s;
}

// The --sx or --sy item of column j of an option's standard deviations.
const std::string& item_of(const std::vector<std::string>& items, std::size_t j) {
    // Mirrors the spreading in deviations: a lone item stands for every column, so items[j] would
    // run past the end for j above 0.
    return items.size() == 1 ? items[0] : items[j];
}

// An option the fit cannot take, said in the command's terms: the option's flag, and for a
// standard deviation the value as given or the file line of the cell.
InputError command_error(const OptionError& e, const CommandLine& c, const Problem& p,
                         const Table& table) {
    // A negative column means the error names none. It is raised to 0 to keep the index valid,
    // while `parameter` stays empty and so keeps the parameter branches below from using it.
    const auto k = static_cast<Eigen::Index>(std::max(e.column(), 0));
    const std::string parameter = e.column() >= 0 && k < static_cast<Eigen::Index>(p.parameter_names.size())
                                      ? quoted(p.parameter_names[static_cast<std::size_t>(k)])
                                      : std::string();
    if (e.option() == "beta0" && !parameter.empty()) {
        // A start that is not below its lower bound is reported against the upper one. With
        // --bounds k=0:1 and a start of 2, `below` is false and the message says 2 is above 1.
        const bool below = p.lower.size() != 0 && p.beta0[k] < p.lower[k];
        return InputError("--start: the start " + number_text(p.beta0[k]) + " of " + parameter + " is " +
                          (below ? "below its lower bound " + number_text(p.lower[k])
                                 : "above its upper bound " + number_text(p.upper[k])) +
                          " (--bounds)");
    }
    if (e.option() == "lower_bounds" && !parameter.empty() && p.lower.size() != 0)
        return InputError("--bounds: the lower bound " + number_text(p.lower[k]) + " of " + parameter +
                          " is above its upper bound " + number_text(p.upper[k]));
    const bool is_sx = e.option() == "sx", is_sy = e.option() == "sy";
    if (!is_sx && !is_sy) return InputError("--" + e.option() + " " + e.detail());
    const std::vector<std::string>& items = is_sx ? c.sx : c.sy;
    const std::vector<std::string>& names = is_sx ? p.x_names : p.y_names;
    const Deviations& s = is_sx ? p.sx : p.sy;
    const char* option = is_sx ? "--sx" : "--sy";
    // Only an error about a value has a cell or typed number to point at; the others are told by
    // their detail alone.
    if (e.problem() != OptionError::Problem::value) return InputError(std::string(option) + " " + e.detail());
    const std::size_t j = static_cast<std::size_t>(std::max(e.column(), 0));
    const double v = s(std::max<Eigen::Index>(e.point(), 0), static_cast<Eigen::Index>(j));
    const char* why = std::isinf(v) ? "is not finite" : "is not positive";
    double number = 0.0;
    // A number typed on the command line is quoted as it was given. Otherwise the item is a column
    // name, and the column is read a second time below to get the file line of each row.
    if (read_number(item_of(items, j), number) == NumberText::number)
        return InputError(std::string(option) + ": the standard deviation " + item_of(items, j) + " of " +
                          quoted(names[j]) + " " + why);
    std::vector<int> lines;
    table.numeric_columns({item_of(items, j)}, &lines);
    return InputError(table.source() + ":" + std::to_string(lines[static_cast<std::size_t>(e.point())]) +
                      ": column " + quoted(item_of(items, j)) + ": the standard deviation " +
                      number_text(v) + " " + why);
}

// The correlations of --rxy: one value for every row or a column of the table, each within
// (-1, 1) (a correlation of +-1 makes the errors of x and y one error).
Eigen::VectorXd correlations(const std::string& item, const Table& table, int rows) {
    if (item.empty()) return {};
    // Written as a negation so that NaN, which fails both comparisons, counts as outside, as do -1
    // and 1 themselves.
    const auto outside = [](double r) { return !(r > -1.0 && r < 1.0); };
    double v = 0.0;
    if (read_number(item, v) == NumberText::number) {
        if (outside(v)) throw InputError("--rxy: the correlation " + item + " is not within (-1, 1)");
        // A vector of length 1 means one correlation for all rows; fit_options tells the two forms
        // apart by this size.
        return Eigen::VectorXd::Constant(1, v);
    }
    std::vector<int> lines;
    const std::vector<double> column = table.numeric_columns({item}, &lines)[0];
    for (int i = 0; i < rows; ++i)
        if (outside(column[i]))
            throw InputError(table.source() + ":" + std::to_string(lines[i]) + ": column " + quoted(item) +
                             ": the correlation " + number_text(column[i]) + " is not within (-1, 1)");
    return Eigen::Map<const Eigen::VectorXd>(column.data(), rows);
}

// The value of row i of standard deviations or correlations given for all rows or per row.
double row_value(const Eigen::MatrixXd& a, Eigen::Index i) { return a(a.rows() == 1 ? 0 : i, 0); }

// Each column must hold `rows` values. With no columns the result is rows by 0, which is what y
// becomes for an implicit model.
Eigen::MatrixXd as_matrix(const std::vector<std::vector<double>>& columns, int rows) {
    Eigen::MatrixXd m(rows, static_cast<Eigen::Index>(columns.size()));
    for (std::size_t j = 0; j < columns.size(); ++j)
        m.col(j) = Eigen::Map<const Eigen::VectorXd>(columns[j].data(), rows);
    return m;
}

}  // namespace

int Problem::free_parameters() const {
    return static_cast<int>(std::count(fixed.begin(), fixed.end(), false));
}

// The order of steps matters: the start values name the parameters the formulas are compiled
// against, the fixed flags must be set before free parameters are counted, and bounds, loss and
// deviations must be in p before the options are built from it and validated. Bad input leaves as
// an InputError.
Problem build_problem(const CommandLine& c, const Table& table) {
    const StartValues start = parse_start(c.start);
    FormulaModel model = compile_model(c, start.names, table);

    // The values are matched by position, so this list has to follow the order of Problem's
    // members. An implicit model gets no y names, which keeps y columns out of the table request
    // below.
    Problem p{table.source(), c.x_columns, c.implicit() ? std::vector<std::string>{} : c.y_columns,
              start.names, model, {}, {}, {}, {}, {}, {}, c.implicit(), c.method, c.derivatives,
              {}, {}, {}};
    p.beta0 = Eigen::Map<const Eigen::VectorXd>(start.values.data(), static_cast<Eigen::Index>(start.values.size()));
    p.fixed.assign(start.names.size(), false);
    for (const std::string& name : c.fixed) {
        const auto it = std::find(start.names.begin(), start.names.end(), name);
        if (it == start.names.end())
            throw InputError("--fix: " + quoted(name) + " is not a parameter of --start (" + joined(start.names) + ")");
        p.fixed[it - start.names.begin()] = true;
    }
    // The data say nothing about a free parameter that no formula uses, so it could not be
    // estimated. A fixed one does no harm and is let through.
    for (int k = 0; k < model.np(); ++k)
        if (!model.uses_parameter(k) && !p.fixed[k])
            throw InputError("--start: the parameter " + quoted(start.names[k]) +
                             " appears in no formula (fix it with --fix or leave it out)");

    // The x and y columns are requested in one call, x first, and separated again below at
    // c.x_columns.size().
    std::vector<std::string> wanted = c.x_columns;
    wanted.insert(wanted.end(), p.y_names.begin(), p.y_names.end());
    const std::vector<std::vector<double>> columns = table.numeric_columns(wanted);
    const int rows = static_cast<int>(columns[0].size());
    // Fixed parameters do not count: 3 rows suffice for 4 parameters when one is fixed.
    if (rows < p.free_parameters())
        throw InputError(table.source() + ": " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
                         " of data for " + std::to_string(p.free_parameters()) +
                         " free parameters: the fit needs at least as many rows as free parameters");
    p.x = as_matrix({columns.begin(), columns.begin() + c.x_columns.size()}, rows);
    p.y = as_matrix({columns.begin() + c.x_columns.size(), columns.end()}, rows);
    p.sx = deviations(c.sx, c.x_columns, "--sx", table, rows);
    // An implicit model has no responses to give standard deviations for: a --sy stands as
    // given, so that the rule between the options says so.
    p.sy = p.implicit ? Deviations(c.sy.empty() ? 0 : 1, c.sy.empty() ? 0 : 1)
                      : deviations(c.sy, p.y_names, "--sy", table, rows);
    // A new matrix has undefined contents, so the 1 by 1 placeholder gets a definite positive
    // value. Without --sy it is 0 by 0 and nothing happens.
    if (p.implicit) p.sy.setOnes();
    parse_bounds(c.bounds, start.names, p.lower, p.upper);
    parse_loss(c.loss, p.loss, p.f_scale);
    const ProblemShape shape{rows, model.m(), model.np(), model.nq(), p.implicit};
    try {
        // Validated before --rxy comes in, because fit_options replaces sx and sy by covariance
        // blocks, and a bad deviation could then no longer be traced to its option and column.
        const Options options = uncorrelated_options(p);
        options.validate(shape);
        options.check_start(p.beta0);
    } catch (const OptionError& e) {
        throw command_error(e, c, p, table);
    }
    if (!c.rxy.empty()) {
        // This also turns away implicit models, whose y has no columns.
        if (p.x.cols() != 1 || p.y.cols() != 1)
            throw InputError("--rxy correlates the errors of one x column and one response");
        if (p.method == FitMethod::ols)
            throw InputError("--rxy has no meaning with --method ols (x is taken as exact)");
        p.rxy = correlations(c.rxy, table, rows);
        try {
            // fit_options reads p.rxy, so the correlations must be stored first. This second check
            // covers the covariance blocks built from them.
            fit_options(p).validate(shape);
        } catch (const OptionError& e) {
            throw InputError("--rxy: " + e.detail());
        }
    }
    return p;
}

// Without correlations these are the plain options. With them, each observation gets a 2 by 2
// covariance of its x and y errors in place of sx and sy.
Options fit_options(const Problem& p) {
    Options o = uncorrelated_options(p);
    if (p.rxy.size() == 0) return o;
    const Eigen::Index n = p.x.rows();
    std::vector<Eigen::MatrixXd> blocks;
    blocks.reserve(static_cast<std::size_t>(n));
    for (Eigen::Index i = 0; i < n; ++i) {
        const double ux = row_value(p.sx, i), uy = row_value(p.sy, i);
        // With ux = 0.1, uy = 0.2 and a correlation of 0.5, cov is 0.01 and the block is {{0.01,
        // 0.01}, {0.01, 0.04}}. Its determinant is ux² uy² (1 - r²), so for positive deviations a
        // correlation strictly within (-1, 1) keeps it positive.
        const double cov = p.rxy[p.rxy.size() == 1 ? 0 : i] * ux * uy;
        blocks.push_back(Eigen::Matrix2d{{ux * ux, cov}, {cov, uy * uy}});
    }
    // The blocks already contain these variances, so the separate deviations are emptied and the
    // errors are given in one form only.
    o.sx.resize(0, 0);
    o.sy.resize(0, 0);
    o.error_covariance = ErrorCovariance::per_observation(std::move(blocks));
    return o;
}

CurveRequests curve_requests(const CommandLine& c, const Problem& p) {
    CurveRequests requests;
    const bool one_curve = !p.implicit && p.x.cols() == 1 && p.y.cols() == 1;
    if (!c.band.empty()) {
        // Both ends are excluded, and a percentage such as 95 is refused rather than converted.
        if (read_number(c.band, requests.band_level) != NumberText::number ||
            !(requests.band_level > 0.0 && requests.band_level < 1.0))
            throw InputError("--band: the level " + quoted(c.band) +
                             " is not a probability within (0, 1), e.g. --band 0.95");
    }
    for (const std::string& item : c.inverse) {
        if (!one_curve)
            throw InputError("--inverse needs a model of one x column and one response");
        const std::size_t colon = item.find(':');
        Reading r;
        // "2.5:0.02" gives y0 = 2.5 and sy0 = 0.02. Without a colon the whole item is the reading
        // and sy0 keeps its default. A deviation of 0 is accepted, a negative one is not.
        const bool y_read = read_number(item.substr(0, colon), r.y0) == NumberText::number;
        const bool sy_read = colon == std::string::npos ||
                             (read_number(item.substr(colon + 1), r.sy0) == NumberText::number && r.sy0 >= 0.0);
        if (!y_read || !sy_read)
            throw InputError("--inverse: " + quoted(item) +
                             " is not Y0 or Y0:SY0 (a reading and its standard deviation, at least 0), "
                             "e.g. --inverse 2.5:0.02");
        requests.inverse.push_back(r);
    }
    return requests;
}

// Carries everything in p that steers the fit except rxy, which fit_options adds on top.
Options uncorrelated_options(const Problem& p) {
    Options o;
    // An implicit model decides the method first; p.method only matters for explicit ones.
    o.method = p.implicit ? Method::implicit_odr
               : p.method == FitMethod::ols ? Method::least_squares
                                            : Method::odr;
    o.derivatives = p.derivatives;
    // The flags are passed on only when at least one parameter is fixed; otherwise fixed_beta
    // stays as Options creates it.
    if (std::find(p.fixed.begin(), p.fixed.end(), true) != p.fixed.end()) o.fixed_beta = p.fixed;
    o.sy = p.sy;
    o.sx = p.sx;
    o.lower_bounds = p.lower;
    o.upper_bounds = p.upper;
    o.loss = p.loss;
    o.f_scale = p.f_scale;
    return o;
}

// The fit follows the options passed in, not the settings stored in p, so a caller that wants the
// correlations of --rxy must pass the result of fit_options. An implicit fit takes no y.
Result run_fit(const Problem& p, const Options& options) {
    const DynamicModel model = p.model.dynamic_model();
    if (p.implicit) return fit_implicit(model, p.x, p.beta0, options);
    return fit(model, p.x, p.y, p.beta0, options);
}

}  // namespace kalvent::fitcmd
