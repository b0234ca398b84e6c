// One trial step of the trust-region iteration, with DELTA eliminated per observation.
#pragma once

#include "engine/info_codes.hpp"

namespace kalvent {

// The linearised problem of the current point that a step solves (all arrays column-major,
// pointers to element (1,1)):
//   n, m, np, nq, npunfix  sizes; npunfix = number of unfixed parameters.
//   epsilon   (N by NQ) weighted residuals r.
//   jacbeta   (N by NP by NQ) weighted BETA Jacobian, unfixed columns packed first.
//   jacdelta  (N by M by NQ) weighted DELTA Jacobian (orthogonal fits only).
//   wd, ldwd, ld2wd  DELTA weights in their weight shape (orthogonal fits only).
//   ifixx, ldifx  DELTA entries held at zero (IFIXX(1,1) < 0: none). With full DELTA weight
//             blocks a held entry is taken out of its observation's coupling (its row and
//             column of E_i reduced to the diagonal, its element of W_i·d_i set to zero), so
//             that its step is exactly zero; other weight shapes need nothing.
//   scalebetapk (NPUNFIX) scales of the unfixed parameters; scalebetapk(1) ≤ 0 means
//             |scalebetapk(1)| for every parameter.
//   scaledelta, ldscaledelta  DELTA scales (orthogonal fits only); scaledelta(1,1) ≤ 0 means
//             |scaledelta(1,1)| everywhere, ldscaledelta < N one shared row.
//   delta     (N by M) current DELTA (orthogonal fits only).
//   orthofit  orthogonal distance fit (true) or ordinary least squares.
// With orthofit false jacdelta, wd, scaledelta and delta are not referenced.
struct StepSystem {
    int n, m, np, nq, npunfix;
    const double* epsilon;
    const double* jacbeta;
    const double* jacdelta;
    const double* wd;
    int ldwd, ld2wd;
    const int* ifixx;
    int ldifx;
    const double* scalebetapk;
    const double* scaledelta;
    int ldscaledelta;
    const double* delta;
    bool orthofit;
};

// The areas a step writes:
//   scratch6  (N·NQ by NP) out: the transformed, scaled BETA Jacobian (row i + (l−1)·N for
//             observation i, response l), then its QR factorization; R in its leading
//             NKEEP by NKEEP upper triangle.
//   nqnqwork  (NQ by NQ) scratch: Ω_i and its factor (orthogonal fits only).
//   nullvecbeta (NP) out: the approximate null vector of the last condition estimate.
//   qrauxbeta (NP) scratch: QR auxiliary output, then cosines of the column exchanges.
//   qrpivot   (NP) in/out: with α = 0 out, the parameter in each pivot position (kept ones
//             first, dropped ones last; entries NPUNFIX+1..NP are 0); with α > 0 in.
//   stepbeta  (NPUNFIX) out: s.
//   stepdelta (N by M) out: t (orthogonal fits only).
//   scratch1  (N by NQ by M) scratch: Ω_i⁻¹·V_i (orthogonal fits only).
//   scratch2  (N·NQ) scratch: transformed right-hand side.
//   scratch3  (NP) scratch.
//   scratch4  (M by M) scratch: E_i and its factor (orthogonal fits only).
//   scratch5  (M) scratch (orthogonal fits only).
//   residvec, nresid  (NRESID ≥ NPUNFIX + N·M, or NPUNFIX for least squares) out: the
//             scaled step (D·s, then T·t column by column). May share storage with scratch1,
//             which is no longer needed when it is written.
// With orthofit false stepdelta, nqnqwork, scratch1, scratch4 and scratch5 are not referenced.
struct StepWork {
    double* scratch6;
    double* nqnqwork;
    double* nullvecbeta;
    double* qrauxbeta;
    int* qrpivot;
    double* stepbeta;
    double* stepdelta;
    double* scratch1;
    double* scratch2;
    double* scratch3;
    double* scratch4;
    double* scratch5;
    double* residvec;
    int nresid;
};

// The length and rank decision of a step:
//   stepnorm  out: ‖(D·s, T·t)‖ (untouched with factonly).
//   irank     with α = 0 out: the rank deficiency NPUNFIX − NKEEP; with α > 0 in.
//   rcond     with α = 0 out: the last condition estimate made.
//   stepinfo  out: set to 60000 when E_i or Ω_i is not positive definite, the QR transform
//             fails or the triangle of the BETA step has a zero diagonal; the other outputs
//             are then partly written and must not be used. Not touched otherwise: the
//             caller sets it to 0 beforehand.
struct StepResult {
    double stepnorm = 0.0;
    int irank = 0;
    double rcond = 0.0;
    int stepinfo = 0;
};

// trial_step (classic name: dodstp): for the Levenberg-Marquardt parameter α = lmpar ≥ 0 computes
// the step s of the unfixed parameters and, for an orthogonal distance fit, the step t of DELTA
// that minimise
//
//   Σᵢ ‖r_i + J_i·s + V_i·t_i‖² + Σᵢ (d_i + t_i)ᵀ·W_i·(d_i + t_i) + α·(‖D·s‖² + Σᵢ ‖T_i·t_i‖²),
//
// with, for observation i: r_i = epsilon(i, ·), J_i = jacbeta(i, k, ·) for k = 1..NPUNFIX,
// V_i = jacdelta(i, ·, ·), W_i its DELTA weight, d_i = delta(i, ·), D = diag(scalebetapk) and
// T_i = diag of its DELTA scales. For least squares (orthofit false) t, W, T and V are
// absent. DELTA is eliminated observation by observation: with E_i = W_i + α·T_i² and
// Ω_i = I + V_i·E_i⁻¹·V_iᵀ only M by M and NQ by NQ matrices are factored per observation,
// and one (N·NQ) by NKEEP least-squares problem is solved for s. The full Jacobian is
// never formed; the cost is O(N·(NQ·NPUNFIX² + M³ + NQ³)) and nothing is allocated.
//
// With α = 0 the columns are pivoted and the numerical rank is decided: columns are dropped,
// last pivot first, while the condition estimate of the kept triangle is not above
// ranktol; a dropped parameter gets a zero step. A call with α > 0 must follow an α = 0
// call on the same Jacobians: it keeps the NPUNFIX − IRANK columns chosen then.
//
// Arguments: the problem sys and the areas work (above), and
//   lmpar     α.
//   ranktol   rank tolerance; a column set is kept only while RCOND > ranktol.
//   factonly  stop after the factorization and the rank decision; stepbeta and stepnorm
//             are then untouched and, for an orthogonal fit, stepdelta holds W·DELTA.
//   result    the length and rank decision (above).
void trial_step(const StepSystem& sys, const StepWork& work, double lmpar, double ranktol,
                bool factonly, StepResult& result);

// The stop code of a step that cannot be computed: the fit's numerical-instability code.
using info_code::kInstability;

}  // namespace kalvent
