// The main trust-region iteration of a fit.
#pragma once

#include "engine/fit_arguments.hpp"
#include "engine/fit_reporter.hpp"

namespace kalvent {

// trust_region_fit (classic name: dodmn): iterates a fit that the fit driver has set up in WORK and
// IWORK (weights factored, model evaluated at the start, sums of squares, tolerances, scales and
// counts in their cells), from the state kept there, to convergence, the iteration limit or a
// failure. Each iteration evaluates the Jacobians once and tries steps from
// levenberg_marquardt_step for the current radius until one is accepted by the ratio of actual to
// predicted reduction of the weighted sum of squares; a very good step is tried again at twice the
// length (an internal doubling). At the end it leaves the unweighted errors, the covariance matrix
// and standard errors (when wanted), the per-parameter status in the QRPIVOT area, the final sums
// of squares, the digits of INFO and the stored state, and writes the reports IPRINT asks for.
//   reporter    the outlet of the computation reports.
//   flags       in/out: the report flags of the engine call.
//   a           the arguments of this call: the model routine, the sizes, the caller's data,
//               weights (for implicit fits WE is the penalty array), fixing flags and steps,
//               JOB (its flags govern the iteration) and the work arrays with the state of
//               the fit; BETA receives the estimates (during the iteration, the last
//               evaluated point).
//   checked     a derivative check has just run in this call of the fit driver; its
//               derivatives at the starting point serve the first iteration.
//   info        in: 0, or for a continued fit that allows no further iteration the code to
//               keep; out: the result code.
void trust_region_fit(const FitReporter& reporter, ReportFlags& flags, const FitArguments& a,
                      bool checked, int& info);

}  // namespace kalvent
