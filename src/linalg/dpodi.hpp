// Determinant and inverse of a matrix from its Cholesky factor.
#pragma once

namespace kalvent {

// dpodi: from the upper triangular R with A = Rᵀ·R (order nord, leading dimension ldchol):
//   detpair  (2) out when the tens digit of invjob is nonzero: det(A) = detpair(1)·10^detpair(2)
//            with 1 <= detpair(1) < 10 or detpair(1) = 0 (a zero diagonal element; detpair(2)
//            then holds the exponent gathered before it). Formed without overflow or
//            underflow for any finite diagonal, however far det(A) lies outside the range of
//            a double; an infinite or NaN diagonal element shows in detpair(1).
//   chol     out when the units digit of invjob is nonzero: the upper triangle holds the
//            upper triangle of A⁻¹. The strict lower triangle is never read or written.
// invjob: 11 both, 01 inverse only, 10 determinant only. The diagonal of R must be nonzero
// when the inverse is asked for.
void dpodi(double* chol, int ldchol, int nord, double* detpair, int invjob);

}  // namespace kalvent
