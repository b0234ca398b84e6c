// kalvent-fit's result texts.
#include "fitcmd/output.hpp"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <stdexcept>

#include "fit/text_utils.hpp"
#include "kalvent/prediction.hpp"
#include "kalvent/result_fields.hpp"

namespace kalvent::fitcmd {
namespace {

// A parameter table's column is this much wider than the digits it shows: room for a sign,
// a decimal point and an exponent.
constexpr int kColumnRoom = 8;
// A minimum, not a limit: `%-*s` pads shorter names to 12 characters, while a longer one pushes
// the rest of its row to the right.
constexpr int kNameWidth = 12;      // the parameters' names
constexpr int kMeasureDigits = 4;   // of the confidence intervals' bounds

// The implicit flag is tested first, so `p.method` has no say for such a model. Both the text and
// the JSON output use these words, so a change of wording shows in both.
std::string method_words(const Problem& p) {
    if (p.implicit) return "implicit orthogonal distance regression";
    return p.method == FitMethod::ols ? "ordinary least squares" : "orthogonal distance regression";
}

// An explicit model pairs formula l with `y_names[l]`, so there must be a response name for each
// formula; an implicit one reads no response names. Two responses a and b give "a = ...; b = ...".
std::string formulas_text(const Problem& p) {
    std::string text;
    for (std::size_t l = 0; l < p.model.formulas().size(); ++l) {
        if (!text.empty()) text += "; ";
        text += p.implicit ? "0 = " + p.model.formulas()[l] : p.y_names[l] + " = " + p.model.formulas()[l];
    }
    return text;
}

// The words of a label at the start of a line: its first letter capital.
std::string capitalized(std::string_view label) {
    std::string text(label);
    // Only an ASCII lower-case letter is changed, by arithmetic and without the locale; an empty
    // label or one starting with any other character comes back as it was.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The parameter ended on a bound, where the fit holds it.
BoundSide bound_side(const Result& r, int k) {
    // `at_bound` may be shorter than the parameter list, even empty; a parameter past its end
    // counts as free instead of being read out of range.
    return k < static_cast<int>(r.at_bound.size()) ? r.at_bound[static_cast<std::size_t>(k)]
                                                    : BoundSide::none;
}

// The same condition by which `report_of` stores a NaN interval, so the two must change together:
// `write_text` uses it to print words where the interval holds no numbers.
bool held(const Report& rep, int k) {
    return rep.problem.fixed[k] || bound_side(rep.result, k) != BoundSide::none;
}

// A parameter field's value as the outputs show it: a fixed parameter has an estimate only,
// and so has one held on a bound besides the side (their standard deviations and the rest
// are not estimated).
double shown_value(const ParameterField& f, const Report& rep, int k) {
    // The estimate is recognised by address as the first entry of the field table. Callers must
    // therefore pass the table's own element by reference, since a copy would never match, and the
    // estimate has to stay first in the table.
    const bool estimate = &f == &parameter_fields().front();
    const bool side = f.name == "at_bound";
    // Tested before the bound, so a fixed parameter's `at_bound` is blanked too. The NaN returned
    // here becomes null in JSON and an empty field in CSV.
    if (rep.problem.fixed[k] && !estimate) return std::nan("");
    if (bound_side(rep.result, k) != BoundSide::none && !estimate && !side) return std::nan("");
    return f.get(rep.result, k);
}

// What the text says in place of the confidence interval of a parameter not estimated.
std::string not_estimated(const Report& rep, int k) {
    // Being fixed takes precedence over a bound. The line after it takes any side but the lower
    // for the upper, so call this only for a parameter for which `held` is true.
    if (rep.problem.fixed[k]) return "(fixed)";
    return bound_side(rep.result, k) == BoundSide::lower ? "(on its lower bound)" : "(on its upper bound)";
}

// The lines after the fit measures: the parameters held on bounds, and a robust fit's loss
// and weights; none for an ordinary fit.
std::vector<std::string> strategy_lines(const Report& rep) {
    const Problem& p = rep.problem;
    const Result& r = rep.result;
    std::vector<std::string> lines;
    std::string names;
    // Counted only to choose between "it" and "them" in the sentence below: with a alone held the
    // line ends "conditional on it)", with a and b it lists "a, b" and ends "conditional on
    // them)".
    int count = 0;
    for (int k = 0; k < p.model.np(); ++k)
        if (bound_side(r, k) != BoundSide::none) {
            names += (names.empty() ? "" : ", ") + p.parameter_names[static_cast<std::size_t>(k)];
            ++count;
        }
    if (count > 0)
        lines.push_back("Held on bounds: " + names + " (the other parameters' uncertainties are conditional on " +
                        (count == 1 ? "it)" : "them)"));
    if (p.robust()) {
        lines.push_back("Robust loss: " + std::string(to_string(r.loss)) + ", f_scale " +
                        significant_text(r.f_scale, 6) + " (the covariance is that of the last weighted fit)");
        lines.push_back("Robust objective: " + significant_text(r.robust_objective, 6));
        lines.push_back("Down-weighted observations: " + std::to_string(r.downweighted) + " of " +
                        std::to_string(r.observations) + " (weight factor below one half)");
    }
    return lines;
}

nlohmann::ordered_json json_value(const ScalarField& f, const Result& r) {
    // The alternatives of the variant are tried in turn and text is what remains. A further
    // alternative added to `FieldValue` would need its own branch, both here and in
    // `machine_text`, because the closing `std::get` throws on a mismatch.
    const FieldValue v = f.get(r);
    if (const double* d = std::get_if<double>(&v))
        return std::isnan(*d) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(*d);
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const bool* b = std::get_if<bool>(&v)) return *b;
    return std::get<std::string>(v);
}

nlohmann::ordered_json json_number(double v) {
    return std::isnan(v) ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(v);
}

}  // namespace

// The report keeps references to `p` and `r`, so both must outlive it. `inverse` starts empty and
// is not filled here.
Report report_of(const Problem& p, const Result& r) {
    Report rep{p, r, {}, {}, kExitConverged, {}};
    // One string serves both cases: the failure message if the fit did not converge, else the
    // doubt about a converged one. Any text in it turns the exit status to doubtful.
    if (!r.ok()) rep.doubt = r.message();
    else rep.doubt = r.doubt;
    if (!rep.doubt.empty()) rep.exit_status = kExitDoubtful;
    // One entry is pushed per parameter, NaN pairs included, so that `intervals[k]` belongs to
    // parameter k; the writers index it that way without a check.
    for (int k = 0; k < p.model.np(); ++k)
        rep.intervals.push_back(p.fixed[k] || bound_side(r, k) != BoundSide::none
                                    ? stats::Interval{std::nan(""), std::nan("")}
                                    : stats::parameter_interval(r, k, kConfidenceLevel));
    return rep;
}

std::vector<InverseRow> inverse_rows(const Problem& p, const Result& r,
                                     const std::vector<Reading>& readings) {
    std::vector<InverseRow> rows;
    // The first reading that fails ends the whole call, and the rows already computed are dropped
    // with it.
    for (const Reading& reading : readings) {
        try {
            // The one-element vectors make this a prediction for a single response, and only the
            // first x of the answer is kept.
            const InversePrediction x = inverse_predict(p.model.dynamic_model(), r,
                                                        Eigen::VectorXd::Constant(1, reading.y0),
                                                        Eigen::VectorXd::Constant(1, reading.sy0));
            rows.push_back({reading.y0, reading.sy0, x.x0[0], x.sd_x0[0]});
        } catch (const std::domain_error& e) {
            // Turns the library's domain error into the command's own input error, with the
            // option's name in front; other exceptions pass through unchanged.
            throw InputError(std::string("--inverse: ") + e.what());
        }
    }
    return rows;
}

void write_text(std::ostream& out, const Report& rep) {
    const Problem& p = rep.problem;
    const Result& r = rep.result;
    out << "Model: " << formulas_text(p) << "\n";
    out << "Fit: " << method_words(p) << " of " << r.observations << " rows of " << p.source << "\n";
    out << "Status: " << to_string(r.status) << "\n";
    // `doubt` holds either kind of text, so the result's status decides which word introduces it.
    if (!rep.doubt.empty()) out << (r.ok() ? "Doubtful: " : "Not converged: ") << rep.doubt << "\n";
    out << "\n";

    // Reused for one column at a time, with `line` collecting the row. `snprintf` cuts a cell at
    // 63 characters, so a very long parameter name is shortened rather than written past the end.
    char cell[64];
    std::string line;
    std::snprintf(cell, sizeof cell, "%-*s", kNameWidth, "Parameter");
    line = cell;
    for (const ParameterField& f : parameter_fields()) {
        // The loop over the rows must skip the same fields and use the same widths, or the numbers
        // no longer stand under their headings. A field of 6 digits takes 6 + 8 = 14 characters
        // after its leading space.
        if ((f.views & kViewCommand) == 0) continue;
        std::snprintf(cell, sizeof cell, " %*s", f.digits + kColumnRoom, std::string(f.label).c_str());
        line += cell;
    }
    out << line << "  " << kConfidenceLevel * 100 << "% confidence interval\n";
    for (int k = 0; k < p.model.np(); ++k) {
        std::snprintf(cell, sizeof cell, "%-*s", kNameWidth, p.parameter_names[k].c_str());
        line = cell;
        for (const ParameterField& f : parameter_fields()) {
            if ((f.views & kViewCommand) == 0) continue;
            std::snprintf(cell, sizeof cell, " %*s", f.digits + kColumnRoom,
                          significant_text(shown_value(f, rep, k), f.digits).c_str());
            line += cell;
        }
        // Holds NaN for a held parameter, in which case the words from `not_estimated` are printed
        // and the bounds are not looked at.
        const stats::Interval& ci = rep.intervals[k];
        const std::string interval = held(rep, k) ? not_estimated(rep, k)
                                                  : "[" + significant_text(ci.lower, kMeasureDigits) + ", " +
                                                        significant_text(ci.upper, kMeasureDigits) + "]";
        out << line << "  " << interval << "\n";
    }
    out << "\n";
    for (const ScalarField& f : scalar_fields())
        if ((f.views & kViewCommand) != 0)
            out << capitalized(f.label) << ": " << field_text(f, r) << "\n";
    for (const stats::ParameterCorrelation& c : stats::notable_correlations(r))
        out << "Correlation of " << p.parameter_names[c.j] << " and " << p.parameter_names[c.k] << ": "
            << significant_text(c.value, 3) << "\n";
    for (const std::string& line : strategy_lines(rep)) out << line << "\n";
    if (!rep.inverse.empty()) {
        out << "\nInverse prediction (the x at which the fitted curve reaches y0, with its standard "
               "uncertainty):\n";
        for (const InverseRow& row : rep.inverse)
            out << "  y0 = " << significant_text(row.y0, 10) << " +- " << significant_text(row.sy0, 4) << ": "
                << p.x_names[0] << " = " << significant_text(row.x0, 10) << " +- "
                << significant_text(row.sd_x0, 4) << "\n";
    }
}

void write_json(std::ostream& out, const Report& rep) {
    const Problem& p = rep.problem;
    const Result& r = rep.result;
    // NaN (a fixed parameter's deviation, an interval without degrees of freedom) is null.
    nlohmann::ordered_json j;
    // `ordered_json` keeps the order of insertion, so the order of these statements is the order
    // of the keys in the output.
    j["method"] = method_words(p);
    j["model"] = p.model.formulas();
    j["x"] = p.x_names;
    j["y"] = p.y_names;
    // Every scalar field is written, without the `kViewCommand` filter of the text output. The
    // fields share one object with the keys set by hand, so a field named like one of those would
    // overwrite it.
    for (const ScalarField& f : scalar_fields()) j[std::string(f.name)] = json_value(f, r);
    j["exit_status"] = rep.exit_status;
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (int k = 0; k < p.model.np(); ++k) {
        nlohmann::ordered_json e;
        e["name"] = p.parameter_names[k];
        for (const ParameterField& f : parameter_fields())
            e[std::string(f.name)] = json_number(shown_value(f, rep, k));
        // The key names spell out 95 while the bounds follow `kConfidenceLevel`; a change of that
        // constant has to change the names here and in the CSV header as well.
        e["ci95_lower"] = json_number(rep.intervals[k].lower);
        e["ci95_upper"] = json_number(rep.intervals[k].upper);
        e["fixed"] = static_cast<bool>(p.fixed[k]);
        params.push_back(std::move(e));
    }
    j["parameters"] = std::move(params);
    // The matrices of the parameters (covariance, covariance_unscaled, correlation), row by
    // row in the order of "parameters".
    for (const ArrayField& f : array_fields()) {
        // Arrays of other shapes, which do not run over the parameters in both directions, are
        // left out.
        if (f.shape != ArrayShape::parameters_square) continue;
        const Eigen::MatrixXd& a = f.get(r);
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (Eigen::Index i = 0; i < a.rows(); ++i) {
            nlohmann::ordered_json row = nlohmann::ordered_json::array();
            for (Eigen::Index k = 0; k < a.cols(); ++k) row.push_back(json_number(a(i, k)));
            rows.push_back(std::move(row));
        }
        j[std::string(f.name)] = std::move(rows);
    }
    nlohmann::ordered_json inverse = nlohmann::ordered_json::array();
    for (const InverseRow& row : rep.inverse)
        inverse.push_back({{"y0", row.y0}, {"sy0", row.sy0}, {"x0", json_number(row.x0)},
                           {"sd_x0", json_number(row.sd_x0)}});
    // Without predictions the key is absent, rather than present with an empty list.
    if (!rep.inverse.empty()) j["inverse_predictions"] = std::move(inverse);
    out << j.dump(2) << "\n";
}

void write_csv(std::ostream& out, const Report& rep) {
    const Problem& p = rep.problem;
    const Result& r = rep.result;
    // Everything that is not the parameter table goes on lines starting with "#" ahead of the
    // header, so a reader that skips such lines sees a plain table.
    out << "# status: " << to_string(r.status) << "\n";
    // The text is put on one line because a line break in it would leave the rest outside the
    // comment, where it would read as data.
    if (!rep.doubt.empty()) out << "# doubt: " << one_line(rep.doubt) << "\n";
    for (const ScalarField& f : scalar_fields())
        if ((f.views & kViewCommand) != 0) out << "# " << f.name << ": " << machine_text(f, r) << "\n";
    for (const InverseRow& row : rep.inverse)
        out << "# inverse_prediction: y0=" << r17(row.y0) << ",sy0=" << r17(row.sy0) << ",x0=" << r17(row.x0)
            << ",sd_x0=" << r17(row.sd_x0) << "\n";
    // These fields are looked up by name and the pointer is dereferenced at once, so each of the
    // four names must exist in the scalar field table.
    if (p.robust())
        for (const char* name : {"loss", "f_scale", "robust_objective", "downweighted"})
            out << "# " << name << ": " << machine_text(*find_scalar_field(name), r) << "\n";
    out << "parameter";
    // Header and rows both run over the whole field table, unfiltered, which keeps names and
    // values in step.
    for (const ParameterField& f : parameter_fields()) out << "," << f.name;
    out << ",ci95_lower,ci95_upper,fixed\n";
    for (int k = 0; k < p.model.np(); ++k) {
        out << csv_field(p.parameter_names[k]);
        for (const ParameterField& f : parameter_fields()) out << "," << csv_number(shown_value(f, rep, k));
        out << "," << csv_number(rep.intervals[k].lower) << "," << csv_number(rep.intervals[k].upper) << ","
            << (p.fixed[k] ? "1" : "0") << "\n";
    }
}

std::string csv_field(const std::string& text) {
    // Semicolon, tab, blank and "#" force quotes too, though the separator here is a comma, so the
    // field also survives a reader that splits or skips on those. Empty text becomes a pair of
    // quotes, which sets it apart from a missing number.
    if (text.find_first_of(",;\"\t \r\n#") == std::string::npos && !text.empty()) return text;
    std::string q = "\"";
    // An inner quote is doubled: the three characters a"b come out as "a""b".
    for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string csv_number(double v) { return std::isfinite(v) ? r17(v) : std::string(); }

std::string machine_text(const ScalarField& field, const Result& result) {
    const FieldValue v = field.get(result);
    // Unlike `csv_number`, this does not blank a value that is not finite; it goes to `r17` as it
    // is.
    if (const double* d = std::get_if<double>(&v)) return r17(*d);
    if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "true" : "false";
    return std::get<std::string>(v);
}

std::string fitted_table(const Problem& p, const Result& r, double band_level) {
    Band band;
    // At the default level of 0 no band is computed and `band` stays empty, so each later use of
    // it stands behind the same test.
    if (band_level > 0.0) {
        BandOptions o;
        o.level = band_level;
        // Evaluated at the measured x, not at `x_fit`, so `_curve` can differ from `_fit` wherever
        // the fit moved a point along x.
        band = curve_band(p.model.dynamic_model(), r, p.x, o);
    }
    // The names are listed in the order in which the loop below adds the values; a column added to
    // one must be added at the same place in the other. With one x and one y there are 6 columns,
    // 8 with a band, and 9 with a robust fit's weight at the end.
    std::vector<std::string> header;
    for (const std::string& x : p.x_names) header.push_back(x);
    for (const std::string& y : p.y_names) header.push_back(y);
    for (const std::string& x : p.x_names) header.push_back(x + "_fit");
    for (const std::string& y : p.y_names) header.push_back(y + "_fit");
    for (const std::string& x : p.x_names) header.push_back(x + "_delta");
    for (const std::string& y : p.y_names) header.push_back(y + "_epsilon");
    if (band_level > 0.0) {
        for (const std::string& y : p.y_names) header.push_back(y + "_curve");
        for (const std::string& y : p.y_names) header.push_back(y + "_band");
    }
    if (p.robust()) header.push_back("robust_weight");
    std::string text;
    for (std::size_t k = 0; k < header.size(); ++k) text += (k ? "," : "") + csv_field(header[k]);
    text += "\n";
    const Eigen::Index n = p.x.rows();
    for (Eigen::Index i = 0; i < n; ++i) {
        std::string row;
        // The comma depends on whether the row is still empty, so the first value gets none and
        // the calls below need no index.
        auto add = [&row](double v) { row += (row.empty() ? "" : ",") + r17(v); };
        for (Eigen::Index j = 0; j < p.x.cols(); ++j) add(p.x(i, j));
        for (Eigen::Index l = 0; l < p.y.cols(); ++l) add(p.y(i, l));
        for (Eigen::Index j = 0; j < p.x.cols(); ++j) add(r.x_fit(i, j));
        for (Eigen::Index l = 0; l < p.y.cols(); ++l) add(r.y_fit(i, l));
        for (Eigen::Index j = 0; j < p.x.cols(); ++j) add(r.delta(i, j));
        for (Eigen::Index l = 0; l < p.y.cols(); ++l) add(r.epsilon(i, l));
        if (band_level > 0.0) {
            for (Eigen::Index l = 0; l < p.y.cols(); ++l) add(band.value(i, l));
            for (Eigen::Index l = 0; l < p.y.cols(); ++l) add(band.half_width(i, l));
        }
        // The weight is one per row, not per response, hence the fixed column 0.
        if (p.robust()) add(r.robust_weights(i, 0));
        text += row + "\n";
    }
    return text;
}

}  // namespace kalvent::fitcmd
