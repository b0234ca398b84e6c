// Factorization of the EPSILON weights and check of the DELTA weights.
#pragma once

#include "engine/fit_problem.hpp"

namespace kalvent {

// factor_weights (classic name: dfctrw): factors every EPSILON weight block of the weights WE
// of p (LDWE by LD2WE by NQ) into wefact, in the same shape as WE, so that applying wefact
// with apply_weights gives residuals whose squared length is the weighted sum of squares;
// counts the observations with a nonzero EPSILON weight; and, for orthogonal fits, checks
// that the DELTA weights WD of p (LDWD by LD2WD by M) are positive definite. The caller has
// zeroed wefact. A full weight block is copied into its place in wefact and factored there,
// so no NQ by NQ scratch is needed.
//   p        the sizes and the weights
//   npunfix  the number of free parameters
//   orthofit the DELTA weights are checked (orthogonal fits)
//   mm       scratch array M by M (leading dimension M) for the check of the DELTA weights.
//   wefact   out: the factored EPSILON weights
//   nnonzw   out: observations with a nonzero EPSILON weight (set even when info is set).
//   info     in: 0; out: 0, 30010 (EPSILON weights not semidefinite or negative), 30020
//            (nnonzw < npunfix), + 1 (at least 30001) when a DELTA weight block is not
//            positive definite or a diagonal DELTA weight is not positive.
void factor_weights(const FitProblem& p, int npunfix, bool orthofit, double* mm, double* wefact,
                    int& nnonzw, int& info);

}  // namespace kalvent
