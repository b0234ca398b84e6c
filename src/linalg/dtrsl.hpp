// Solution of a triangular system.
#pragma once

namespace kalvent {

// dtrsl: solves T·x = b or Tᵀ·x = b in place, T triangular of order nord (leading
// dimension ldtri).
//   solvec   (NORD) in: b; out: x. Left unchanged when a zero diagonal element is found.
//   trijob   units digit: 0 lower, nonzero upper triangle; tens digit: 0 T·x = b, nonzero
//            Tᵀ·x = b (00, 01, 10, 11).
//   zerodiag out: 0 on success, else the smallest j with T(j, j) = 0.
// Only the named triangle is read.
void dtrsl(const double* tri, int ldtri, int nord, double* solvec, int trijob, int& zerodiag);

}  // namespace kalvent
