// Application of a weight or scale array, row by row.
#pragma once

#include <cmath>

namespace kalvent {

// A weight or scale array with its leading dimensions (LD, LD2), in one of the weight shapes:
// w(1,1,1) < 0 scalar |w(1,1,1)|; otherwise shared by all rows (ld < N) or one per row,
// diagonal (ld2 < M) or full M by M.
struct WeightArray {
    const double* w;
    int ld, ld2;
};

// apply_weights (classic name: dwght): sets row i of the N by M matrix wmat to the weight matrix of
// row i of wgt applied to row i of mat, for i = 1..N. Rows are processed in order and within a
// row the results j = 1..M in increasing order, so wmat may be mat itself when the weight is
// scalar, diagonal or upper triangular. Returns at once when N = 0 or M = 0.
void apply_weights(int n, int m, const WeightArray& wgt, const double* mat, int ldmat, double* wmat,
                   int ldwmat);

// weight_one_column: the element WMAT(i, 1) that apply_weights forms for M = 1 from a = MAT(i, 1),
// inline for loops over observations (apply_weights's one-column loops form the same values):
// w·a with w the weight of row i (|WGT(1,1,1)| for a scalar weight); for a full 1 by 1 block
// (LD2WGT >= 1) the one-term sum 0 + w·a, skipped (0) when w = 0.
inline double weight_one_column(int n, const double* wgt, int ldwgt, int ld2wgt, int i, double a) {
    if (wgt[0] < 0.0) return std::abs(wgt[0]) * a;
    const double w = wgt[ldwgt < n ? 0 : i - 1];
    if (ld2wgt < 1) return w * a;  // diagonal: LD2WGT < M
    return (w != 0.0) ? 0.0 + w * a : 0.0;
}

}  // namespace kalvent
