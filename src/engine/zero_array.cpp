// Zeroing of an array.
#include "engine/zero_array.hpp"

#include "linalg/view.hpp"

namespace kalvent {

void zero_array(int n, int m, double* a, int lda) {
    const Mat<double> A(a, lda);
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= n; ++i) A(i, j) = 0.0;
}

}  // namespace kalvent
