// The fit driver: one fit, fresh or continued.
#pragma once

#include "engine/fit_reporter.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// fit_driver (classic name: doddrv): runs one fit. A fresh fit (JOB digit A = 0) checks the
// arguments, lays out and initialises WORK and IWORK, factors the weights, evaluates the model at
// the starting values, fixes the reliable digits of the model values, checks supplied derivatives
// when asked, writes the error reports, and runs the main iteration. A restart (JOB > 9999) checks
// the counts and dimensions again, takes the new controls into the saved state and continues the
// iteration.
//   reporter    receives the error texts and the computation reports.
//   shortcall   which entry point was used (for the error report's form of the call).
//   flags       in/out: the report flags of the engine call.
//   fcn ... liwork  the arguments of dodrc; for implicit fits we is the continuation's
//               one-element penalty array with ldwe = ld2we = 1.
//   calleriprint  the IPRINT passed to the entry point: error texts are written only when
//               it and LUNERR are nonzero (an implicit fit passes its own iprint, with digits
//               held back, and must not silence them).
//   penalty     the same penalty array, writable, for implicit fits (a continued implicit
//               fit folds the penalty it had reached into the new one); nullptr otherwise.
//   iterated    out: true when the main iteration ran (then itersleft and relchange are
//               set); false when the driver returned before it (argument, dimension, value
//               or weight error, a refusal of the model, a failed derivative check).
//   itersleft   out: iteration limit in effect minus iterations done.
//   relchange   out: largest relative change of a parameter during this call.
//   info        out: result code.
void fit_driver(const FitReporter& reporter, bool shortcall, ReportFlags& flags, const Fcn& fcn,
                int n, int m, int np, int nq, double* beta, const double* y, int ldy,
                const double* x, int ldx, const double* we, int ldwe, int ld2we, const double* wd,
                int ldwd, int ld2wd, const int* ifixb, const int* ifixx, int ldifx, int job,
                int ndigit, double taufac, double sstol, double partol, int maxit, int iprint,
                int calleriprint, int lunerr, int lunrpt, const double* stpb, const double* stpd,
                int ldstpd, const double* sclb, const double* scld, int ldscld, double* work,
                int lwork, int* iwork, int liwork, double* penalty, bool& iterated, int& itersleft,
                double& relchange, int& info);

}  // namespace kalvent
