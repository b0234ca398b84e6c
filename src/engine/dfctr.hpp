// Cholesky factorization of a symmetric (semi)definite matrix.
#pragma once

#include <cmath>

#include "engine/dmprec.hpp"

namespace kalvent {

// A pivot S with S >= -kFctrSemidefTolerance·ε·|A(j,j)| counts as zero in the semidefinite
// case: rounding in the elimination can leave a tiny negative pivot for an exactly singular
// matrix.
inline constexpr double kFctrSemidefTolerance = 10.0;

// dfctr: factors the N by N symmetric matrix whose upper triangle is in a (leading dimension
// lda) in place as A = Rᵀ·R, R upper triangular.
//   semidef  true: a positive semidefinite matrix is accepted (a pivot within -10·ε·|A(j,j)|
//            of zero counts as zero, and its row of R is zero); false: A must be positive
//            definite. A zero pivot whose row to its right is not zero (its square above
//            10·ε·|A(k,k)·A(j,j)|) stops the factorization at column j: the matrix is not
//            semidefinite. A value that is not a number in the upper triangle always stops it.
//   info     out: 0 on success (the upper triangle holds R, the strict lower triangle is
//            zeroed); otherwise the column j at which the factorization stopped (a is then
//            partly overwritten).
void dfctr(bool semidef, double* a, int lda, int n, int& info);

// dfctr_strided: the same factorization of a matrix whose element (i, j) is
// a[(i-1)·inc + (j-1)·lda], so that a block of a three-dimensional array, such as the
// NQ by NQ weight block (i, ·, ·) with inc = LDWE and lda = LDWE·LD2WE, is factored in place.
void dfctr_strided(bool semidef, double* a, int inc, int lda, int n, int& info);

// dfctr_order1: dfctr(false, a, 1, 1, info) for a 1 by 1 matrix, inline for the loops over
// observations: the same tests on the same values, the same result. Returns info: 0 with
// a replaced by √a (a > 0), else 1 with a unchanged.
inline int dfctr_order1(double& a) {
    const double diag = a;
    const double s = diag - 0.0;  // the pivot: A(1,1) less an empty sum of squares
    if (!(diag >= 0.0)) return 1;
    if (!(s >= -kFctrSemidefTolerance * dmprec() * std::abs(diag))) return 1;
    if (!(s > 0.0)) return 1;
    a = std::sqrt(s);
    return 0;
}

}  // namespace kalvent
