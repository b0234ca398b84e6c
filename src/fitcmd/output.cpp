// kalvent-fit's result texts.
#include "fitcmd/output.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <ostream>

#include "reports/dppt.hpp"

namespace kalvent::fitcmd {
namespace {

constexpr double kConfidenceLevel = 0.95;
constexpr double kUpperQuantile = 0.5 + kConfidenceLevel / 2;  // of Student's t
constexpr int kEstimateDigits = 10;  // significant digits of the text tables' estimates
constexpr int kSpreadDigits = 4;     // of their standard deviations, intervals and fit measures
// An inverse condition number below this leaves some direction of the parameters fixed only by
// rounding: the central differences the formulas are differentiated with carry about 10 digits.
constexpr double kIllConditioned = 1e-10;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string method_words(const Problem& p) {
    if (p.implicit) return "implicit orthogonal distance regression";
    return p.method == FitMethod::ols ? "ordinary least squares" : "orthogonal distance regression";
}

std::string formulas_text(const Problem& p) {
    std::string text;
    for (std::size_t l = 0; l < p.model.formulas().size(); ++l) {
        if (!text.empty()) text += "; ";
        text += p.implicit ? "0 = " + p.model.formulas()[l] : p.y_names[l] + " = " + p.model.formulas()[l];
    }
    return text;
}

}  // namespace

std::string significant(double v, int digits) {
    if (std::isnan(v)) return "-";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

std::string r17(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

std::string text_estimate(double v) { return significant(v, kEstimateDigits); }
std::string text_spread(double v) { return significant(v, kSpreadDigits); }

Summary summarize(const Problem& p, const Result& r) {
    Summary s;
    s.status = std::string(to_string(r.status));
    s.message = r.message();
    s.converged = r.ok();
    s.rank_deficient = r.rank_deficient;
    s.degrees_of_freedom = r.degrees_of_freedom;
    s.iterations = r.iterations;
    s.model_evaluations = r.model_evaluations;
    s.rows = static_cast<int>(p.x.rows());
    s.residual_variance = r.residual_variance;
    s.residual_sd = std::sqrt(r.residual_variance);
    s.sum_of_squares = r.sum_of_squares;
    s.condition = r.condition;
    if (!r.ok()) {
        s.exit_status = kExitDoubtful;
        s.doubt = s.message;
    } else if (r.rank_deficient) {
        s.exit_status = kExitDoubtful;
        s.doubt = "the Jacobian is rank deficient at the solution: the data do not determine "
                  "every parameter (their standard deviations are not reliable)";
    } else if (r.condition < kIllConditioned && p.free_parameters() > 0) {
        s.exit_status = kExitDoubtful;
        s.doubt = "the data hardly determine the parameters (inverse condition number " +
                  significant(r.condition, 2) + "): some of them, or combinations, are free";
    } else if (r.questionable_derivatives) {
        s.exit_status = kExitDoubtful;
        s.doubt = "the derivatives of the model are questionable at the solution";
    }
    const double t = s.degrees_of_freedom > 0 ? dppt(kUpperQuantile, s.degrees_of_freedom) : kNaN;
    for (int k = 0; k < p.model.np(); ++k) {
        Estimate e{p.parameter_names[k], r.beta(k), kNaN, kNaN, kNaN, p.fixed[k]};
        if (!e.fixed) {
            e.sd = r.sd_beta(k);
            e.lower = e.value - t * e.sd;
            e.upper = e.value + t * e.sd;
        }
        s.estimates.push_back(e);
    }
    return s;
}

void write_text(std::ostream& out, const Problem& p, const Summary& s) {
    out << "Model: " << formulas_text(p) << "\n";
    out << "Fit: " << method_words(p) << " of " << s.rows << " rows of " << p.source << "\n";
    out << "Status: " << s.status << "\n";
    if (!s.doubt.empty()) out << (s.converged ? "Doubtful: " : "Not converged: ") << s.doubt << "\n";
    out << "\n";
    char line[256];
    std::snprintf(line, sizeof line, "%-12s %18s %12s  %s\n", "Parameter", "Estimate", "Std. dev.",
                  "95% confidence interval");
    out << line;
    for (const Estimate& e : s.estimates) {
        const std::string interval =
            e.fixed ? "(fixed)" : "[" + text_spread(e.lower) + ", " + text_spread(e.upper) + "]";
        std::snprintf(line, sizeof line, "%-12s %18s %12s  %s\n", e.name.c_str(),
                      text_estimate(e.value).c_str(), e.fixed ? "-" : text_spread(e.sd).c_str(),
                      interval.c_str());
        out << line;
    }
    out << "\nResidual standard deviation: " << significant(s.residual_sd, kSpreadDigits + 2) << "\n";
    out << "Degrees of freedom: " << s.degrees_of_freedom << "\n";
    out << "Iterations: " << s.iterations << "\n";
}

void write_json(std::ostream& out, const Problem& p, const Summary& s) {
    // NaN (a fixed parameter's deviation, an interval without degrees of freedom) is null.
    nlohmann::ordered_json j;
    j["status"] = s.status;
    j["converged"] = s.converged;
    j["doubtful"] = s.doubt.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s.doubt);
    j["message"] = s.message;
    j["exit_status"] = s.exit_status;
    j["method"] = method_words(p);
    j["model"] = p.model.formulas();
    j["x"] = p.x_names;
    j["y"] = p.y_names;
    j["rows"] = s.rows;
    nlohmann::ordered_json params = nlohmann::ordered_json::array();
    for (const Estimate& e : s.estimates)
        params.push_back({{"name", e.name}, {"estimate", e.value}, {"std_dev", e.sd},
                          {"ci95_lower", e.lower}, {"ci95_upper", e.upper}, {"fixed", e.fixed}});
    j["parameters"] = params;
    j["residual_sd"] = s.residual_sd;
    j["residual_variance"] = s.residual_variance;
    j["sum_of_squares"] = s.sum_of_squares;
    j["degrees_of_freedom"] = s.degrees_of_freedom;
    j["iterations"] = s.iterations;
    j["model_evaluations"] = s.model_evaluations;
    j["rank_deficient"] = s.rank_deficient;
    j["inverse_condition"] = s.condition;
    out << j.dump(2) << "\n";
}

void write_csv(std::ostream& out, const Summary& s) {
    out << "# status: " << s.status << "\n";
    if (!s.doubt.empty()) out << "# doubtful: " << s.doubt << "\n";
    out << "# residual_sd: " << r17(s.residual_sd) << "\n";
    out << "# degrees_of_freedom: " << s.degrees_of_freedom << "\n";
    out << "# iterations: " << s.iterations << "\n";
    out << "parameter,estimate,std_dev,ci95_lower,ci95_upper,fixed\n";
    for (const Estimate& e : s.estimates) {
        auto num = [](double v) { return std::isnan(v) ? std::string() : r17(v); };
        out << csv_field(e.name) << "," << r17(e.value) << "," << num(e.sd) << "," << num(e.lower) << ","
            << num(e.upper) << "," << (e.fixed ? "1" : "0") << "\n";
    }
}

std::string csv_field(const std::string& text) {
    if (text.find_first_of(",;\"\t \r\n#") == std::string::npos && !text.empty()) return text;
    std::string q = "\"";
    for (char c : text) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string fitted_table(const Problem& p, const Result& r) {
    std::vector<std::string> header;
    for (const std::string& x : p.x_names) header.push_back(x);
    for (const std::string& y : p.y_names) header.push_back(y);
    for (const std::string& x : p.x_names) header.push_back(x + "_fit");
    for (const std::string& y : p.y_names) header.push_back(y + "_fit");
    for (const std::string& x : p.x_names) header.push_back(x + "_delta");
    for (const std::string& y : p.y_names) header.push_back(y + "_epsilon");
    std::string text;
    for (std::size_t k = 0; k < header.size(); ++k) text += (k ? "," : "") + csv_field(header[k]);
    text += "\n";
    const Eigen::Index n = p.x.rows();
    for (Eigen::Index i = 0; i < n; ++i) {
        std::string row;
        auto add = [&row](double v) { row += (row.empty() ? "" : ",") + r17(v); };
        for (Eigen::Index j = 0; j < p.x.cols(); ++j) add(p.x(i, j));
        for (Eigen::Index l = 0; l < p.y.cols(); ++l) add(p.y(i, l));
        for (Eigen::Index j = 0; j < p.x.cols(); ++j) add(r.x_fit(i, j));
        for (Eigen::Index l = 0; l < p.y.cols(); ++l) add(r.y_fit(i, l));
        for (Eigen::Index j = 0; j < p.x.cols(); ++j) add(r.delta(i, j));
        for (Eigen::Index l = 0; l < p.y.cols(); ++l) add(r.epsilon(i, l));
        text += row + "\n";
    }
    return text;
}

}  // namespace kalvent::fitcmd
