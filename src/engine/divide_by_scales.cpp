// Division of a matrix by scale values.
#include "engine/divide_by_scales.hpp"

#include <cmath>

#include "linalg/view.hpp"

namespace kalvent {

void divide_by_scales(int n, int m, const double* scales, int ldscales, const double* mat,
                      int ldmat, double* smat, int ldsmat) {
    if (n == 0 || m == 0) return;
    const Mat<const double> S(scales, ldscales);
    const Mat<const double> A(mat, ldmat);
    const Mat<double> SA(smat, ldsmat);

    // The first two shapes multiply by a reciprocal formed once; the per-row shape divides.
    // The two differ in the last bit, and the choice is part of the results' definition.
    if (S(1, 1) < 0.0) {
        const double reciprocal = 1.0 / std::abs(S(1, 1));
        for (int j = 1; j <= m; ++j) {
            for (int i = 1; i <= n; ++i) SA(i, j) = A(i, j) * reciprocal;
        }
    } else if (ldscales < n) {
        for (int j = 1; j <= m; ++j) {
            const double reciprocal = 1.0 / S(1, j);
            for (int i = 1; i <= n; ++i) SA(i, j) = A(i, j) * reciprocal;
        }
    } else {
        for (int j = 1; j <= m; ++j) {
            for (int i = 1; i <= n; ++i) SA(i, j) = A(i, j) / S(i, j);
        }
    }
}

}  // namespace kalvent
