// Entry of every fit: one fit-driver call, or the penalty continuation for implicit models.
#pragma once

#include "engine/fit_reporter.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// fit_with_continuation (classic name: dodcnt): the arguments of dodrc preceded by shortcall (true
// from dodr). Explicit and least-squares fits call the fit driver once with the caller's arguments.
// An implicit model f(x + delta; beta) = 0 is fitted by minimising the weighted deltas plus a
// penalty parameter times the squared model values: a fit with a moderate penalty (10, or WE(1,1,1)
// when that is positive), then restarts with the penalty ten times larger, until the penalty is at
// least 1000 and BETA has settled, or the iteration budget is spent; a last call without
// iterations computes the covariance and the final report.
void fit_with_continuation(const FitReporter& reporter, bool shortcall, const Fcn& fcn, int n,
                           int m, int np, int nq, double* beta, const double* y, int ldy,
                           const double* x, int ldx, const double* we, int ldwe, int ld2we,
                           const double* wd, int ldwd, int ld2wd, const int* ifixb,
                           const int* ifixx, int ldifx, int job, int ndigit, double taufac,
                           double sstol, double partol, int maxit, int iprint, int lunerr,
                           int lunrpt, const double* stpb, const double* stpd, int ldstpd,
                           const double* sclb, const double* scld, int ldscld, double* work,
                           int lwork, int* iwork, int liwork, int& info);

}  // namespace kalvent
