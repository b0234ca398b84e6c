// Householder QR factorization with optional column pivoting.
#pragma once

namespace kalvent {

// dqrdc: factors the NROWS by NCOLS matrix X in qrmat (leading dimension ldqr) as
// X·E = Q·R by Householder reflections, with column pivoting when pivjob != 0.
//   qrmat    in: X; out: R in the upper triangle (rows 1..min(NROWS, NCOLS)), below the
//            diagonal of column l the components 2..NROWS-l+1 of the l-th Householder vector.
//   hhaux    (NCOLS) out: first component of each Householder vector; 0 when column l needed
//            no reflection (H_l = I).
//   colperm  (NCOLS) in/out, referenced only when pivjob != 0. On entry, per column:
//            > 0 initial column (moved to the front, never pivoted), 0 free, < 0 final column
//            (moved to the back, never pivoted). On return colperm(k) is the index, in the
//            matrix passed in, of the column now standing in position k.
//   normref  (NCOLS) scratch: column norms at their last full computation.
//   pivjob   0: no pivoting; any other value: pivoting among the free columns (all of them
//            when every code is 0), the one of largest remaining norm first, the leftmost on
//            ties.
// Q = H_1·...·H_k, k = min(NROWS-1, NCOLS), H_l = I - u·uᵀ/u_1 with
// u = (0, ..., 0, hhaux(l), qrmat(l+1, l), ..., qrmat(NROWS, l)). Never fails: a zero column
// gives hhaux(l) = 0 and a zero diagonal element. Works in place and allocates nothing.
void dqrdc(double* qrmat, int ldqr, int nrows, int ncols, double* hhaux, int* colperm,
           double* normref, int pivjob);

}  // namespace kalvent
