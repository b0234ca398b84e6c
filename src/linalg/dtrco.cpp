// Condition estimate of a triangular matrix.
#include "linalg/dtrco.hpp"

#include <algorithm>
#include <cmath>

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {

// The estimate is ‖z‖₁ / (‖y‖₁·‖T‖₁) for Tᵀ·y = e and T·z = y, where the signs of e = (±1)
// are chosen row by row during the first solve so that y grows as fast as it can; y then
// leans towards the singular direction of T and ‖z‖/‖y‖ is a fair lower bound of ‖T⁻¹‖.
// Both solves rescale their vector whenever a division would make it grow past the diagonal
// element, so that nothing overflows even when T is nearly singular.
void dtrco(const double* tri, int ldtri, int nord, double& rcond, double* zwork, int trijob) {
    const Mat<const double> t(tri, ldtri);
    const Vec<double> z(zwork);
    const int n = nord;
    const bool upper = trijob != 0;

    // ‖T‖₁ over the named triangle.
    double tnorm = 0.0;
    for (int j = 1; j <= n; ++j) {
        const double colsum =
            upper ? blas::asum(j, t.col(j), 1) : blas::asum(n - j + 1, t.ptr(j, j), 1);
        tnorm = std::max(tnorm, colsum);
    }
    if (n < 1) {  // an empty matrix has no condition to estimate
        rcond = 0.0;
        return;
    }

    // Solve Tᵀ·y = e, rows in the order of the solve.
    double ek = 1.0;
    for (int j = 1; j <= n; ++j) z(j) = 0.0;
    for (int kk = 1; kk <= n; ++kk) {
        const int k = upper ? kk : n + 1 - kk;
        if (z(k) != 0.0) ek = std::copysign(ek, -z(k));
        if (std::abs(ek - z(k)) > std::abs(t(k, k))) {
            const double s = std::abs(t(k, k)) / std::abs(ek - z(k));
            blas::scal(n, s, z.ptr(), 1);
            ek *= s;
        }
        double wk = ek - z(k);
        double wkm = -ek - z(k);
        double s = std::abs(wk);
        double sm = std::abs(wkm);
        if (t(k, k) != 0.0) {
            wk /= t(k, k);
            wkm /= t(k, k);
        } else {
            wk = 1.0;
            wkm = 1.0;
        }
        if (kk != n) {
            // Rows still to come: k+1..n when upper, 1..k-1 when lower. Row k of T is read
            // across its columns, so these updates are not unit-stride vector operations.
            const int j1 = upper ? k + 1 : 1;
            const int j2 = upper ? n : k - 1;
            for (int j = j1; j <= j2; ++j) {
                sm += std::abs(z(j) + wkm * t(k, j));
                z(j) += wk * t(k, j);
                s += std::abs(z(j));
            }
            if (s < sm) {
                const double w = wkm - wk;
                wk = wkm;
                for (int j = j1; j <= j2; ++j) z(j) += w * t(k, j);
            }
        }
        z(k) = wk;
    }
    blas::scal(n, 1.0 / blas::asum(n, z.ptr(), 1), z.ptr(), 1);

    // Solve T·z = y, rows in the order of the solve.
    double ynorm = 1.0;
    for (int kk = 1; kk <= n; ++kk) {
        const int k = upper ? n + 1 - kk : kk;
        if (std::abs(z(k)) > std::abs(t(k, k))) {
            const double s = std::abs(t(k, k)) / std::abs(z(k));
            blas::scal(n, s, z.ptr(), 1);
            ynorm *= s;
        }
        if (t(k, k) != 0.0) {
            z(k) /= t(k, k);
        } else {
            z(k) = 1.0;
        }
        if (kk != n) {
            if (upper) {
                blas::axpy(k - 1, -z(k), t.col(k), 1, z.ptr(), 1);
            } else {
                blas::axpy(n - k, -z(k), t.ptr(k + 1, k), 1, z.ptr(k + 1), 1);
            }
        }
    }
    const double s = 1.0 / blas::asum(n, z.ptr(), 1);
    blas::scal(n, s, z.ptr(), 1);
    ynorm *= s;

    rcond = tnorm != 0.0 ? ynorm / tnorm : 0.0;
}

}  // namespace kalvent
