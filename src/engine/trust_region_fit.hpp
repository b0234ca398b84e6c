// The main trust-region iteration of a fit.
#pragma once

#include "engine/fit_reporter.hpp"
#include "kalvent/odr.hpp"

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
//   flags       in/out: the report flags of the engine call.
//   fcn, n, m, np, nq   the model routine and the sizes.
//   job         JOB of this call (its flags govern the iteration).
//   beta        (NP) out: the estimates (during the iteration, the last evaluated point).
//   y, ldy, x, ldx, we, ldwe, ld2we, wd, ldwd, ld2wd, ifixb, ifixx, ldifx, stpb, stpd,
//   ldstpd      the caller's data, weights, fixing flags and steps (for implicit fits we is
//               the penalty array).
//   work, lwork, iwork, liwork   the work arrays with the state of the fit.
//   checked     a derivative check has just run in this call of the fit driver; its
//               derivatives at the starting point serve the first iteration.
//   info        in: 0, or for a continued fit that allows no further iteration the code to
//               keep; out: the result code.
void trust_region_fit(const FitReporter& reporter, ReportFlags& flags, const Fcn& fcn, int n, int m,
                      int np, int nq, int job, double* beta, const double* y, int ldy,
                      const double* x, int ldx, const double* we, int ldwe, int ld2we,
                      const double* wd, int ldwd, int ld2wd, const int* ifixb, const int* ifixx,
                      int ldifx, const double* stpb, const double* stpd, int ldstpd, double* work,
                      int lwork, int* iwork, int liwork, bool checked, int& info);

}  // namespace kalvent
