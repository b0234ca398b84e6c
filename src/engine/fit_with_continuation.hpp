// Entry of every fit: one fit-driver call, or the penalty continuation for implicit models.
#pragma once

#include "engine/fit_arguments.hpp"
#include "engine/fit_reporter.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// fit_with_continuation (classic name: dodcnt): runs the fit of the arguments a; shortcall is
// true from dodr (the error texts show its form of the call), info receives INFO. Explicit and
// least-squares fits call the fit driver once with the caller's arguments. An implicit model f(x +
// delta; beta) = 0 is fitted by minimising the weighted deltas plus a penalty parameter times the
// squared model values: a fit with a moderate penalty (10, or WE(1,1,1) when that is positive),
// then restarts with the penalty ten times larger, until the penalty is at least 1000 and BETA has
// settled, or the iteration budget is spent; a last call without iterations computes the covariance
// and the final report.
void fit_with_continuation(const FitReporter& reporter, bool shortcall, const FitArguments& a,
                           int& info);

}  // namespace kalvent
