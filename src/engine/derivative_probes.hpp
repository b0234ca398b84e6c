// Model value at the check row with one variable moved: the probes of the derivative check.
#pragma once

#include "engine/call_fcn.hpp"
#include "engine/fit_problem.hpp"

namespace kalvent {

// The variable a probe of the derivative check moves and the value it reads: parameter
// K = index of BETA, or entry (CHKROW, J = index) of X + DELTA when isdelta; the value read is
// f(CHKROW, L). beta and xplusdelta are changed only during a probe and restored after a
// successful one; the model values of every probe go into scratch.f (N by NQ), its
// derivative arrays receive scratch areas (scratch.dfdbeta N·NP·NQ, scratch.dfddelta N·M·NQ).
struct ProbedVariable {
    const FitProblem& problem;
    double* beta;        // (NP)
    double* xplusdelta;  // (N, M)
    ModelOutputs scratch;
    int chkrow;
    int l;         // the response
    int index;     // K for a parameter, J for an entry of X + DELTA
    bool isdelta;  // the variable is X + DELTA(CHKROW, J)
};

// probe_parameter (classic name: dpvb): the model value f(CHKROW, L) with parameter K moved by
// the absolute step s. BETA(K) is saved, s is added to it and the model is called with
// IEVAL = 3 (every observation is evaluated; only one value is used).
//   v       the probed variable (v.isdelta is not read)
//   s       the step added to BETA(K)
//   nfev    in/out: + 1 after a successful call
//   istop   out: 0, or the model's nonzero ISTOP
//   result  out: f(CHKROW, L) after a successful call
// Failure: a nonzero ISTOP returns at once; BETA(K) keeps its moved value, nfev and result
// are not changed.
void probe_parameter(const ProbedVariable& v, double s, int& nfev, int& istop, double& result);

// probe_x_plus_delta (classic name: dpvd): the same with entry (CHKROW, J) of X + DELTA moved
// by s; BETA is passed through and X + DELTA(CHKROW, J) is moved and restored instead.
void probe_x_plus_delta(const ProbedVariable& v, double s, int& nfev, int& istop, double& result);

}  // namespace kalvent
