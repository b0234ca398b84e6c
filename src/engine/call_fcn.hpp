// The one place where the engine calls the caller's model routine.
#pragma once

#include "engine/fit_problem.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// The point at which the model is evaluated: the full parameters BETA (NP) and X + DELTA
// (N by M, leading dimension N).
struct ModelPoint {
    const double* beta;
    const double* xplusdelta;
};

// Where one model call leaves its results: the model values F (N by NQ), DFDBETA (N by NP by
// NQ) and DFDDELTA (N by M by NQ), all with leading dimension N. The arrays a call does not
// ask for are scratch areas the model may write.
struct ModelOutputs {
    double* f;
    double* dfdbeta;
    double* dfddelta;
};

// call_fcn: calls the model routine of p at the point `at` with the leading dimensions the
// engine always passes (LDROW = N, LDCOLM = M, LDCOLNP = NP), the fixing flags of p and the
// given IEVAL, into out. ISTOP is set to 0 before the call. An exception thrown by the model
// routine is caught here and reported as ISTOP = -1 (a stop), and so is an empty fcn: nothing
// ever propagates out of the engine.
void call_fcn(const FitProblem& p, const ModelPoint& at, int ieval, const ModelOutputs& out,
              int& istop);

}  // namespace kalvent
