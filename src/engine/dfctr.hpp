// Cholesky factorization of a symmetric (semi)definite matrix.
#pragma once

namespace kalvent {

// dfctr: factors the N by N symmetric matrix whose upper triangle is in a (leading dimension
// lda) in place as A = Rᵀ·R, R upper triangular.
//   semidef  true: a positive semidefinite matrix is accepted (a pivot within -10·ε·|A(j,j)|
//            of zero counts as zero); false: A must be positive definite.
//   info     out: 0 on success (the upper triangle holds R, the strict lower triangle is
//            zeroed); otherwise the column j at which the factorization stopped (a is then
//            partly overwritten).
void dfctr(bool semidef, double* a, int lda, int n, int& info);

// dfctr_strided: the same factorization of a matrix whose element (i, j) is
// a[(i-1)·inc + (j-1)·lda], so that a block of a three-dimensional array, such as the
// NQ by NQ weight block (i, ·, ·) with inc = LDWE and lda = LDWE·LD2WE, is factored in place.
void dfctr_strided(bool semidef, double* a, int inc, int lda, int n, int& info);

}  // namespace kalvent
