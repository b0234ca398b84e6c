// Jacobian evaluation of one iteration: differences or user derivatives, weighted and packed.
#pragma once

#include "engine/info_codes.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// evaluate_jacobians (classic name: devjac): evaluates the Jacobians of the model values at the
// current point and leaves them in the form the step computation wants.
//   1. BETA takes the packed free parameters BETACUR (fixed entries keep their values);
//      XPLUSDELTA = X + DELTA.
//   2. The derivatives: with userderiv one model call (IEVAL = 110 in orthogonal fits, 10
//      in least-squares fits) writes DFDBETA into jacbeta and DFDDELTA into jacdelta, the
//      fixed DELTA entries of every response slice are then zeroed (difix), and njev grows
//      by 1; otherwise difference_jacobian by central (centraldiff) or forward differences, which
//      counts their calls in nfev.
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
//   fcn, userderiv, centraldiff, n, m, np, nq
//   betacur             (NPUNFIX) the free parameters, packed
//   beta                (NP) out: the full parameters (temporarily perturbed by differences)
//   stpb, ifixb, ifixx, ldifx, x, ldx, delta, xplusdelta, stpd, ldstpd, scalebeta,
//   scaledelta, ldscaledelta, neta, fpredsave (forward differences only), stepdelta,
//   scratch1, scratch2, scratch3, scratch6    as for difference_jacobian
//   jacbeta             (N, NP, NQ) out: weighted, packed
//   orthofit            JOB flag
//   jacdelta            (N, M, NQ) out: weighted (orthogonal fits)
//   wefact, ldwe, ld2we the factored EPSILON weights (dfctrw)
//   njev, nfev          in/out: counts of derivative calls and of difference calls
//   istop               out: 0 or the model's nonzero ISTOP
//   info                out: 50300 in the case of step 4, otherwise not touched
void evaluate_jacobians(const Fcn& fcn, bool userderiv, bool centraldiff, int n, int m, int np,
                        int nq, const double* betacur, double* beta, const double* stpb,
                        const int* ifixb, const int* ifixx, int ldifx, const double* x, int ldx,
                        const double* delta, double* xplusdelta, const double* stpd, int ldstpd,
                        const double* scalebeta, const double* scaledelta, int ldscaledelta,
                        int neta, const double* fpredsave, double* stepdelta, double* scratch1,
                        double* scratch2, double* scratch3, double* scratch6, double* jacbeta,
                        bool orthofit, double* jacdelta, const double* wefact, int ldwe, int ld2we,
                        int& njev, int& nfev, int& istop, int& info);

// supplied_derivatives: the model call for the supplied derivatives at BETA and X+DELTA,
// with IEVAL = 110 in orthogonal fits and 10 in least-squares fits: DFDBETA goes into
// jacbeta, DFDDELTA into jacdelta and the model values into f. njev grows by 1 after a
// successful call; istop is the model's.
void supplied_derivatives(const Fcn& fcn, int n, int m, int np, int nq, const double* beta,
                          const double* xplusdelta, const int* ifixb, const int* ifixx, int ldifx,
                          bool orthofit, double* f, double* jacbeta, double* jacdelta, int& njev,
                          int& istop);

// The INFO of a least-squares fit whose model routine wrote derivatives with respect to DELTA.
using info_code::kDeltaDerivativesInOls;

// delta_written: in a least-squares fit DELTA (N by M) is held at zero and is the storage the
// model routine receives as DFDDELTA; true when some element is no longer zero, i.e. the
// model routine wrote derivatives with respect to DELTA (INFO 50300).
bool delta_written(int n, int m, const double* delta);

// mask_fixed_delta_derivatives: zeroes, in every response slice of the supplied DELTA
// derivatives jacdelta (N by M by NQ), the entries of DELTA held at zero by IFIXX (difix).
void mask_fixed_delta_derivatives(int n, int m, int nq, const int* ifixx, int ldifx,
                                  double* jacdelta);

// weight_jacobians: the last step of evaluate_jacobians. Every free parameter's N by NQ slice of
// jacbeta is multiplied by the factored EPSILON weights (apply_weights with wefact) and stored as
// slice k2 = 1..NPUNFIX, in order; in orthogonal fits every slice jacdelta(·, j, ·) is weighted in
// place.
void weight_jacobians(int n, int m, int np, int nq, const int* ifixb, double* jacbeta,
                      bool orthofit, double* jacdelta, const double* wefact, int ldwe, int ld2we);

}  // namespace kalvent
