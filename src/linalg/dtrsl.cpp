// Solution of a triangular system.
#include "linalg/dtrsl.hpp"

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {

void dtrsl(const double* tri, int ldtri, int nord, double* solvec, int trijob, int& zerodiag) {
    const Mat<const double> t(tri, ldtri);
    const Vec<double> x(solvec);
    const int n = nord;

    // A singular T is refused before the right-hand side is touched.
    for (int j = 1; j <= n; ++j) {
        if (t(j, j) == 0.0) {
            zerodiag = j;
            return;
        }
    }
    zerodiag = 0;
    if (n < 1) return;

    const bool upper = trijob % 10 != 0;
    const bool transposed = (trijob % 100) / 10 != 0;

    if (!upper && !transposed) {
        // T·x = b, forward by columns.
        x(1) /= t(1, 1);
        for (int j = 2; j <= n; ++j) {
            blas::axpy(n - j + 1, -x(j - 1), t.ptr(j, j - 1), 1, x.ptr(j), 1);
            x(j) /= t(j, j);
        }
    } else if (upper && !transposed) {
        // T·x = b, backward by columns.
        x(n) /= t(n, n);
        for (int j = n - 1; j >= 1; --j) {
            blas::axpy(j, -x(j + 1), t.col(j + 1), 1, x.ptr(), 1);
            x(j) /= t(j, j);
        }
    } else if (!upper && transposed) {
        // Tᵀ·x = b, backward by inner products with the columns of T.
        x(n) /= t(n, n);
        for (int j = n - 1; j >= 1; --j) {
            x(j) = (x(j) - blas::dot(n - j, t.ptr(j + 1, j), 1, x.ptr(j + 1), 1)) / t(j, j);
        }
    } else {
        // Tᵀ·x = b, forward by inner products with the columns of T.
        x(1) /= t(1, 1);
        for (int j = 2; j <= n; ++j) {
            x(j) = (x(j) - blas::dot(j - 1, t.col(j), 1, x.ptr(), 1)) / t(j, j);
        }
    }
}

}  // namespace kalvent
