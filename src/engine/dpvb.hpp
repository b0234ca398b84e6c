// Model value at the check row with one variable moved: the probes of the derivative check.
#pragma once

#include "kalvent/odr.hpp"

namespace kalvent {

// dpvb: the model value f(CHKROW, L) with parameter K moved by the absolute step s.
// BETA(K) is saved, s is added to it and the model is called with IEVAL = 3 (every
// observation is evaluated; only one value is used).
//   fcn                 model routine, called through call_fcn
//   n, m, np, nq        observations, explanatory variables, parameters, responses
//   beta                (NP) in/out: BETA(K) is moved for the call and restored after a
//                       successful one
//   xplusdelta          (N, M) X + DELTA, passed through
//   ifixb, ifixx, ldifx passed through to the model routine
//   chkrow, k, l        the row, the parameter and the response
//   s                   the step added to BETA(K)
//   istop               out: 0, or the model's nonzero ISTOP
//   nfev                in/out: + 1 after a successful call
//   result              out: SCRATCH2(CHKROW, L) after a successful call
//   scratch1, scratch6  (N·M·NQ), (N·NP·NQ) handed to the model as DFDDELTA and DFDBETA
//   scratch2            (N, NQ) receives the model values
// Failure: a nonzero ISTOP returns at once; BETA(K) keeps its moved value, nfev and result
// are not changed.
void dpvb(const Fcn& fcn, int n, int m, int np, int nq, double* beta, const double* xplusdelta,
          const int* ifixb, const int* ifixx, int ldifx, int chkrow, int k, int l, double s,
          int& istop, int& nfev, double& result, double* scratch1, double* scratch2,
          double* scratch6);

// dpvd: the same with entry (CHKROW, J) of X + DELTA moved by s; beta is passed through and
// xplusdelta(CHKROW, J) is moved and restored instead.
void dpvd(const Fcn& fcn, int n, int m, int np, int nq, const double* beta, double* xplusdelta,
          const int* ifixb, const int* ifixx, int ldifx, int chkrow, int j, int l, double s,
          int& istop, int& nfev, double& result, double* scratch1, double* scratch2,
          double* scratch6);

}  // namespace kalvent
