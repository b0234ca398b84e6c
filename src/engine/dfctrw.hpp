// Factorization of the EPSILON weights and check of the DELTA weights.
#pragma once

namespace kalvent {

// dfctrw: factors every EPSILON weight block of we (LDWE by LD2WE by NQ) into wefact, in the
// same shape as we, so that applying wefact with dwght gives residuals whose squared length
// is the weighted sum of squares; counts the observations with a nonzero EPSILON weight; and,
// for orthogonal fits, checks that the DELTA weights wd (LDWD by LD2WD by M) are positive
// definite. The caller has zeroed wefact.
//   nqnq, mm  scratch arrays NQ by NQ (leading dimension NQ) and M by M (leading dimension M).
//   nnonzw   out: observations with a nonzero EPSILON weight (set even when info is set).
//   info     in: 0; out: 0, 30010 (EPSILON weights not semidefinite or negative), 30020
//            (nnonzw < npunfix), + 1 (at least 30001) when a DELTA weight block is not
//            positive definite or a diagonal DELTA weight is not positive.
void dfctrw(int n, int m, int nq, int npunfix, bool orthofit, const double* we, int ldwe,
            int ld2we, const double* wd, int ldwd, int ld2wd, double* nqnq, double* mm,
            double* wefact, int& nnonzw, int& info);

}  // namespace kalvent
