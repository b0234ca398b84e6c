// Check of the user-supplied derivatives at the check row, before a fresh fit.
#pragma once

#include "engine/fit_problem.hpp"
#include "engine/work_areas.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {

// Where and how precisely a derivative check looks.
struct CheckSettings {
    int chkrow;        // the row at which the derivatives are checked
    bool orthofit;     // also the derivatives with respect to X + DELTA
    double eta;        // relative noise of the model values
    int neta;          // their reliable digits (sign ignored)
    double epsmach;    // the machine precision
    int ldscaledelta;  // leading dimension of SCALEDELTA, 1 or N
};

// What a derivative check reports besides its codes: the digits of agreement it required,
// the model's ISTOP that ended it (0: none) and INFO (50300 when a least-squares model wrote
// DELTA derivatives; otherwise as the caller set it).
struct CheckOutcome {
    int chkdigits = 0;
    int istop = 0;
    int info = 0;
};

// check_derivatives (classic name: djck): compares every derivative the model routine supplies for
// observation CHKROW with finite-difference estimates (check_one_derivative), response by response:
// for response L all parameters K = 1..NP, then (orthogonal fits) the entries (CHKROW, J), J
// = 1..M, of X + DELTA.
//   1. CHKTOL = ETA^0.25, the relative agreement required; out.chkdigits = the digits of
//      agreement it stands for, trunc(max(1, 0.5 − log10(CHKTOL))).
//   2. One model call with IEVAL = 110 (orthogonal fits) or 10 writes the derivatives at
//      BETA and X + DELTA into jacbeta and jacdelta; njev grows by 1. In a least-squares
//      fit jacdelta is the DELTA area, held at zero: a nonzero element of delta afterwards
//      means the model wrote derivatives with respect to DELTA, and the check stops with
//      out.info = 50300 (the summaries stay as they were).
//   3. A fixed parameter (IFIXB(1) >= 0 and IFIXB(K) = 0) gets code −1 and no call; column
//      J of X + DELTA is skipped (code −1) only when IFIXX(1,1) >= 0, LDIFX = 1 and
//      IFIXX(1,J) = 0: with per-observation flags every column is checked. Every other
//      derivative gets its code in chkmsgbeta / chkmsgdelta and its relative difference in
//      chkdiff.
//   4. The summaries of the two kinds go into the first cells: 0 all verified, 1 some
//      questionable, 2 some wrong (in a least-squares fit the DELTA summary is 0).
// Arguments:
//   p                   the model routine (called through call_fcn), the sizes, the fixed
//                       parameters and DELTA entries and the relative steps STPB, STPD (dhstep)
//   c                   the check row, the fit kind (orthofit: also the derivatives with
//                       respect to X + DELTA), ETA and NETA (relative noise and reliable digits
//                       of the model values; the sign of NETA, negative when estimated, is
//                       ignored), the machine precision and LDSCALEDELTA (1 or N)
//   wa                  the areas read and written:
//     xplusdelta        (N, M) in/out: X + DELTA, moved during each probe and restored
//                       after a successful one
//     scalebeta         (NP) scales of the parameters; 1/scale is the typical size of a zero
//     scaledelta        (LDSCALEDELTA, M) scales of DELTA
//     fpred             (N, NQ) the model values at beta and xplusdelta
//     jacbeta           (N, NP, NQ) out: the supplied DFDBETA, unweighted, every column
//     jacdelta          (N, M, NQ) out: the supplied DFDDELTA, unweighted, nothing masked
//                       (least squares: the DELTA area)
//     chkmsgbeta        (NQ·NP + 1) out: summary in cell 1, the code of response L and
//                       parameter K in cell 1 + L + (K − 1)·NQ
//     chkmsgdelta       (NQ·M + 1) out: the same for DELTA(CHKROW, J); the codes are
//                       written only in orthogonal fits
//     chkdiff           (NQ, NP + M) out: relative differences, CHKDIFF(L, K) and
//                       CHKDIFF(L, NP + J); entries of unchecked variables are not written
//     scratch1, scratch6  (N·M·NQ), (N·NP·NQ) handed to the probes as DFDDELTA and DFDBETA
//     scratch2          (N, NQ) receives the model values of every call
//     delta             (N, M) the DELTA area (read in least-squares fits)
//   beta                (NP) in/out: the starting parameters, moved during each probe and
//                       restored after a successful one
//   nfev, njev          in/out: + 1 per successful probe; + 1 for the derivative call
//   out                 out: chkdigits, the digits of agreement required; istop, 0 or the
//                       model's nonzero ISTOP that ended the check; info, 50300 in the case of
//                       step 2, otherwise not touched
// Failure: a nonzero ISTOP from the derivative call returns at once with no code and no
// summary written; from a probe, both summary cells become −1, the codes already stored
// stay and the variable of that probe keeps its moved value.
void check_derivatives(const FitProblem& p, const CheckSettings& c, const WorkAreas& wa,
                       double* beta, int& nfev, int& njev, CheckOutcome& out);

// use_checked_derivatives: brings the derivatives a check has just obtained at the current
// point (wa.jacbeta and wa.jacdelta as check_derivatives leaves them) into the form in which
// evaluate_jacobians leaves supplied derivatives, so that the first iteration after the check
// makes no derivative call: BETA takes the packed free parameters wa.betacur, wa.xplusdelta
// = X + DELTA, the fixed DELTA entries of every response slice are zeroed (zero_fixed_entries), and
// every free parameter's slice of jacbeta and (orthogonal fits) every slice of jacdelta is weighted
// with the factored EPSILON weights wa.wefact, the parameter slices packed in order. The
// result equals what evaluate_jacobians computes from the same supplied derivatives.
void use_checked_derivatives(const FitProblem& p, bool orthofit, const WorkAreas& wa, double* beta);

}  // namespace kalvent
