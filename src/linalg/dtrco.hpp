// Condition estimate of a triangular matrix.
#pragma once

namespace kalvent {

// dtrco: estimates the reciprocal condition number of the triangular matrix T of order nord
// (leading dimension ldtri) in the 1-norm.
//   rcond    out: estimate of 1 / (‖T‖₁·‖T⁻¹‖₁), between 0 and 1; 0 when T is zero.
//   zwork    (NORD) scratch; on return an approximate null vector of T with 1-norm 1.
//   trijob   0: T lower triangular; any other value: upper triangular.
// Never fails; a zero diagonal element drives rcond towards 0, and nord < 1 gives 0. Only
// the named triangle is read.
void dtrco(const double* tri, int ldtri, int nord, double& rcond, double* zwork, int trijob);

}  // namespace kalvent
