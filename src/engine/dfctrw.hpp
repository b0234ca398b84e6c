// Factorization of the EPSILON weights and check of the DELTA weights.
#pragma once

namespace kalvent {

// dfctrw: factors every EPSILON weight block of we (LDWE by LD2WE by NQ) into wefact, in the
// same shape as we, so that applying wefact with apply_weights gives residuals whose squared length
// is the weighted sum of squares; counts the observations with a nonzero EPSILON weight; and,
// for orthogonal fits, checks that the DELTA weights wd (LDWD by LD2WD by M) are positive
// definite. The caller has zeroed wefact. A full weight block is copied into its place in
// wefact and factored there, so no NQ by NQ scratch is needed.
//   mm       scratch array M by M (leading dimension M) for the check of the DELTA weights.
//   nnonzw   out: observations with a nonzero EPSILON weight (set even when info is set).
//   info     in: 0; out: 0, 30010 (EPSILON weights not semidefinite or negative), 30020
//            (nnonzw < npunfix), + 1 (at least 30001) when a DELTA weight block is not
//            positive definite or a diagonal DELTA weight is not positive.
void dfctrw(int n, int m, int nq, int npunfix, bool orthofit, const double* we, int ldwe, int ld2we,
            const double* wd, int ldwd, int ld2wd, double* mm, double* wefact, int& nnonzw,
            int& info);

}  // namespace kalvent
