// Test-side dense matrices and plain reference arithmetic for the linear-algebra tests.
//
// Everything here is written out from the definitions (products, transposes, the
// reflections of a QR factor), independently of the kernels and of BLAS, so that the tests
// compare the kernels against arithmetic they do not share.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace kalvent::test {

// Column-major matrix owned by a test, 1-based. Rows rows+1..ld of every column are padding;
// they hold kPad so that a test can tell whether a kernel wrote past its leading rows.
struct Dense {
    static constexpr double kPad = -777.25;
    int rows = 0, cols = 0, ld = 0;
    std::vector<double> a;

    Dense(int r, int c, int lead = 0)
        : rows(r),
          cols(c),
          ld(std::max(lead, std::max(r, 1))),
          a(static_cast<size_t>(ld) * std::max(c, 1), 0.0) {
        for (int j = 1; j <= cols; ++j)
            for (int i = rows + 1; i <= ld; ++i) (*this)(i, j) = kPad;
    }
    double& operator()(int i, int j) { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
    double operator()(int i, int j) const { return a[(i - 1) + static_cast<size_t>(j - 1) * ld]; }
    double* data() { return a.data(); }
    bool padding_intact() const {
        for (int j = 1; j <= cols; ++j)
            for (int i = rows + 1; i <= ld; ++i)
                if ((*this)(i, j) != kPad) return false;
        return true;
    }
};

// Value a test stores below the diagonal of a triangular factor, to tell whether a kernel
// that may only touch the upper triangle wrote there.
inline constexpr double kBelow = 12345.0;

// Whether every element below the diagonal of r still holds kBelow.
inline bool below_untouched(const Dense& r) {
    for (int j = 1; j <= r.cols; ++j)
        for (int i = j + 1; i <= r.rows; ++i)
            if (r(i, j) != kBelow) return false;
    return true;
}

// A copy of a with leading dimension lead (at least a.rows), its padding rows holding kPad.
inline Dense with_lead(const Dense& a, int lead) {
    Dense b(a.rows, a.cols, lead);
    for (int j = 1; j <= a.cols; ++j)
        for (int i = 1; i <= a.rows; ++i) b(i, j) = a(i, j);
    return b;
}

inline Dense identity(int n) {
    Dense e(n, n);
    for (int i = 1; i <= n; ++i) e(i, i) = 1.0;
    return e;
}

// Entries uniform in [-1, 1), reproducible from the seed.
inline Dense random_dense(int rows, int cols, unsigned seed, int lead = 0) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Dense m(rows, cols, lead);
    for (int j = 1; j <= cols; ++j)
        for (int i = 1; i <= rows; ++i) m(i, j) = u(gen);
    return m;
}

inline std::vector<double> random_vector(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (double& x : v) x = u(gen);
    return v;
}

inline Dense multiply(const Dense& a, const Dense& b) {
    Dense c(a.rows, b.cols);
    for (int j = 1; j <= b.cols; ++j)
        for (int k = 1; k <= a.cols; ++k)
            for (int i = 1; i <= a.rows; ++i) c(i, j) += a(i, k) * b(k, j);
    return c;
}

inline Dense transpose(const Dense& a) {
    Dense t(a.cols, a.rows);
    for (int j = 1; j <= a.cols; ++j)
        for (int i = 1; i <= a.rows; ++i) t(j, i) = a(i, j);
    return t;
}

inline std::vector<double> multiply(const Dense& a, const std::vector<double>& x) {
    std::vector<double> y(static_cast<size_t>(a.rows), 0.0);
    for (int j = 1; j <= a.cols; ++j)
        for (int i = 1; i <= a.rows; ++i) y[i - 1] += a(i, j) * x[j - 1];
    return y;
}

inline double max_abs(const Dense& a) {
    double m = 0.0;
    for (int j = 1; j <= a.cols; ++j)
        for (int i = 1; i <= a.rows; ++i) m = std::max(m, std::abs(a(i, j)));
    return m;
}

inline double max_abs_diff(const Dense& a, const Dense& b) {
    double m = 0.0;
    for (int j = 1; j <= a.cols; ++j)
        for (int i = 1; i <= a.rows; ++i) m = std::max(m, std::abs(a(i, j) - b(i, j)));
    return m;
}

inline double max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
    double m = 0.0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

// Columns of a in the order perm (perm[k-1] is the column placed in position k).
inline Dense permute_columns(const Dense& a, const std::vector<int>& perm) {
    Dense b(a.rows, a.cols);
    for (int k = 1; k <= a.cols; ++k)
        for (int i = 1; i <= a.rows; ++i) b(i, k) = a(i, perm[k - 1]);
    return b;
}

// The upper triangle of rows 1..rows of a, as a rows by cols matrix with zeros below.
inline Dense upper_part(const Dense& a, int rows) {
    Dense r(rows, a.cols);
    for (int j = 1; j <= a.cols; ++j)
        for (int i = 1; i <= std::min(j, rows); ++i) r(i, j) = a(i, j);
    return r;
}

// The triangle of a named by upper (diagonal included) as a full matrix, zeros in the other
// half.
inline Dense triangle_of(const Dense& a, bool upper) {
    Dense t(a.rows, a.cols);
    for (int j = 1; j <= a.cols; ++j)
        for (int i = 1; i <= a.rows; ++i)
            if (upper ? i <= j : i >= j) t(i, j) = a(i, j);
    return t;
}

// NaN in the half of a outside the triangle named by upper, so that a kernel that read it
// would spoil its result.
inline void poison_other_half(Dense& a, bool upper) {
    for (int j = 1; j <= a.cols; ++j)
        for (int i = 1; i <= a.rows; ++i)
            if (upper ? i > j : i < j) a(i, j) = std::numeric_limits<double>::quiet_NaN();
}

// Q = H_1·...·H_k of a Householder factor stored as the QR kernel leaves it: H_l = I -
// u·uᵀ/u_1 with u = (0, ..., 0, aux[l-1], qr(l+1, l), ..., qr(n, l)); aux[l-1] = 0 means
// H_l = I. Formed by applying the reflections to the identity, last one first.
inline Dense q_from_factor(const Dense& qr, const std::vector<double>& aux, int k) {
    const int n = qr.rows;
    Dense q = identity(n);
    for (int l = k; l >= 1; --l) {
        const double u1 = aux[l - 1];
        if (u1 == 0.0) continue;
        auto u = [&](int i) { return i == l ? u1 : qr(i, l); };
        for (int j = 1; j <= n; ++j) {
            double utv = 0.0;
            for (int i = l; i <= n; ++i) utv += u(i) * q(i, j);
            for (int i = l; i <= n; ++i) q(i, j) -= u(i) * utv / u1;
        }
    }
    return q;
}

}  // namespace kalvent::test
