// The third step of a fit: the Result from the arrays the engine left, and the statistics
// that derive from it.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "engine/info_codes.hpp"
#include "engine/job.hpp"
#include "fit/fit_session.hpp"
#include "fit/text_utils.hpp"
#include "stats/fit_statistics.hpp"

namespace kalvent {
namespace {

constexpr double kNotComputed = std::numeric_limits<double>::quiet_NaN();

// The doubt digits of INFO stand below this.
constexpr int kDoubtDigits = 10000;

Status status_of(int info) {
    if (info < info_code::kFirstRefusal) {
        switch (info_code::convergence_digit(info)) {
            case info_code::kSumOfSquaresConverged: return Status::converged_sum_of_squares;
            case info_code::kParametersConverged: return Status::converged_parameters;
            case info_code::kSumOfSquaresConverged + info_code::kParametersConverged:
                return Status::converged_both;
            default: return Status::iteration_limit;
        }
    }
    if (info < info_code::kCheckFailed) return Status::invalid_input;
    if (info < info_code::kModelCodes) return Status::derivatives_wrong;
    if (info < info_code::kInstability) return Status::model_stopped;
    return Status::numerical_failure;
}

// The engine's doubt digits (rank deficiency, questionable derivatives) stand in the last
// four digits of a fit that ran, and of a numerical failure.
int doubt_digits(int info) {
    if (info < info_code::kFirstRefusal || info >= info_code::kInstability)
        return info % kDoubtDigits;
    return 0;
}

std::string exception_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "the model threw an exception that is not a std::exception";
    }
}

// The engine's error text as an explanation: without the banner that opens it and without
// the form of the classic call statement that closes an argument error.
std::string engine_explanation(const std::string& text) {
    std::string body = trimmed(text);
    const auto is_stars = [](std::string_view line) {
        return !line.empty() && line.find_first_not_of('*') == std::string_view::npos;
    };
    // The banner: a line of stars, "* ... *", a line of stars.
    std::string_view rest = body;
    std::string_view lines[3];
    for (std::string_view& line : lines) {
        const auto end = rest.find('\n');
        line = trimmed_view(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    }
    if (is_stars(lines[0]) && lines[1].starts_with("* ") && lines[1].ends_with(" *") &&
        is_stars(lines[2]))
        body = std::string(rest);
    const auto call_form = body.find("THE CORRECT FORM OF THE CALL STATEMENT");
    if (call_form != std::string::npos) body.erase(call_form);
    return trimmed(body);
}

// The model refused a point before the first iteration (the starting values, a point of
// the reliable digits or of the derivative check): the engine computed no sums.
bool refused_before_first_iteration(int info) {
    return info == info_code::kModelRefusedStart || info == info_code::kModelRefusedNoise ||
           info == info_code::kModelRefusedCheck;
}

int free_parameter_count(const std::vector<int>& ifixb, int np) {
    if (ifixb.empty() || ifixb[0] < 0) return np;
    return static_cast<int>(std::count_if(ifixb.begin(), ifixb.begin() + np,
                                          [](int free) { return free != 0; }));
}

}  // namespace

Result Fitter::Impl::refused_result(int info) const {
    const int m = form.m, np = form.np, nq = form.nq;
    Result r;
    r.info = info;
    r.beta = Eigen::Map<const Eigen::VectorXd>(beta.data(), np);
    r.sd_beta = Eigen::VectorXd::Constant(np, kNotComputed);
    r.covariance = Eigen::MatrixXd::Constant(np, np, kNotComputed);
    r.covariance_unscaled = r.covariance;
    r.delta = Eigen::MatrixXd::Zero(n, m);
    if (!decode_job(args.job).initDeltaZero && positions.lwork > 1)
        r.delta = Eigen::Map<const Eigen::MatrixXd>(work.data() + positions.delta - 1, n, m);
    r.epsilon = Eigen::MatrixXd::Zero(n, nq);
    r.x_fit = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>(
                  x, n, m, Eigen::OuterStride<>(ldx)) +
              r.delta;
    r.y_fit = Eigen::MatrixXd::Constant(n, nq, kNotComputed);
    return r;  // the sums and the condition stay "not computed"
}

