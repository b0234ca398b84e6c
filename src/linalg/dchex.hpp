// Update of a triangular factor after a circular shift of its columns.
#pragma once

namespace kalvent {

// dchex: given the upper triangular R (order ncols, leading dimension ldrfac), computes the
// triangular factor RR = U·R·E after a circular shift E of columns kfirst..llast, by plane
// rotations U, and applies the same rotations to rows kfirst..llast of the nzcol columns of
// zmat (leading dimension ldzmat; not referenced when nzcol < 1).
//   shiftjob 2: left circular shift (column kfirst moves to position llast); any other value:
//            right circular shift (column llast moves to position kfirst).
//   cosines  (llast - kfirst) out: cosines of the rotations.
//   sines    (at least llast) out: sines of the rotations; also scratch during the update.
// Requires 1 <= kfirst < llast <= ncols; with llast <= kfirst nothing is done. Only elements
// on and above the diagonal of rfac are written: what the shift would leave below it is
// kept in sines and rotated away there. Diagonal elements of the result may be negative.
void dchex(double* rfac, int ldrfac, int ncols, int kfirst, int llast, double* zmat, int ldzmat,
           int nzcol, double* cosines, double* sines, int shiftjob);

}  // namespace kalvent
