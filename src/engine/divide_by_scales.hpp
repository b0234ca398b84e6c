// Division of a matrix by scale values.
#pragma once

namespace kalvent {

// divide_by_scales (classic name: dscale): smat(i, j) = mat(i, j) divided by the scale of its
// position, for the N by M matrix mat. scales(1,1) < 0: one scale |scales(1,1)| (its reciprocal
// formed once and multiplied); ldscales < N: one row of scales shared by all rows (a reciprocal per
// column, formed once); otherwise a true division by scales(i, j). smat may be mat itself. Returns
// at once when N = 0 or M = 0.
void divide_by_scales(int n, int m, const double* scales, int ldscales, const double* mat,
                      int ldmat, double* smat, int ldsmat);

}  // namespace kalvent