Result Fitter::Impl::read(int info) const {
    const int m = form.m, np = form.np, nq = form.nq;
    const IworkPositions ip = iwork_positions(m, np, nq);
    const bool refused_here = args.refusal.info != 0;  // run() did not call the engine
    const bool ran = !refused_here &&
                     (info < info_code::kFirstRefusal || info >= info_code::kModelCodes) &&
                     !refused_before_first_iteration(info) &&
                     positions.lwork <= static_cast<int>(work.size()) && n > 0 && m > 0 &&
                     np > 0 && nq > 0;
    Result r;
    if (!ran) {
        r = refused_result(info);
    } else {
        const auto area = [&](int position, int rows, int cols) {
            return Eigen::Map<const Eigen::MatrixXd>(work.data() + position - 1, rows, cols);
        };
        r.beta = Eigen::Map<const Eigen::VectorXd>(beta.data(), np);
        r.delta = area(positions.delta, n, m);
        r.epsilon = area(positions.epsilon, n, nq);
        r.x_fit = Eigen::Map<const Eigen::MatrixXd, 0, Eigen::OuterStride<>>(
                      x, n, m, Eigen::OuterStride<>(ldx)) +
                  r.delta;
        r.y_fit = area(positions.fpred, n, nq);
        correlated.restore(r.delta, r.epsilon, r.y_fit);
        r.sum_of_squares = work[positions.wsumsq - 1];
        r.residual_variance = work[positions.resvar - 1];
        r.inverse_condition = work[positions.rcond - 1];
        r.degrees_of_freedom = iwork[ip.ndf - 1];
        r.iterations = iwork[ip.niter - 1];
        r.model_evaluations = iwork[ip.nfev - 1];
        r.rank = iwork[ip.npunfix - 1] - iwork[ip.irank - 1];
        // The engine keeps the covariance without the residual variance.
        if (info < info_code::kFirstRefusal && covariance != Covariance::none) {
            r.sd_beta = area(positions.sdbeta, np, 1);
            r.covariance_unscaled = area(positions.vcvbeta, np, np);
            r.covariance = r.covariance_unscaled * r.residual_variance;
        } else {
            r.sd_beta = Eigen::VectorXd::Constant(np, kNotComputed);
            r.covariance = Eigen::MatrixXd::Constant(np, np, kNotComputed);
            r.covariance_unscaled = r.covariance;
            // The engine computes the residual variance with the covariance only.
            if (covariance == Covariance::none) r.residual_variance = kNotComputed;
        }
    }
    r.info = info;
    r.status = status_of(info);
    r.observations = n;
    r.free_parameters = free_parameter_count(args.ifixb, np);
    const int doubt = doubt_digits(info);
    r.rank_deficient = doubt / info_code::kRankDeficient % 10 >= 1;
    r.questionable_derivatives = doubt / info_code::kQuestionableDerivatives % 10 == 1;
    r.reports_failed = reports_failed;
    if (model_error) {
        r.status = Status::model_stopped;
        r.model_exception = model_error;
        r.explanation = exception_text(model_error);
    } else if (refused_here) {
        r.explanation = args.refusal.text;
    } else if (r.status == Status::invalid_input || r.status == Status::derivatives_wrong ||
               r.status == Status::model_stopped) {
        r.explanation = engine_explanation(error_text);
    } else if (r.status == Status::numerical_failure) {
        r.explanation = data_not_finite();
    }
    // A plain fit: no parameter on a bound, every observation's weight factor 1 (bounded and
    // robust fits set their own).
    r.at_bound.assign(static_cast<std::size_t>(std::max(np, 0)), BoundSide::none);
    r.robust_weights = Eigen::MatrixXd::Ones(n, 1);
    r.robust_objective = r.sum_of_squares;
    stats::complete_statistics(r);
    return r;
}

std::string Fitter::Impl::data_not_finite() const {
    // The engine fails numerically on such data without saying why; the first value that
    // is not a finite number is the likely cause, and the user's to mend.
    const auto first_in = [this](const double* a, int ld, int cols, const char* name) -> std::string {
        if (a == nullptr) return {};
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < cols; ++j)
                if (!std::isfinite(a[i + static_cast<std::size_t>(ld) * j]))
                    return std::string(name) + " is not finite at point " + std::to_string(i) +
                           (cols > 1 ? " (column " + std::to_string(j) + ")" : std::string()) +
                           ": the data must be finite numbers";
        return {};
    };
    std::string why = first_in(x, ldx, form.m, "x");
    if (why.empty() && !form.implicit) why = first_in(y, ldy, form.nq, "y");
    return why;
}

}  // namespace kalvent
