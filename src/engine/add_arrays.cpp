// Element-wise sum and difference of two arrays.
#include "engine/add_arrays.hpp"

#include "linalg/view.hpp"

namespace kalvent {

// Combines two arrays element by element through 1-based views, each with its own leading
// dimension. Each element is read before its cell is written, so C may be A or B itself when the
// leading dimensions match.
void add_arrays(int n, int m, const double* a, int lda, const double* b, int ldb, double* c,
                int ldc) {
    const Mat<const double> A(a, lda), B(b, ldb);
    const Mat<double> C(c, ldc);
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= n; ++i) C(i, j) = A(i, j) + B(i, j);
}

void subtract_arrays(int n, int m, const double* a, int lda, const double* b, int ldb, double* c,
                     int ldc) {
    const Mat<const double> A(a, lda), B(b, ldb);
    const Mat<double> C(c, ldc);
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= n; ++i) C(i, j) = A(i, j) - B(i, j);
}

}  // namespace kalvent
