// Cholesky factorization of a symmetric (semi)definite matrix.
#include "engine/dfctr.hpp"

#include <cmath>
#include <cstddef>

#include "engine/dmprec.hpp"
#include "linalg/blas.hpp"

namespace kalvent {
namespace {

// |A(k,k)| of a column k whose pivot came out as zero: the squares of the factor above the
// zero pivot sum to the diagonal within the pivot tolerance (column r of R, k - 1 elements
// with increment inc).
double pivot_row_diagonal(const double* r, int inc, int k) {
    return blas::dot(k - 1, r, inc, r, inc);
}

// True when rest, the element (k, j) of the Schur complement right of a zero pivot (k, k),
// is zero within the pivot tolerance: a pivot up to kFctrSemidefTolerance·ε·|A(k,k)| counts
// as zero, and a semidefinite matrix whose pivot had that size could show rest² up to that
// pivot times |A(j,j)|. Exactly zero for a zero row and column; false for a not-a-number.
// Compared through square roots, so that neither side underflows or overflows.
bool zero_pivot_row_element(double rest, double diagk, double diagj) {
    if (rest == 0.0) return true;
    return std::abs(rest) <= std::sqrt(kFctrSemidefTolerance * dmprec()) *
                                 std::sqrt(std::abs(diagk)) * std::sqrt(std::abs(diagj));
}

}  // namespace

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
            const double rest = A(k, j) - blas::dot(k - 1, &A(1, k), inc, &A(1, j), inc);
            double t = 0.0;
            if (A(k, k) != 0.0) {
                t = rest / A(k, k);
            } else if (!zero_pivot_row_element(rest, pivot_row_diagonal(&A(1, k), inc, k),
                                               A(j, j))) {
                // Row k of R must vanish to the right of its zero pivot: otherwise the
                // matrix is not semidefinite (or holds a value that is not a number).
                return;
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
