// Finite-difference Jacobians, forward or central.
#pragma once

#include "engine/fit_problem.hpp"
#include "engine/work_areas.hpp"

namespace kalvent {

// The difference quotient of a finite-difference Jacobian.
enum class DifferenceScheme { forward, central };

// How a difference Jacobian is formed besides the problem's own steps: the quotient, the fit
// kind (orthogonal fits also difference X + DELTA), the leading dimension of the DELTA scales
// (1 or N) and the reliable digits of the model values, from which the default steps follow.
struct DifferenceSettings {
    DifferenceScheme scheme;
    bool orthofit;
    int ldscaledelta;
    int neta;
};

// difference_jacobian (classic names: djacfd for forward, djaccd for central differences):
// the unweighted Jacobians of the model values by finite differences.
//
// Forward differences (DifferenceScheme::forward),
//   JACBETA(i,k,l) = (f(i,l) at BETA(k) + s_k - FPREDSAVE(i,l)) / s_k,
//   JACDELTA(i,j,l) = (f(i,l) at X+DELTA(·,j) + s_·j - FPREDSAVE(i,l)) / s_ij,
// with the steps s of difference_step (dhstep.hpp) for the relative step
// h = dhstep(0, neta, ...) and the typical size of each variable: one model call per free
// parameter and per evaluated DELTA column.
//
// Central differences (DifferenceScheme::central),
//   JACBETA(i,k,l) = (f(i,l) at BETA(k) + s_k - f(i,l) at BETA(k) - s_k) / (s_k + s_k),
// and the same for every column of X+DELTA, with the steps s for h = dhstep(1, neta, ...):
// two model calls per free parameter and per evaluated DELTA column, the + side first;
// FPREDSAVE is not read (it may be null).
//
// Both schemes share everything else. Parameters are perturbed
// one at a time (one model call each, IEVAL = 1); a column of X+DELTA is perturbed in all
// rows at once (one call per column), which relies on the values of observation i
// depending only on row i of X+DELTA.
//   p                   the model routine (called through call_fcn), the sizes, X, the fixed
//                       parameters (a fixed one gets a zero column and no call), the fixed
//                       DELTA entries (a column with no free entry gets zeros and no call;
//                       the fixed rows of a mixed column get zeros) and the relative steps
//                       STPB (NP) and STPD (LDSTPD by M; a first entry <= 0: default)
//   d                   the scheme, the fit kind (orthofit false: least squares, no DELTA
//                       columns), LDSCALEDELTA (1 or N) and the reliable digits NETA of the
//                       model values (sign ignored)
//   wa                  the areas read and written:
//     delta             (N, M) the current DELTA
//     xplusdelta        (N, M) in/out: X + DELTA; each evaluated column is perturbed for its
//                       call and reset to X + DELTA afterwards
//     scalebeta         (NP) scales of the parameters (1/scale: typical size of a zero)
//     scaledelta        (LDSCALEDELTA, M) scales of DELTA
//     fpredsave         (N, NQ) the model values at beta and xplusdelta (forward only)
//     stepdelta         (N) out: the steps of the last DELTA column
//     scratch1, scratch6  (N·M·NQ), (N·NP·NQ) handed to the model as DFDDELTA and DFDBETA
//     scratch2          (N, NQ) receives the model values of every call
//     scratch3          (NP) out: the step of each free parameter
//     jacbeta           (N, NP, NQ) out
//     jacdelta          (N, M, NQ) out (orthogonal fits)
//   beta                (NP) in/out: the current parameters; each free one is perturbed
//                       for its call and restored afterwards
//   nfev                in/out: + 1 per successful model call
//   istop               out: 0, or the nonzero ISTOP of the call that stopped the
//                       evaluation; the routine then returns at once, leaving the perturbed
//                       parameter or column of X+DELTA (v + s or v - s) as the model saw it
void difference_jacobian(const FitProblem& p, const DifferenceSettings& d, const WorkAreas& wa,
                         double* beta, int& nfev, int& istop);

}  // namespace kalvent
