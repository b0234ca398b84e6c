// The initial summary: problem size, controls and starting sums of squares, and in the long
// form the tables of the parameters, explanatory variables and responses.
#pragma once

#include "engine/job.hpp"
#include "reports/write_computation_report.hpp"

namespace kalvent {

// initial_summary (classic name: dodpc1): writes the initial summary of a fit (everything after its
// heading line) to repunit.
//   repform   1 short form; 2 (or more) the long form, which adds the tables
//   repunit   unit to write to
//   jf        the flags of the JOB in effect, d.job
//   pnlty     the penalty parameter |WE(1,1,1)| of an implicit fit
//   d         the fit's state after the defaults and the evaluation at the starting values;
//             read are n, m, np, nq, npunfix, nnonzw, the check codes, beta, y/ldy, x/ldx,
//             delta, we/ldwe/ld2we, wd/ldwd/ld2wd, ifixb (IFIXB), ifixx/ldifx, scalebeta,
//             scaledelta/ldscaledelta, stpb, stpd/ldstpd, job, neta, taufac, sstol, partol,
//             maxit and wsumsq (3).
// The derivative lines of digit D: with supplied derivatives to be checked, "RESULTS APPEAR
// QUESTIONABLE." when a summary cell of the check is positive, "DERIVATIVES WERE NOT
// CHECKED." when both summary cells are -1 (no check ran in this call, as on a restart),
// "RESULTS APPEAR CORRECT." otherwise. The long form lists the first and the last
// observation of every column of X and Y, the single observation once when N = 1; steps are
// those of dhstep for the difference scheme in effect.
void initial_summary(int repform, int repunit, const JobFlags& jf, double pnlty,
                     const ReportData& d);

}  // namespace kalvent
