// The final summary: how the fit ended, the final sums of squares, the estimates with their
// standard deviations and confidence intervals, and in the long form the estimated errors.
#pragma once

#include "engine/job.hpp"
#include "reports/write_computation_report.hpp"

namespace kalvent {

// final_summary (classic name: dodpc3): writes the final summary of a fit (everything after its
// heading line) to repunit.
//   repform   1 short form; 2 (or more) the long form, which adds EPSILON and DELTA of every
//             observation
//   repunit   unit to write to
//   jf        the flags of the JOB in effect, d.job
//   covdone   the covariance was computed: RESVAR, NDF and SDBETA are valid, and BETA is
//             listed with standard deviations and 95% confidence intervals
//             BETA(J) -/+ dppt(0.975, NDF)·SDBETA(J)
//   pnlty     the penalty parameter |WE(1,1,1)| of an implicit fit
//   d         the final state; read are n, m, np, nq, npunfix, info, niter, nfev, njev, irank,
//             rcond, istop, wsumsq (3), resvar, ndf, beta, sdbeta, ifixb (here BETASTATUS: > 0
//             estimated, 0 fixed, < 0 dropped), epsilon (N by NQ) and delta (N by M), both
//             with leading dimension N.
// The errors are listed in one table of all columns when they fit five fields of 16
// columns (implicit fits with M <= 4, orthogonal fits with NQ + M <= 4, least squares with
// 2 <= NQ <= 4), with column headings made by internal writes, and otherwise column by
// column, four values per line.
void final_summary(int repform, int repunit, const JobFlags& jf, bool covdone, double pnlty,
                   const ReportData& d);

}  // namespace kalvent
