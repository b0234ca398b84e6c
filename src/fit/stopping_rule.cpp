// A fit run until its parameters have settled (stopping_rule.hpp).
#include "fit/stopping_rule.hpp"

#include <cmath>

#include "engine/info_codes.hpp"
#include "engine/job.hpp"

namespace kalvent::fit_internal {
namespace {

// INFO of a fit that ran to an end (a convergence code in the last digit, doubt digits
// before it), not a refusal or a stop.
bool ran_to_an_end(int info) {
    return info >= 0 && info < info_code::kFirstRefusal;
}

// `job` (A = 0) as a restart with covariance digit `c`.
int restart_job(int job, int c) {
    JobDigits d = job_digits(job);
    d.a = 1;
    d.c = c;
    return encode_job(d);
}

// The INFO after a restart of one iteration that ended with `latest`: its own convergence
// code, or, when the iteration ended on the limit of one, the code the fit had; the doubt
// digits are the latest iteration's.
int combined_info(int had, int latest) {
    if (info_code::convergence_digit(latest) != info_code::kIterationLimit) return latest;
    return latest - info_code::kIterationLimit + info_code::convergence_digit(had);
}

}  // namespace

bool parameters_settled(const LastStep& last) {
    const bool all_free = last.ifixb.empty() || last.ifixb[0] < 0;
    std::size_t packed = 0;
    for (std::size_t k = 0; k < last.beta.size(); ++k) {
        if (!all_free && last.ifixb[k] == 0) continue;
        if (packed >= last.step.size()) return false;
        const double moved = std::fabs(last.step[packed++]);
        if (!(moved <= kSettledFraction * std::fabs(last.beta[k]))) return false;
    }
    return true;
}

int fit_until_settled(const SettlingFit& fit) {
    int info = fit.run(fit.fit, fit.job, fit.max_iterations, true, 0);
    if (!ran_to_an_end(info) || decode_job(fit.job).implicitFit) return info;

    const auto npunfix = static_cast<std::size_t>(fit.iwork[fit.ip.npunfix - 1]);
    const LastStep last{std::span<const double>(fit.beta, static_cast<std::size_t>(fit.np)),
                        std::span<const double>(fit.work + fit.wp.stepbeta - 1, npunfix),
                        fit.ifixb};
    const int& iterations = fit.iwork[fit.ip.niter - 1];
    const int limit = fit.iwork[fit.ip.maxit - 1];  // a restart moves the engine's own
    const double& sum_of_squares = fit.work[fit.wp.wsumsq - 1];

    // Only a stop on the sum of squares alone is continued: the engine's parameter test
    // (a relative step below PARTOL) is stricter than the rule. Without reports, each
    // restart also computes the covariance matrix the fit asks for, at the point it reaches:
    // the restart that settles the fit (most often the first) leaves nothing to redo.
    const int covariance = job_digits(fit.job).c;
    const bool covariance_in_restarts = covariance != kCovarianceNone && !fit.reporting;
    const int restart = restart_job(fit.job, covariance_in_restarts ? covariance : kCovarianceNone);
    bool continued = false;
    while (info_code::convergence_digit(info) == info_code::kSumOfSquaresConverged &&
           !parameters_settled(last) && iterations < limit) {
        const double before = sum_of_squares;
        const int latest = fit.run(fit.fit, restart, 1, false, info);
        continued = true;
        if (!ran_to_an_end(latest)) return latest;  // the restart failed
        info = combined_info(info, latest);
        if (!(sum_of_squares < before)) break;  // nothing moved
    }
    // The covariance matrix at the point reached, and the final report of a continued fit.
    if (continued && !covariance_in_restarts && (covariance != kCovarianceNone || fit.reporting))
        info = fit.run(fit.fit, restart_job(fit.job, covariance), 0, true, info);
    return info;
}

}  // namespace kalvent::fit_internal
