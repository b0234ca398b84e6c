// kalvent-fit --group: the rows grouped by one column, every group fitted by
// kalvent::fit_groups, one output row per group, and a picture of the first groups.
#include "fitcmd/group_fits.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <numeric>
#include <ostream>

#include "fitcmd/files.hpp"
#include "fit/text_utils.hpp"
#include "fitcmd/output.hpp"
#include "kalvent/result_fields.hpp"

namespace kalvent::fitcmd {
namespace {

// Fits one model separately to each set of rows sharing a key, then prints one row per set and
// optionally draws the first few. fit_groups_and_report drives it: group_rows turns the keys into
// a row order with offsets, fit_row_groups rearranges the data to that order and runs the fits,
// and the writer and the plotter read the outcome. Keys, offsets and fits are matched by group
// index throughout, so they must come from the same grouping. The problem's own matrices stay in
// file order.
constexpr const char* kProgram = "kalvent-fit: ";
constexpr int kCurvePoints = 200;    // samples of each panel's curve
constexpr double kRangePadding = 0.05;

// Rows of the source in the problem's arrays: the group's rows gathered in group order.
Eigen::MatrixXd gathered(const Eigen::MatrixXd& a, const std::vector<std::int64_t>& order) {
    Eigen::MatrixXd out(static_cast<Eigen::Index>(order.size()), a.cols());
    for (std::size_t i = 0; i < order.size(); ++i) out.row(static_cast<Eigen::Index>(i)) = a.row(order[i]);
    return out;
}

// The result columns after the group column: a column per parameter of every parameter
// field (a, sd_a, ...), ok and status, the group fields of the result table, and n.
std::vector<std::string> header(const std::string& group_column, const Problem& p) {
    // fields() builds each row in this same order and the text and CSV writers pair the two by
    // position, so a column added here must be added there too. The field is the outer loop: all
    // parameters of one field come before the next field.
    std::vector<std::string> h = {group_column};
    for (const ParameterField* f : group_parameter_fields())
        for (const std::string& name : p.parameter_names) h.push_back(std::string(f->column_prefix) + name);
    h.push_back("ok");
    h.push_back("status");
    for (const ScalarField* f : group_fields()) h.push_back(std::string(f->name));
    h.push_back("n");
    return h;
}

// How one output writes numbers: parameter fields and real fields.
struct NumberStyle {
    std::string (*parameter)(double v, int digits);
    std::string (*real)(double v, int digits);
};

std::string csv_style(double v, int) { return csv_number(v); }

// A group field's value as text: integers and flags exactly, reals in the style.
std::string group_value(const ScalarField& f, double v, const NumberStyle& style) {
    // fits.values holds counts and flags as doubles too; the field's type decides the form, so
    // 12.0 in an integer field prints as 12 in either style.
    switch (f.type) {
        case FieldType::integer: return std::to_string(static_cast<long long>(v));
        case FieldType::boolean: return v != 0.0 ? "true" : "false";
        default: return style.real(v, f.digits);
    }
}

// One group's fields as text, in the order of header().
std::vector<std::string> fields(const RowGroups& groups, const GroupFits& fits, std::size_t g, int np,
                                const NumberStyle& style) {
    const auto row = static_cast<Eigen::Index>(g);
    std::vector<std::string> f = {groups.keys[g]};
    const auto parameters = group_parameter_fields();
    for (std::size_t i = 0; i < parameters.size(); ++i)
        for (int k = 0; k < np; ++k) f.push_back(style.parameter(fits.parameters[i](row, k), parameters[i]->digits));
    f.push_back(fits.ok[g] ? "true" : "false");
    f.push_back(fits.status_text(g));
    const auto columns = group_fields();
    for (std::size_t c = 0; c < columns.size(); ++c)
        f.push_back(group_value(*columns[c], fits.values(row, static_cast<Eigen::Index>(c)), style));
    f.push_back(std::to_string(fits.n[g]));
    return f;
}

// The rows as a table of aligned columns; the status, of any width, is written last.
void write_text_table(std::ostream& out, const std::vector<std::string>& head,
                      const std::vector<std::vector<std::string>>& rows) {
    // Widths start from the headings and grow with the cells, so no cell is longer than its width;
    // the unsigned subtraction that computes the padding below relies on this.
    std::vector<std::size_t> width(head.size());
    for (std::size_t c = 0; c < head.size(); ++c) width[c] = head[c].size();
    for (const auto& r : rows)
        for (std::size_t c = 0; c < r.size(); ++c) width[c] = std::max(width[c], r[c].size());
    // Found by name, because the number of parameter columns before it depends on the model.
    const std::size_t status_column =
        static_cast<std::size_t>(std::find(head.begin(), head.end(), "status") - head.begin());
    auto line = [&](const std::vector<std::string>& r) {
        std::string text;
        for (std::size_t c = 0; c < r.size(); ++c) {
            if (c == status_column) continue;
            text += (c ? "  " : "") + r[c] + std::string(width[c] - r[c].size(), ' ');
        }
        text += "  " + r[status_column];
        out << trimmed(text) << "\n";
    };
    line(head);
    for (const auto& r : rows) line(r);
}

struct Range {
    double lo, hi;
};

Range padded(const Eigen::VectorXd& v) {
    double lo = v.minCoeff(), hi = v.maxCoeff();
    // Equal values, or a single one, leave no width to take a share of, so half a unit is added on
    // each side: 3 becomes 2.5 to 3.5. Otherwise 0 to 10 becomes -0.5 to 10.5. The vector must not
    // be empty, since minCoeff needs an element.
    if (!(hi > lo)) return {lo - 0.5, hi + 0.5};
    const double pad = kRangePadding * (hi - lo);
    return {lo - pad, hi + pad};
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Flushing before the test brings out errors that would otherwise appear only when the
    // destructor empties the buffer, where nobody sees them.
    if (!out.flush()) throw InputError("cannot write the plot's file " + path);
}

}  // namespace

// Sorts row numbers, not rows: order lists the rows group by group, and group g takes the
// positions from offsets[g] up to, but not including, offsets[g + 1]. The keys 2, 10, 1.0, 1 give
// order 2, 3, 0, 1, offsets 0, 2, 3, 4 and the group names 1.0, 2, 10. Without keys there is the
// offset 0 and no group.
RowGroups group_rows(const std::vector<std::string>& keys) {
    RowGroups groups;
    std::vector<double> numbers(keys.size());
    groups.numeric_keys = !keys.empty();
    // One key that is not a number makes the whole column text and ends the loop; numbers is then
    // partly filled and not used.
    for (std::size_t i = 0; i < keys.size() && groups.numeric_keys; ++i)
        groups.numeric_keys = read_number(keys[i], numbers[i]) == NumberText::number;
    // Distinct keys in their sorted order.
    std::vector<std::size_t> first(keys.size());
    std::iota(first.begin(), first.end(), 0);
    // Numbers compare by value, so 2 sorts before 10, and 1 and 1.0 fall into one group; compared
    // as text, 10 would come first and the two spellings would be separate groups.
    const auto less = [&](std::size_t a, std::size_t b) {
        return groups.numeric_keys ? numbers[a] < numbers[b] : keys[a] < keys[b];
    };
    // Stability keeps rows with equal keys in file order, and so names a group by the spelling in
    // its earliest row.
    std::stable_sort(first.begin(), first.end(), less);
    groups.order.reserve(keys.size());
    groups.offsets.push_back(0);
    for (std::size_t k = 0; k < first.size(); ++k) {
        const std::size_t row = first[k];
        // After sorting, a key differs from the one before it exactly when it is greater, so less
        // alone finds where a group starts. The first group's offset is already in the list, hence
        // k > 0.
        if (k > 0 && less(first[k - 1], row)) {
            groups.offsets.push_back(static_cast<std::int64_t>(k));
        }
        if (k == 0 || less(first[k - 1], row)) groups.keys.push_back(keys[row]);
        groups.order.push_back(static_cast<std::int64_t>(row));
    }
    if (!keys.empty()) groups.offsets.push_back(static_cast<std::int64_t>(keys.size()));
    return groups;
}

GroupFits fit_row_groups(const Problem& p, const RowGroups& groups) {
    Options shared = uncorrelated_options(p);
    // Per-row standard deviations go with the rows; one row for all stays shared.
    const bool sx_rows = p.sx.rows() > 1, sy_rows = p.sy.rows() > 1;
    // Emptied because a matrix in file order would not match the regrouped rows; the reordered
    // copy goes in through GroupedData instead.
    if (sx_rows) shared.sx.resize(0, 0);
    if (sy_rows) shared.sy.resize(0, 0);
    const Eigen::MatrixXd x = gathered(p.x, groups.order);
    const Eigen::MatrixXd y = p.implicit ? Eigen::MatrixXd() : gathered(p.y, groups.order);
    const Eigen::MatrixXd sx = sx_rows ? gathered(p.sx, groups.order) : Eigen::MatrixXd();
    const Eigen::MatrixXd sy = sy_rows ? gathered(p.sy, groups.order) : Eigen::MatrixXd();
    // Correlations of the errors of x and y go with the rows (one value: every row's).
    Eigen::MatrixXd rxy;
    // Unlike a shared sx or sy, a single correlation is spread over all rows; being the same
    // everywhere, it needs no reordering.
    if (p.rxy.size() == 1) rxy = Eigen::MatrixXd::Constant(p.x.rows(), 1, p.rxy[0]);
    else if (p.rxy.size() > 1) rxy = gathered(p.rxy, groups.order);
    GroupOptions options;
    options.fit = shared;
    const GroupedData data{.x = x, .y = y, .offsets = groups.offsets, .sx = sx, .sy = sy, .rxy = rxy};
    // All groups start from the same p.beta0.
    return fit_groups(p.model.dynamic_model(), data, p.beta0, options);
}

void write_group_results(std::ostream& out, OutputFormat format, const std::string& group_column,
                         const Problem& p, const RowGroups& groups, const GroupFits& fits) {
    const int np = static_cast<int>(p.parameter_names.size());
    const std::vector<std::string> head = header(group_column, p);
    if (format == OutputFormat::json) {
        // ordered_json keeps the order of insertion, so the members follow the columns of header()
        // instead of being sorted by name.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        // JSON has no NaN or infinity, so such a value is written as null.
        const auto number = [](double v) {
            return std::isfinite(v) ? nlohmann::ordered_json(v) : nlohmann::ordered_json(nullptr);
        };
        const auto parameters = group_parameter_fields();
        const auto columns = group_fields();
        for (std::size_t gi = 0; gi < fits.size(); ++gi) {
            const auto row = static_cast<Eigen::Index>(gi);
            nlohmann::ordered_json o;
            double key = 0.0;
            // The key becomes a JSON number only if the whole column is numeric: with the keys 1
            // and A, both are written as strings.
            if (groups.numeric_keys && read_number(groups.keys[gi], key) == NumberText::number)
                o[group_column] = key;
            else
                o[group_column] = groups.keys[gi];
            for (std::size_t i = 0; i < parameters.size(); ++i)
                for (int k = 0; k < np; ++k)
                    o[std::string(parameters[i]->column_prefix) + p.parameter_names[k]] =
                        number(fits.parameters[i](row, k));
            o["ok"] = fits.ok[gi] != 0;
            o["status"] = fits.status_text(gi);
            for (std::size_t c = 0; c < columns.size(); ++c) {
                const double v = fits.values(row, static_cast<Eigen::Index>(c));
                const std::string name(columns[c]->name);
                switch (columns[c]->type) {
                    case FieldType::integer: o[name] = static_cast<long long>(v); break;
                    case FieldType::boolean: o[name] = v != 0.0; break;
                    default: o[name] = number(v);
                }
            }
            o["n"] = fits.n[gi];
            list.push_back(std::move(o));
        }
        out << list.dump(2) << "\n";
        return;
    }
    if (format == OutputFormat::csv) {
        for (std::size_t c = 0; c < head.size(); ++c) out << (c ? "," : "") << csv_field(head[c]);
        out << "\n";
        for (std::size_t gi = 0; gi < fits.size(); ++gi) {
            const std::vector<std::string> f = fields(groups, fits, gi, np, {csv_style, csv_style});
            // A number not computed is an empty field.
            for (std::size_t c = 0; c < f.size(); ++c) out << (c ? "," : "") << (f[c].empty() ? f[c] : csv_field(f[c]));
            out << "\n";
        }
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (std::size_t gi = 0; gi < fits.size(); ++gi)
        rows.push_back(fields(groups, fits, gi, np, {significant_text, significant_text}));
    write_text_table(out, head, rows);
}

bool draw_group_plot(const std::string& file, PictureFormat format, const std::string& group_column,
                     const Problem& p, const RowGroups& groups, const GroupFits& fits, std::ostream& err) {
    // A missing gnuplot costs only the picture: the caller ignores the false, so the results
    // already printed and the exit status stand. Failures further down throw instead.
    if (!gnuplot_available()) {
        err << kProgram << "no picture: gnuplot is not installed (install the Debian package gnuplot-nox)\n";
        return false;
    }
    // Script, data and picture live here until the function returns or throws, so the picture has
    // to be copied out before then.
    const ScratchDirectory scratch;
    const std::string dir = scratch.path().string();
    const int panels = static_cast<int>(std::min<std::size_t>(kPlottedGroups, fits.size()));
    const int columns = panels <= 1 ? 1 : panels <= 4 ? 2 : 3;
    // Rounded up: 5 panels in 3 columns need (5 + 2) / 3 = 2 rows, with one cell left empty.
    const int rows = (panels + columns - 1) / columns;
    // The file names inside the script are relative to the scratch directory, where the picture is
    // looked for afterwards. noenhanced makes gnuplot print an underscore in a name as it stands,
    // not as a subscript.
    std::string script =
        format == PictureFormat::png
            ? "set terminal pngcairo size 960,760 noenhanced font 'sans,9'\nset output 'plot.png'\n"
            : "set terminal svg size 960,760 noenhanced font 'sans,9' background '#ffffff'\nset output 'plot.svg'\n";
    // Names and formulas pass through gnuplot_quote because a quote character in one would
    // otherwise end the script's string early. Only the first x column and the first response are
    // drawn.
    script += "set multiplot layout " + std::to_string(rows) + "," + std::to_string(columns) + " title " +
              gnuplot_quote(p.y_names[0] + " = " + p.model.formulas()[0] + "   (one fit per " + group_column + ")") +
              "\nset grid lc rgb '#dddddd'\nunset key\nset xlabel " + gnuplot_quote(p.x_names[0]) +
              "\nset ylabel " + gnuplot_quote(p.y_names[0]) + "\n";
    FormulaEvaluator evaluator = p.model.evaluator();
    for (int gi = 0; gi < panels; ++gi) {
        const auto first = groups.offsets[gi], end = groups.offsets[gi + 1];
        Eigen::VectorXd t(end - first);
        std::string data;
        for (auto i = first; i < end; ++i) {
            const auto row = groups.order[i];
            t[i - first] = p.x(row, 0);
            // An empty matrix means no deviations were given, hence 0 and an error bar of no
            // length. A one-row matrix serves all rows through index 0. Otherwise the source row
            // is used, not i, since p.sx is still in file order.
            const double dx = p.sx.size() == 0 ? 0.0 : p.sx(p.sx.rows() == 1 ? 0 : row, 0);
            const double dy = p.sy.size() == 0 ? 0.0 : p.sy(p.sy.rows() == 1 ? 0 : row, 0);
            data += r17(p.x(row, 0)) + " " + r17(p.y(row, 0)) + " " + r17(dx) + " " + r17(dy) + "\n";
        }
        const std::string name = std::to_string(gi);
        write_text_file(dir + "/data" + name + ".dat", data);
        std::string title = group_column + " " + groups.keys[gi];
        std::string plot = "plot 'data" + name + ".dat' using 1:2:3:4 with xyerrorbars pt 7 ps 0.5 lc rgb '#1f4e9c'";
        if (fits.ok[gi]) {
            const Range r = padded(t);
            std::vector<double> grid(kCurvePoints), f(kCurvePoints);
            // 200 points span 199 steps, which puts the first on r.lo and the last on r.hi.
            for (int i = 0; i < kCurvePoints; ++i) grid[i] = r.lo + (r.hi - r.lo) * i / (kCurvePoints - 1);
            const Eigen::VectorXd beta = fits.beta().row(gi).transpose();
            evaluator.evaluate(kCurvePoints, beta.data(), grid.data(), kCurvePoints, f.data(), kCurvePoints);
            std::string curve;
            // gnuplot breaks a line at a blank record, so a stretch where the formula has no
            // finite value shows as a gap, not as a stroke across it.
            for (int i = 0; i < kCurvePoints; ++i)
                curve += std::isfinite(f[i]) ? r17(grid[i]) + " " + r17(f[i]) + "\n" : "\n";
            write_text_file(dir + "/curve" + name + ".dat", curve);
            plot += ", 'curve" + name + ".dat' using 1:2 with lines lw 2 lc rgb '#2a9d3a'";
            // Settings last from one panel to the next within a multiplot, so each panel sets its
            // own x range or, without a curve, goes back to autoscaling.
            script += "set xrange [" + r17(r.lo) + ":" + r17(r.hi) + "]\n";
        } else {
            title += " (" + std::string(to_string(fits.status[gi])) + ": no curve)";
            script += "set autoscale x\n";
        }
        script += "set title " + gnuplot_quote(title) + "\n" + plot + "\n";
    }
    script += "unset multiplot\n";
    write_text_file(dir + "/plot.gp", script);
    const int status = run_gnuplot_script(dir);
    const std::string picture = dir + (format == PictureFormat::png ? "/plot.png" : "/plot.svg");
    std::error_code ec;
    // The exit status alone does not settle it: the picture must also exist and have content. The
    // error_code overloads keep a missing file from raising a filesystem exception in place of the
    // InputError.
    if (status != 0 || !std::filesystem::exists(picture, ec) || std::filesystem::file_size(picture, ec) == 0)
        throw InputError("--plot " + file + ": gnuplot failed");
    // The user's file is first touched here, so a failure above leaves an earlier picture in
    // place.
    write_file_atomically(file, read_file(picture));
    return true;
}

int fit_groups_and_report(const CommandLine& c, const Table& table, std::ostream& out,
                          std::ostream& err) {
    if (!c.fitted_file.empty() || c.report != ReportForm::none)
        throw InputError("--group writes one row per group: --fitted and --report are not available with it");
    const Problem problem = build_problem(c, table);
    PictureFormat picture = PictureFormat::png;
    if (!c.plot_file.empty()) {
        picture = check_plot_request(c.plot_file, problem);
        if (problem.implicit)
            throw InputError("--plot with --group draws one x column against one response");
    }
    const std::vector<std::string> keys = table.text_column(c.group_column, " for --group");
    // The row numbers made from the keys index the problem's matrices, so more keys than rows
    // would read past their end and fewer would leave rows out of the fits.
    if (static_cast<Eigen::Index>(keys.size()) != problem.x.rows())
        throw InputError(table.source() + ": the --group column has " + std::to_string(keys.size()) +
                         " rows, the data " + std::to_string(problem.x.rows()));
    const RowGroups groups = group_rows(keys);
    const GroupFits fits = fit_row_groups(problem, groups);

    // The results go out, and are tested for a write error, before the picture is tried, so a
    // gnuplot failure cannot lose them.
    write_group_results(out, c.format, c.group_column, problem, groups, fits);
    out.flush();
    if (!out) throw InputError("cannot write the results to standard output");
    const auto failed = std::count(fits.ok.begin(), fits.ok.end(), 0);
    if (failed > 0)
        err << kProgram << failed << " of " << fits.size() << " groups did not converge or could not be "
            << "fitted (see their status)\n";
    // The picture needs a converged fit, as without --group: one group's is enough (the
    // panels of the others show their data without a curve).
    if (!c.plot_file.empty()) {
        // Holds also when there are no groups, with 0 on both sides, so the plotter gets at least
        // one panel.
        if (static_cast<std::size_t>(failed) == fits.size())
            err << kProgram << "no group converged: the --plot file is not written\n";
        else
            draw_group_plot(c.plot_file, picture, c.group_column, problem, groups, fits, err);
    }
    // One failed group is enough for status 2; a picture skipped for want of gnuplot changes
    // nothing here.
    return failed > 0 ? kExitDoubtful : kExitConverged;
}

}  // namespace kalvent::fitcmd
