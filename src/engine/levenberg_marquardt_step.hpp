// The Levenberg-Marquardt parameter that fits a step to the trust region.
#pragma once

#include "engine/trial_step.hpp"

namespace kalvent {

// What levenberg_marquardt_step keeps of its Gauss-Newton step for the later trials of the same
// iteration. That step depends only on the Jacobians, the residuals and DELTA of the current point,
// which stay the same until a trial is accepted, so a later trial of the iteration would compute
// the same numbers again. The caller starts each iteration with a fresh (invalid) memo. A memo is
// filled only when the step kept every column (IRANK = 0): the steps with α > 0 then overwrite
// every scratch value the Gauss-Newton step leaves, and the values only it writes (the pivot
// order in QRPIVOT, the null vector NULLVECBETA, RCOND, IRANK) are still those of the same
// computation, so skipping it changes no result. The step is still computed when it is to be
// taken (its vectors are needed), and a trial whose step fails is run again from the start
// without the memo, so that a failure leaves the work areas as it always does.
struct GaussNewtonMemo {
    bool valid = false;
    double stepnorm = 0.0;  // scaled length of the Gauss-Newton step
    double rcond = 0.0;
    int irank = 0;
};

// The state of one search, kept by the caller between the trials of a fit:
//   lmpar    in/out: on entry the parameter of the previous search (0 at the start of a fit),
//            used as the first trial when it lies in (0, α_u], otherwise replaced by
//            0.001·α_u; on return 0 for a Gauss-Newton step, else the parameter of the last
//            trial when the search met its test, or the next value it would have tried.
//   tau      in/out: the radius; a negative tau means no radius yet and is replaced by
//            |tau|·(length of the Gauss-Newton step). Changed only in that case.
//   nlmstep  out: 1 for the Gauss-Newton step, I + 1 when trial I met the test, 12 when the
//            search ended without meeting it (the last step is returned all the same).
//   step     out: the result of the last trial_step call (its stepnorm), with the rank
//            deficiency and condition estimate of the Gauss-Newton call, and stepinfo 0, or
//            60000 passed on from trial_step (step and lmpar then meaningless).
struct LmSearch {
    double lmpar = 0.0;
    double tau = 0.0;
    int nlmstep = 0;
    StepResult step;
};

// levenberg_marquardt_step (classic name: dodlm): turns the trust-region radius tau into a step. It
// first computes the Gauss-Newton step (α = 0, which also decides the rank) with trial_step; when
// its scaled length is at most 1.1·tau it is taken with lmpar = 0. Otherwise it searches for α =
// lmpar > 0 whose scaled step length lies within 10 % of tau, by a safeguarded secant iteration on
// φ(α) = ‖(D·s(α), T·t(α))‖ − tau inside a bracket [α_l, α_u], α_u starting at
// ‖scaled gradient‖ / tau, with at most 10 trials.
//
// Arguments: the problem sys and the areas work of trial_step (same shapes and roles; work's
// stepbeta and stepdelta receive the step of the last trial_step call, its residvec the
// scaled gradient, then the scaled step), and:
//   eta      in: the rank tolerance passed to trial_step.
//   search   in/out: the state of the search (LmSearch).
//   memo     in/out, optional: the Gauss-Newton step of an earlier trial of this iteration
//            (see GaussNewtonMemo); nullptr computes it on every call.
void levenberg_marquardt_step(const StepSystem& sys, const StepWork& work, double eta,
                              LmSearch& search, GaussNewtonMemo* memo = nullptr);

}  // namespace kalvent
