// Update of a triangular factor after a circular shift of its columns.
#include "linalg/dchex.hpp"

#include <algorithm>

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {
namespace {

// Code of shiftjob for the left circular shift.
constexpr int kLeftShift = 2;

// Rotation (c, s) of the pair (v_i, v_{i+1}): v_i = c·v_i + s·v_{i+1},
// v_{i+1} = c·v_{i+1} - s·v_i.
inline void rotate(double c, double s, double& vi, double& vnext) {
    const double t = c * vi + s * vnext;
    vnext = c * vnext - s * vi;
    vi = t;
}

}  // namespace

void dchex(double* rfac, int ldrfac, int ncols, int kfirst, int llast, double* zmat, int ldzmat,
           int nzcol, double* cosines, double* sines, int shiftjob) {
    const Mat<double> r(rfac, ldrfac);
    const Mat<double> z(zmat, ldzmat);
    const Vec<double> c(cosines);
    const Vec<double> s(sines);
    const int p = ncols;
    const int k = kfirst;
    const int l = llast;
    const int nrot = l - k;  // rotations of the update
    if (nrot < 1) return;    // an empty shift changes nothing

    if (shiftjob != kLeftShift) {
        // Right circular shift: column l moves to position k, columns k..l-1 one place
        // right. Keep column l, bottom element first.
        for (int i = 1; i <= l; ++i) s(i) = r(l - i + 1, l);
        for (int j = l - 1; j >= k; --j) {
            blas::copy(j, r.col(j), 1, r.col(j + 1), 1);
            r(j + 1, j + 1) = 0.0;
        }
        for (int i = 1; i <= k - 1; ++i) r(i, k) = s(l - i + 1);

        // Reduce the kept column from the bottom up: rotation i folds the element of row
        // l-i+1 into row l-i. Its sine takes the place of the element it consumed.
        double t = s(1);
        for (int i = 1; i <= nrot; ++i) {
            double b = t;
            blas::rotg(s(i + 1), b, c(i), s(i));
            t = s(i + 1);
        }
        r(k, k) = t;

        // The same rotations on the columns to the right; column j <= l has nothing below
        // row j-1 for the first rotations to act on.
        for (int j = k + 1; j <= p; ++j) {
            for (int ii = std::max(1, l - j + 1); ii <= nrot; ++ii) {
                const int i = l - ii;
                rotate(c(ii), s(ii), r(i, j), r(i + 1, j));
            }
        }
        for (int jz = 1; jz <= nzcol; ++jz) {
            for (int ii = 1; ii <= nrot; ++ii) {
                const int i = l - ii;
                rotate(c(ii), s(ii), z(i, jz), z(i + 1, jz));
            }
        }
        return;
    }

    // Left circular shift: column k moves to position l, columns k+1..l one place left.
    // The moved columns each gain one element below the diagonal; those are kept in
    // s(1..l-k) rather than written below the diagonal of R, and column k in s(l-k+1..l).
    for (int i = 1; i <= k; ++i) s(nrot + i) = r(i, k);
    for (int j = k; j <= l - 1; ++j) {
        blas::copy(j, r.col(j + 1), 1, r.col(j), 1);
        s(j - k + 1) = r(j + 1, j + 1);
    }
    for (int i = 1; i <= k; ++i) r(i, l) = s(nrot + i);
    for (int i = k + 1; i <= l; ++i) r(i, l) = 0.0;

    // Reduce column by column: apply the rotations found so far, then eliminate the
    // element below the diagonal against the diagonal.
    for (int j = k; j <= p; ++j) {
        if (j > k) {
            const int last = std::min(j - k, nrot);
            for (int ii = 1; ii <= last; ++ii) {
                const int i = k + ii - 1;
                rotate(c(ii), s(ii), r(i, j), r(i + 1, j));
            }
        }
        if (j < l) {
            const int ii = j - k + 1;
            double b = s(ii);
            double sine = 0.0;
            blas::rotg(r(j, j), b, c(ii), sine);
            s(ii) = sine;
        }
    }
    for (int jz = 1; jz <= nzcol; ++jz) {
        for (int ii = 1; ii <= nrot; ++ii) {
            const int i = k + ii - 1;
            rotate(c(ii), s(ii), z(i, jz), z(i + 1, jz));
        }
    }
}

}  // namespace kalvent
