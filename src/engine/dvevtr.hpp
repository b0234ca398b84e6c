// The response coupling V·E⁻¹·Vᵀ of one observation in the trial step.
#pragma once

namespace kalvent {

// dvevtr: for observation iobs, with V the NQ by M matrix jacdelta(iobs, j, l) and E = R_Eᵀ·R_E
// given by its upper triangular factor R_E in emat:
//   jacdelta  (LDJACDELTA by LD2JACDELTA by NQ) in: the weighted DELTA Jacobian.
//   emat      (M by M, leading dimension ldemat) in: R_E.
//   scratch1  (LDSCRATCH1 by LD2SCRATCH1 by M) out: scratch1(iobs, l, ·) = row l of V·R_E⁻¹,
//             for l = 1..NQ; other observations' elements are left alone.
//   nqnqwork  (NQ by NQ, leading dimension ldnqnqwork) out: the symmetric V·E⁻¹·Vᵀ, both
//             triangles.
//   scratch5  (M) scratch.
// Returns at once, writing nothing, when NQ = 0 or M = 0.
void dvevtr(int m, int nq, int iobs, const double* jacdelta, int ldjacdelta, int ld2jacdelta,
            const double* emat, int ldemat, double* scratch1, int ldscratch1, int ld2scratch1,
            double* nqnqwork, int ldnqnqwork, double* scratch5);

}  // namespace kalvent
