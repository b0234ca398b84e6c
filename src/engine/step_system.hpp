// The bundles the step computations of the iteration take: the linearised problem of the
// current point, the work areas a step writes, and what a step decides.
#pragma once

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

// The scales of a step and the sizes they cover: D (SCALEBETAPK, NPUNFIX values) and, in
// an orthogonal fit, T (SCALEDELTA, LDSCALEDELTA by M) for N observations.
struct StepScales {
    int n, m, npunfix;
    const double* scalebetapk;
    const double* scaledelta;
    int ldscaledelta;
    bool orthofit;
};

// The scales of the step problem sys.
inline StepScales step_scales(const StepSystem& sys) {
    return StepScales{
        sys.n, sys.m, sys.npunfix, sys.scalebetapk, sys.scaledelta, sys.ldscaledelta, sys.orthofit};
}

}  // namespace kalvent
