// Estimate of the relative noise and of the reliable digits of the model values.
#pragma once

#include "kalvent/odr.hpp"

namespace kalvent {

// detaf: estimates the relative noise ETA of the model values at row chkrow and the number
// NETA of reliable decimal digits, from the values at BETA and at four parameter vectors
// that move every free parameter by j·100·EPSMACH relatively, j = -2, -1, 1, 2 (four model
// calls with IEVAL = 3, in that order): the largest deviation of the five values from their
// least-squares straight line, relative to the value at BETA when that is nonzero and its
// neighbours' sum exceeds 100·EPSMACH (absolute otherwise), over all responses.
//   fcn                 model routine, called through call_fcn
//   n, m, np, nq        observations, explanatory variables, parameters, responses
//   xplusdelta          (N, M) X + DELTA at which the model is probed (not changed)
//   beta                (NP) the parameters (not changed)
//   epsmach             the machine precision
//   chkrow              the row whose values are examined
//   betanew             (NP) scratch: the perturbed parameters
//   fpred               (N, NQ) the model values at beta; row chkrow is read
//   ifixb               (NP) fixed parameters (they do not move)
//   ifixx, ldifx        passed through to the model routine
//   istop               out: 0, or the nonzero ISTOP that ended the estimate
//   nfev                in/out: + 1 per successful model call
//   eta                 out: max(EPSMACH, largest scaled deviation)
//   neta                out: trunc(max(2, 0.5 - log10(eta))), between 2 and 16
//   scratch1, scratch6  handed to the model as DFDDELTA and DFDBETA
//   scratch2            (N, NQ) receives the model values
//   scratch7            (5, NQ) out: the scaled deviations of the five values
// Failure: a nonzero ISTOP ends the estimate at once with eta = epsmach, neta as it was on
// entry and nfev counting only the calls before.
void detaf(const Fcn& fcn, int n, int m, int np, int nq, const double* xplusdelta,
           const double* beta, double epsmach, int chkrow, double* betanew, const double* fpred,
           const int* ifixb, const int* ifixx, int ldifx, int& istop, int& nfev, double& eta,
           int& neta, double* scratch1, double* scratch2, double* scratch6, double* scratch7);

}  // namespace kalvent
