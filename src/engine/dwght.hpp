// Application of a weight or scale array, row by row.
#pragma once

namespace kalvent {

// dwght: sets row i of the N by M matrix wmat to the weight matrix of row i applied to row i
// of mat, for i = 1..N. The weight array wgt (leading dimensions ldwgt, ld2wgt) has one of the
// weight shapes: wgt(1,1,1) < 0 scalar |wgt(1,1,1)|; otherwise shared (ldwgt < N) or per row,
// diagonal (ld2wgt < M) or full M by M. Rows are processed in order and within a row the
// results j = 1..M in increasing order, so wmat may be mat itself when the weight is scalar,
// diagonal or upper triangular. Returns at once when N = 0 or M = 0.
void dwght(int n, int m, const double* wgt, int ldwgt, int ld2wgt, const double* mat,
           int ldmat, double* wmat, int ldwmat);

}  // namespace kalvent
