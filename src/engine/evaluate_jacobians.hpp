// Jacobian evaluation of one iteration: differences or user derivatives, weighted and packed.
#pragma once

#include "engine/call_fcn.hpp"
#include "engine/difference_jacobian.hpp"
#include "engine/fit_problem.hpp"
#include "engine/info_codes.hpp"
#include "engine/job.hpp"
#include "engine/work_areas.hpp"

namespace kalvent {

// How the Jacobians of one evaluation are obtained: from the model routine (userderiv) or by
// differences with the given settings (the fit kind is read from them in both cases).
struct JacobianSettings {
    bool userderiv;
    DifferenceSettings differences;
};

// The settings of the Jacobians for the JOB flags of a fit, the leading dimension of its DELTA
// scales and the reliable digits of its model values.
inline JacobianSettings jacobian_settings(const JobFlags& jf, int ldscaledelta, int neta) {
    return JacobianSettings{.userderiv = jf.userDeriv,
                            .differences = {.scheme = jf.centralDiff ? DifferenceScheme::central
                                                                     : DifferenceScheme::forward,
                                            .orthofit = jf.orthoFit,
                                            .ldscaledelta = ldscaledelta,
                                            .neta = neta}};
}

// evaluate_jacobians (classic name: devjac): evaluates the Jacobians of the model values at the
// current point and leaves them in the form the step computation wants.
//   1. BETA takes the packed free parameters BETACUR (fixed entries keep their values);
//      XPLUSDELTA = X + DELTA.
//   2. The derivatives: with userderiv one model call (IEVAL = 110 in orthogonal fits, 10
//      in least-squares fits) writes DFDBETA into jacbeta and DFDDELTA into jacdelta (the
//      model values into scratch2), the
//      fixed DELTA entries of every response slice are then zeroed (zero_fixed_entries), and njev
//      grows by 1; otherwise difference_jacobian by central (centraldiff) or forward differences,
//      which counts their calls in nfev.
//   3. A nonzero istop from the model ends the evaluation at once, unweighted (the caller
//      stops the fit).
//   4. Least-squares fits: jacdelta is the start of WORK, where DELTA is held at zero; a
//      nonzero DELTA element after the evaluation means the model routine wrote
//      derivatives with respect to DELTA: info = 50300, returned unweighted.
//   5. Every free parameter's N by NQ slice of jacbeta is multiplied by the factored
//      EPSILON weights (apply_weights with wefact) and stored as slice k2 = 1..NPUNFIX, in order;
//      slices behind NPUNFIX keep their unweighted values. In orthogonal fits every slice
//      jacdelta(·, j, ·) is weighted in place.
// Arguments (shapes as in difference_jacobian):
//   p                   the model routine, the sizes, X, the weight shape (LDWE, LD2WE of
//                       wefact), the fixing flags and the relative steps
//   how                 supplied derivatives (userderiv) or differences, and the settings
//                       of the differences (their scheme, the fit kind, LDSCALEDELTA, NETA)
//   wa                  the areas: betacur (NPUNFIX, the free parameters, packed), delta,
//                       xplusdelta, scalebeta, scaledelta, fpredsave (forward differences
//                       only), stepdelta, scratch1, scratch2, scratch3, scratch6 as for
//                       difference_jacobian; jacbeta (N, NP, NQ) out: weighted, packed;
//                       jacdelta (N, M, NQ) out: weighted (orthogonal fits); wefact, the
//                       factored EPSILON weights (factor_weights)
//   beta                (NP) out: the full parameters (temporarily perturbed by differences)
//   njev, nfev          in/out: counts of derivative calls and of difference calls
//   istop               out: 0 or the model's nonzero ISTOP
//   info                out: 50300 in the case of step 4, otherwise not touched
void evaluate_jacobians(const FitProblem& p, const JacobianSettings& how, const WorkAreas& wa,
                        double* beta, int& njev, int& nfev, int& istop, int& info);

// supplied_derivatives: the model call for the supplied derivatives at the point `at`, with
// IEVAL = 110 in orthogonal fits and 10 in least-squares fits, into out (DFDBETA, DFDDELTA
// and the model values). njev grows by 1 after a successful call; istop is the model's.
void supplied_derivatives(const FitProblem& p, bool orthofit, const ModelPoint& at,
                          const ModelOutputs& out, int& njev, int& istop);

// The INFO of a least-squares fit whose model routine wrote derivatives with respect to DELTA.
using info_code::kDeltaDerivativesInOls;

// delta_written: in a least-squares fit DELTA (N by M) is held at zero and is the storage the
// model routine receives as DFDDELTA; true when some element is no longer zero, i.e. the
// model routine wrote derivatives with respect to DELTA (INFO 50300).
bool delta_written(int n, int m, const double* delta);

// mask_fixed_delta_derivatives: zeroes, in every response slice of the supplied DELTA
// derivatives jacdelta (N by M by NQ), the entries of DELTA held at zero by the IFIXX of p
// (zero_fixed_entries).
void mask_fixed_delta_derivatives(const FitProblem& p, double* jacdelta);

// weight_jacobians: the last step of evaluate_jacobians. Every free parameter's N by NQ slice of
// wa.jacbeta is multiplied by the factored EPSILON weights wa.wefact (apply_weights, in the
// weight shape of p) and stored as slice k2 = 1..NPUNFIX, in order; in orthogonal fits every
// slice wa.jacdelta(·, j, ·) is weighted in place.
void weight_jacobians(const FitProblem& p, bool orthofit, const WorkAreas& wa);

}  // namespace kalvent
