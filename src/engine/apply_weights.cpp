// Application of a weight or scale array, row by row.
#include "engine/apply_weights.hpp"

#include <cmath>

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {
namespace {

// WMAT = w·MAT for a scalar weight w. A unit weight changes no value (1·a is a for every
// number, infinities and quiet NaNs; only a signalling NaN would come out quiet), so it is a
// copy, or nothing when WMAT is MAT; otherwise each column is one pass over contiguous
// values.
void apply_scalar_weight(int n, int m, double w, const Mat<const double>& A,
                         const Mat<double>& WA, bool inPlace) {
    if (w == 1.0) {
        if (!inPlace)
            for (int j = 1; j <= m; ++j) blas::copy(n, A.col(j), 1, WA.col(j), 1);
        return;
    }
    for (int j = 1; j <= m; ++j) {
        const double* a = A.col(j);
        double* wa = WA.col(j);
        for (int i = 0; i < n; ++i) wa[i] = w * a[i];
    }
}

}  // namespace

void apply_weights(int n, int m, const WeightArray& weights, const double* mat, int ldmat,
                   double* wmat, int ldwmat) {
    if (n == 0 || m == 0) return;
    const double* const wgt = weights.w;
    const int ldwgt = weights.ld, ld2wgt = weights.ld2;
    const Arr3<const double> W(wgt, ldwgt, ld2wgt);
    const Mat<const double> A(mat, ldmat);
    const Mat<double> WA(wmat, ldwmat);

    if (W(1, 1, 1) < 0.0) {
        apply_scalar_weight(n, m, std::abs(W(1, 1, 1)), A, WA, wmat == mat && ldwmat == ldmat);
        return;
    }

    const bool shared = ldwgt < n;
    const bool diagonal = ld2wgt < m;
    if (m == 1) {
        // One column: the row-by-row order is the column order. Each element is the one
        // weight_one_column forms; the shape is decided here once, so the loops run without
        // tests and with the shared weight held outside them.
        const Vec<const double> w(wgt);
        if (shared && diagonal) {
            const double w1 = w(1);
            for (int i = 1; i <= n; ++i) WA(i, 1) = w1 * A(i, 1);
        } else if (shared) {
            const double w1 = w(1);
            for (int i = 1; i <= n; ++i) WA(i, 1) = (w1 != 0.0) ? 0.0 + w1 * A(i, 1) : 0.0;
        } else if (diagonal) {
            for (int i = 1; i <= n; ++i) WA(i, 1) = w(i) * A(i, 1);
        } else {
            for (int i = 1; i <= n; ++i) WA(i, 1) = (w(i) != 0.0) ? 0.0 + w(i) * A(i, 1) : 0.0;
        }
        return;
    }
    if (diagonal) {
        for (int i = 1; i <= n; ++i) {
            const int r = shared ? 1 : i;  // the row of the weight array that belongs to row i
            for (int j = 1; j <= m; ++j) WA(i, j) = W(r, 1, j) * A(i, j);
        }
        return;
    }
    for (int i = 1; i <= n; ++i) {
        const int r = shared ? 1 : i;
        // Result j is stored as soon as its sum is complete. With WMAT = MAT and an upper
        // triangular weight, the entries k < j already overwritten meet zero weights only;
        // those terms are skipped, which leaves every finite sum unchanged (a sum started at
        // +0 never becomes -0) and keeps an overflowed earlier result from turning into
        // 0·inf = NaN.
        for (int j = 1; j <= m; ++j) {
            double sum = 0.0;
            for (int k = 1; k <= m; ++k) {
                const double w = W(r, j, k);
                if (w != 0.0) sum += w * A(i, k);
            }
            WA(i, j) = sum;
        }
    }
}

}  // namespace kalvent
