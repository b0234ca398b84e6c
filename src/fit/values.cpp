// The value types of the C++ interface: status names, weight shapes, and the readable forms
// of a result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "fit/text_utils.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/result_fields.hpp"
#include "stats/fit_statistics.hpp"

namespace kalvent {

// The switch has no default, so a compiler that checks enum switches can point out a status
// without a text; a value outside the enum falls through to the last line. The views refer to
// string literals and stay valid for the whole run.
std::string_view to_string(Status status) {
    switch (status) {
        case Status::converged_sum_of_squares: return "converged (sum of squares)";
        case Status::converged_parameters: return "converged (parameters)";
        case Status::converged_both: return "converged (sum of squares and parameters)";
        case Status::iteration_limit: return "iteration limit reached";
        case Status::invalid_input: return "invalid input";
        case Status::derivatives_wrong: return "derivatives apparently wrong";
        case Status::model_stopped: return "stopped by the model";
        case Status::numerical_failure: return "numerical failure";
    }
    return "unknown status";
}

// These names are also what loss_named() compares with, so changing one here changes the name that
// is accepted as input.
std::string_view to_string(Loss loss) {
    switch (loss) {
        case Loss::linear: return "linear";
        case Loss::huber: return "huber";
        case Loss::soft_l1: return "soft_l1";
        case Loss::cauchy: return "cauchy";
        case Loss::arctan: return "arctan";
    }
    return "unknown loss";
}

// Inverts to_string(Loss) by trying each loss in turn. The match is exact: "huber" is found,
// "Huber" or " huber" gives nullopt. A new loss must be added to this list as well as to the
// switch, or its name is printed but not recognised.
std::optional<Loss> loss_named(std::string_view name) {
    for (Loss l : {Loss::linear, Loss::huber, Loss::soft_l1, Loss::cauchy, Loss::arctan})
        if (to_string(l) == name) return l;
    return std::nullopt;
}

Weights Weights::unit() {
    return Weights{};
}

// Each factory sets the kind and only the member that kind uses. The number is stored as given,
// with no check of its sign or of NaN here.
Weights Weights::scalar(double w) {
    Weights r;
    r.kind_ = Kind::scalar;
    r.value_ = w;
    return r;
}

Weights Weights::diagonal(Eigen::Ref<const Eigen::MatrixXd> w) {
    Weights r;
    r.kind_ = Kind::diagonal;
    r.matrix_ = w;
    return r;
}

// Shares matrix_ with diagonal(), so only kind_ tells whether the matrix holds diagonals or one
// full block.
Weights Weights::full(Eigen::Ref<const Eigen::MatrixXd> block) {
    Weights r;
    r.kind_ = Kind::full;
    r.matrix_ = block;
    return r;
}

// Taken by value and moved on, so a caller that hands over a temporary pays for no copy of the
// blocks.
Weights Weights::full_per_observation(std::vector<Eigen::MatrixXd> blocks) {
    Weights r;
    r.kind_ = Kind::full_per_observation;
    r.blocks_ = std::move(blocks);
    return r;
}

ErrorCovariance ErrorCovariance::none() { return ErrorCovariance{}; }

// The block is copied into a list of one, so the caller's matrix may change or go away afterwards.
ErrorCovariance ErrorCovariance::shared(Eigen::Ref<const Eigen::MatrixXd> block) {
    ErrorCovariance c;
    c.kind_ = Kind::shared;
    c.blocks_ = std::make_shared<const std::vector<Eigen::MatrixXd>>(1, Eigen::MatrixXd(block));
    return c;
}

ErrorCovariance ErrorCovariance::per_observation(std::vector<Eigen::MatrixXd> blocks) {
    ErrorCovariance c;
    c.kind_ = Kind::per_observation;
    c.blocks_ = std::make_shared<const std::vector<Eigen::MatrixXd>>(std::move(blocks));
    return c;
}

// The number of stored blocks, not of observations: 0 for none(), 1 for shared() however many
// observations it serves.
Eigen::Index ErrorCovariance::count() const {
    return blocks_ ? static_cast<Eigen::Index>(blocks_->size()) : 0;
}

// A shared block answers for every i, so block(7) is then entry 0. Otherwise i must lie in 0 to
// count() - 1, which is not checked, and none() has no list to read from.
const Eigen::MatrixXd& ErrorCovariance::block(Eigen::Index i) const {
    return (*blocks_)[kind_ == Kind::shared ? 0 : static_cast<std::size_t>(i)];
}

// A fit at its iteration limit is not ok, although summary() still prints its measures.
bool Result::ok() const {
    return status == Status::converged_sum_of_squares || status == Status::converged_parameters ||
           status == Status::converged_both;
}

std::string Result::message() const {
    std::string text(to_string(status));
    if (!explanation.empty()) {
        // A one-line reason follows the status; the engine's texts start on their own line.
        text += explanation.find('\n') == std::string::npos ? ": " : "\n";
        text += explanation;
    }
    return text;
}

namespace {

// printf into a std::string.
template <class... Args>
void append_format(std::string& out, const char* format, Args... args) {
    char line[160];
    // snprintf returns the length the full text would have had, so a text of 200 characters is cut
    // to the 159 that fit before the terminator; without the cap, append would read past the
    // buffer. A negative result is a formatting error and adds nothing.
    const int written = std::snprintf(line, sizeof line, format, args...);
    if (written > 0) out.append(line, std::min<std::size_t>(written, sizeof line - 1));
}

// The summary's lines of fit measures are at most this wide.
constexpr std::size_t kSummaryWidth = 88;
constexpr const char* kSummaryIndent = "  ";

// A fit whose sums and estimates describe a minimum it reached or an iteration it stopped at.
bool has_measures(Status status) {
    switch (status) {
        case Status::converged_sum_of_squares:
        case Status::converged_parameters:
        case Status::converged_both:
        case Status::iteration_limit:
        case Status::numerical_failure: return true;
        default: return false;
    }
}

// "  correlations: beta[0]-beta[1] -0.93, ..." for the correlations of the parameters above
// stats::kNotableCorrelation in magnitude, wrapped at kSummaryWidth; nothing when none is.
void append_correlations(std::string& out, const Result& r) {
    const auto shown = stats::notable_correlations(r);
    if (shown.empty()) return;
    std::string line = std::string(kSummaryIndent) + "correlations:";
    for (std::size_t p = 0; p < shown.size(); ++p) {
        char piece[64];
        std::snprintf(piece, sizeof piece, " beta[%d]-beta[%d] %.3g%s", shown[p].j, shown[p].k,
                      shown[p].value, p + 1 < shown.size() ? "," : "");
        // The piece already carries its leading blank and its comma, so both count towards the
        // width and a wrapped line ends with the comma.
        if (line.size() + std::strlen(piece) > kSummaryWidth) {
            out += line + "\n";
            line = std::string(kSummaryIndent) + " ";
        }
        line += piece;
    }
    out += line + "\n";
}

// "" or the words after the estimate of a parameter that ended on a bound.
const char* bound_words(const Result& r, Eigen::Index k) {
    // at_bound may be shorter than beta, or empty; a parameter without an entry gets no words.
    if (k >= static_cast<Eigen::Index>(r.at_bound.size())) return "";
    switch (r.at_bound[static_cast<std::size_t>(k)]) {
        case BoundSide::lower: return "  (on its lower bound)";
        case BoundSide::upper: return "  (on its upper bound)";
        default: return "";
    }
}

// The line that names the parameters held on their bounds and what that means for the
// uncertainties of the others, or "".
std::string held_on_bounds(const Result& r) {
    std::string names;
    int count = 0;
    for (std::size_t k = 0; k < r.at_bound.size(); ++k) {
        if (r.at_bound[k] == BoundSide::none) continue;
        // The std::string on the right makes this a string concatenation; two plain literals could
        // not be added.
        names += (names.empty() ? "" : ", ") + std::string("beta[") + std::to_string(k) + "]";
        ++count;
    }
    if (count == 0) return {};
    return std::string(kSummaryIndent) + names +
           (count == 1 ? " is held on its bound; the others' uncertainties are conditional on it\n"
                       : " are held on their bounds; the others' uncertainties are conditional "
                         "on them\n");
}

// The line of a robust fit: its loss, objective and down-weighted observations.
std::string robust_line(const Result& r) {
    std::string line;
    // %s needs a terminated string, which a string_view does not promise, hence the std::string;
    // the temporary lives until the call returns.
    append_format(line, "%srobust loss %s (f_scale %.4g): objective %.6g, %d of %d observations\n",
                  kSummaryIndent, std::string(to_string(r.loss)).c_str(), r.f_scale,
                  r.robust_objective, r.downweighted, r.observations);
    // Continues the sentence begun on the line before: "3 of 40 observations", then "down-weighted
    // below one half".
    line += std::string(kSummaryIndent) +
            "down-weighted below one half; the covariance is the last weighted fit's\n";
    return line;
}

}  // namespace

std::string Result::summary() const {
    std::string out;
    append_format(out, "%s (info %d) after %d iterations, %d model evaluations\n",
                  std::string(to_string(status)).c_str(), info, iterations, model_evaluations);
    if (!explanation.empty()) out += kSummaryIndent + one_line(explanation) + "\n";
    for (Eigen::Index k = 0; k < beta.size(); ++k) {
        // A parameter without a standard deviation is printed with "nan" instead of reading past
        // the end of sd_beta.
        const double sd = k < sd_beta.size() ? sd_beta[k] : std::nan("");
        append_format(out, "  beta[%d] = %.10g +- %.4g%s\n", static_cast<int>(k), beta[k], sd,
                      bound_words(*this, k));
    }
    if (has_measures(status)) {
        // "label value" of every summary field, joined by commas, wrapped.
        std::string line = kSummaryIndent;
        for (const ScalarField& f : scalar_fields()) {
            if ((f.views & kViewSummary) == 0) continue;
            const std::string piece = std::string(f.label) + " " + field_text(f, *this);
            const bool first = line.size() == std::strlen(kSummaryIndent);
            // The 2 is for the ", " separator: after 70 characters a piece of 16 still fits (88),
            // one of 17 starts a new line. The first piece is never wrapped, which would leave a
            // line with only the indent.
            if (!first && line.size() + 2 + piece.size() > kSummaryWidth) {
                out += line + ",\n";
                line = kSummaryIndent;
            } else if (!first) {
                line += ", ";
            }
            line += piece;
        }
        out += line + "\n";
        append_correlations(out, *this);
        out += held_on_bounds(*this);
        if (loss != Loss::linear) out += robust_line(*this);
    }
    // These flags stand outside the measures, so they are reported for every status, including
    // refused fits.
    if (rank_deficient) out += "  the Jacobian is rank deficient at the solution\n";
    if (questionable_derivatives) out += "  some supplied derivatives are questionable\n";
    if (reports_failed) out += "  the reports could not be written\n";
    return out;
}

}  // namespace kalvent

// The longest finite result has 24 characters (sign, 17 digits, point, "e-308"), well within the
// buffer. 0.1 becomes "0.10000000000000001".
std::string kalvent::r17(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}
