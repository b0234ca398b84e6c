// Entry of every fit and the penalty continuation for implicit models.
#include "engine/fit_with_continuation.hpp"

#include <cmath>

#include "engine/dmprec.hpp"
#include "engine/fit_driver.hpp"
#include "engine/info_codes.hpp"
#include "engine/job.hpp"

namespace kalvent {
namespace {

constexpr double kStartPenalty = 10.0;      // first penalty parameter by default
constexpr double kPenaltyFactor = 10.0;     // growth of the penalty between calls
constexpr double kConvergedPenalty = 1000;  // convergence may be declared from here on
constexpr double kTolExponent = 1.0 / 3.0;  // default tolerance: machine precision^(1/3)
constexpr int kDefaultBudget = 100;         // iterations of the whole continuation
constexpr int kCovarianceReevaluated = 0;   // JOB digit C of the continuation's middle calls

// The JOB digits of a call after the first: a restart (A = 1) of the fit in WORK, DELTA
// from WORK (B = 1), covariance digit `c`, and the caller's derivatives and kind of fit.
constexpr JobDigits continued_call(const JobDigits& caller, int c) {
    return JobDigits{1, 1, c, caller.d, caller.e};
}

}  // namespace

void fit_with_continuation(const FitReporter& reporter, bool shortcall, const FitArguments& a,
                           int& info) {
    ReportFlags flags;
    DriverOutcome outcome;
    const int job = a.job, iprint = a.iprint;

    if (!decode_job(job).implicitFit) {
        fit_driver(reporter, shortcall, flags, a, iprint, nullptr, outcome, info);
        return;
    }

    // Implicit model: the first call holds back the final report, which the last call of
    // the continuation writes.
    const PrintDigits pd = print_digits(iprint);
    int iprintcall = encode_print({pd.initial, pd.iteration, pd.frequency, 0});
    const JobDigits jd = job_digits(job);
    // The first call takes JOB itself: its digit A may exceed 9 (JOB > 99999 is a restart
    // too), which the single digits of job_digits cannot carry. A negative JOB is JOB = 0.
    int jobcall = job < 0 ? 0 : job;

    // The penalty travels as a one-element EPSILON weight; a negative value reads as the
    // scalar weight shape. A positive (or not-a-number) WE(1,1,1) is the starting penalty.
    double penalty[1] = {!(a.we[0] <= 0.0) ? -a.we[0] : -kStartPenalty};
    const double convtol =
        a.partol < 0.0 ? std::pow(dmprec(), kTolExponent) : (a.partol <= 1.0 ? a.partol : 1.0);
    int maxitcall = a.maxit > 0 ? a.maxit : kDefaultBudget;
    bool done = false;
    flags.printpen = true;

    for (;;) {
        // This call's arguments: the penalty as a one-element EPSILON weight, and the
        // continuation's JOB, PARTOL, MAXIT and IPRINT.
        FitArguments call = a;
        call.we = penalty;
        call.ldwe = call.ld2we = 1;
        call.job = jobcall;
        call.partol = convtol;
        call.maxit = maxitcall;
        call.iprint = iprintcall;
        fit_driver(reporter, shortcall, flags, call, iprint, penalty, outcome, info);
        if (done) return;
        // A call that did not iterate returned an error or a refusal of the model; one that
        // ended with INFO >= 10000 was stopped by the model or by a numerical failure. A
        // further restart would reset INFO and call the model again: the continuation ends
        // here with INFO as it is.
        if (!outcome.iterated || info >= info_code::kFirstRefusal) return;

        const int itersleft = outcome.itersleft;
        const double relchange = outcome.relchange;
        done =
            itersleft <= 0 || (std::fabs(penalty[0]) >= kConvergedPenalty && relchange <= convtol);
        if (done) {
            // The final call makes no iteration; it computes the covariance and writes the
            // final report. The units digit tells parameter convergence or the limit.
            info = 10 * (info / 10) + (relchange <= convtol ? info_code::kParametersConverged
                                                            : info_code::kIterationLimit);
            jobcall = encode_job(continued_call(jd, jd.c));
            maxitcall = 0;
            iprintcall = encode_print({0, 0, 0, pd.final});
        } else {
            flags.printpen = true;
            penalty[0] *= kPenaltyFactor;
            jobcall = encode_job(continued_call(jd, kCovarianceReevaluated));
            maxitcall = itersleft;
            iprintcall = encode_print({0, pd.iteration, pd.frequency, 0});
        }
    }
}

}  // namespace kalvent
