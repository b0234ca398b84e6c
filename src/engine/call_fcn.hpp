// The one place where the engine calls the caller's model routine.
#pragma once

#include "kalvent/odr.hpp"

namespace kalvent {

// Calls fcn with the leading dimensions the engine always passes (LDROW = N, LDCOLM = M,
// LDCOLNP = NP). ISTOP is set to 0 before the call. An exception thrown by the model routine
// is caught here and reported as ISTOP = -1 (a stop), and so is an empty fcn: nothing ever
// propagates out of the engine.
void call_fcn(const Fcn& fcn, int n, int m, int np, int nq, const double* beta,
              const double* xplusdelta, const int* ifixb, const int* ifixx, int ldifx, int ieval,
              double* f, double* dfdbeta, double* dfddelta, int& istop);

}  // namespace kalvent
