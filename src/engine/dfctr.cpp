// Cholesky factorization of a symmetric (semi)definite matrix.
#include "engine/dfctr.hpp"

#include <cmath>
#include <cstddef>

#include "engine/dmprec.hpp"
#include "linalg/blas.hpp"

namespace kalvent {

void dfctr(bool semidef, double* a, int lda, int n, int& info) {
    dfctr_strided(semidef, a, 1, lda, n, info);
}

void dfctr_strided(bool semidef, double* a, int inc, int lda, int n, int& info) {
    auto A = [a, inc, lda](int i, int j) -> double& {
        return a[static_cast<std::ptrdiff_t>(i - 1) * inc +
                 static_cast<std::ptrdiff_t>(j - 1) * lda];
    };
    constexpr double epsmach = dmprec();
    for (int j = 1; j <= n; ++j) {
        info = j;
        double s = 0.0;
        for (int k = 1; k <= j - 1; ++k) {
            double t = 0.0;
            if (A(k, k) != 0.0) {
                t = (A(k, j) - blas::dot(k - 1, &A(1, k), inc, &A(1, j), inc)) / A(k, k);
            }
            A(k, j) = t;
            s += t * t;
        }
        const double diag = A(j, j);
        s = diag - s;
        // The tests are written so that a not-a-number diagonal or pivot fails too, rather
        // than passing as a zero pivot.
        if (!(diag >= 0.0)) return;
        if (!(s >= -kFctrSemidefTolerance * epsmach * std::abs(diag))) return;
        if (!semidef && !(s > 0.0)) return;
        A(j, j) = s > 0.0 ? std::sqrt(s) : 0.0;
    }
    info = 0;
    for (int j = 2; j <= n; ++j) {
        for (int k = 1; k < j; ++k) A(j, k) = 0.0;
    }
}

}  // namespace kalvent
