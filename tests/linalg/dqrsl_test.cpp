// QR solves: each job digit against direct products with Q and an independent
// least-squares solution, the zero-diagonal report, and the degenerate sizes.
#include "linalg/dqrsl.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "linalg/dense_oracle.hpp"
#include "linalg/dqrdc.hpp"

namespace kalvent {
namespace {

using test::Dense;
using Vector = std::vector<double>;

constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kUntouched = 999.5;  // sentinel in every output array

// X (n by p) factored with pivoting; xe = X·E in the order the factorization chose.
struct Problem {
    // xe starts as a plain copy of x and is replaced by the permuted columns only when pivoting
    // was asked for, so qr and xe describe the same column order in both cases.
    Dense qr, xe;
    Vector aux;
    // The leading dimension is one more than the row count, so a routine that mixed up the two
    // would go wrong. Selection codes of zero leave each column free to be pivoted. With pivot
    // false the columns stay where the caller put them, which a test needs when it expects a
    // particular diagonal index.
    explicit Problem(const Dense& x, bool pivot = true)
        : qr(test::with_lead(x, x.rows + 1)), xe(x), aux(x.cols, 0.0) {
        std::vector<int> perm(x.cols, 0);
        Vector normref(x.cols);
        dqrdc(qr.data(), qr.ld, x.rows, x.cols, aux.data(), perm.data(), normref.data(),
              pivot ? 1 : 0);
        if (pivot) xe = test::permute_columns(x, perm);
    }
    // Solving with k below the full column count fits only the leading k columns in pivoted order,
    // so the reference solution must be built from xe and not from the original x.
    Dense first_columns(int k) const {
        Dense xk(xe.rows, k);
        for (int j = 1; j <= k; ++j)
            for (int i = 1; i <= xe.rows; ++i) xk(i, j) = xe(i, j);
        return xk;
    }
};

struct Outputs {
    Vector qy, qty, coef, resid, fitted;
    // Starts at -1, a value none of the tests expect, so a call that failed to set it cannot pass
    // for the 0 that means no zero diagonal.
    int zerodiag = -1;
    // Each array has n elements, coef included, although only k coefficients are wanted. The spare
    // tail lets a test see writes past k.
    explicit Outputs(int n)
        : qy(n, kUntouched),
          qty(n, kUntouched),
          coef(n, kUntouched),
          resid(n, kUntouched),
          fitted(n, kUntouched) {}
};

// pb is not const because dqrsl works on the diagonal of qr during the call. Arrays that job does
// not ask for keep the sentinel.
Outputs solve(Problem& pb, int k, const Vector& y, int job) {
    Outputs o(pb.qr.rows);
    dqrsl(pb.qr.data(), pb.qr.ld, pb.qr.rows, k, pb.aux.data(), y.data(), o.qy.data(), o.qty.data(),
          o.coef.data(), o.resid.data(), o.fitted.data(), job, o.zerodiag);
    return o;
}

// Least squares by the normal equations XkᵀXk·b = Xkᵀ·y, Gaussian elimination with
// partial pivoting: adequate for the small, well-conditioned matrices used here.
Vector least_squares(const Dense& xk, const Vector& y) {
    // There is no check for a zero pivot, so xk must have full column rank.
    const int k = xk.cols;
    Dense a = test::multiply(test::transpose(xk), xk);
    Vector b(k, 0.0);
    for (int j = 1; j <= k; ++j)
        for (int i = 1; i <= xk.rows; ++i) b[j - 1] += xk(i, j) * y[i - 1];
    for (int c = 1; c <= k; ++c) {
        // The largest remaining entry of column c becomes the pivot, which keeps the multipliers m
        // at magnitude 1 or less.
        int piv = c;
        for (int i = c + 1; i <= k; ++i)
            if (std::abs(a(i, c)) > std::abs(a(piv, c))) piv = i;
        for (int j = 1; j <= k; ++j) std::swap(a(c, j), a(piv, j));
        std::swap(b[c - 1], b[piv - 1]);
        for (int i = c + 1; i <= k; ++i) {
            const double m = a(i, c) / a(c, c);
            for (int j = c; j <= k; ++j) a(i, j) -= m * a(c, j);
            b[i - 1] -= m * b[c - 1];
        }
    }
    // Runs from the last unknown upwards: b[j - 1] for j > c already holds a solved coefficient
    // when row c needs it.
    for (int c = k; c >= 1; --c) {
        for (int j = c + 1; j <= k; ++j) b[c - 1] -= a(c, j) * b[j - 1];
        b[c - 1] /= a(c, c);
    }
    return b;
}

Vector head(const Vector& v, int k) {
    return Vector(v.begin(), v.begin() + k);
}

// Exact comparison is right here, since the sentinel is stored and never computed with.
bool untouched(const Vector& v) {
    return std::all_of(v.begin(), v.end(), [](double x) { return x == kUntouched; });
}

TEST(Dqrsl, EveryJobDigitAgainstDirectProducts) {
    const int n = 7, p = 5;
    Problem pb(test::random_dense(n, p, 31));
    const Dense qr_before = pb.qr;
    const Vector y = test::random_vector(n, 32);
    // From the highest digit down, the digits ask for Q·y, Qᵀ·y, coefficients, residual and fitted
    // values. The list has each digit alone, some pairs, and all five together.
    const int kJobs[] = {10000, 1000, 100, 10, 1, 110, 101, 11, 11111};
    for (int k : {3, p}) {
        const Dense xk = pb.first_columns(k);
        // A matrix of n rows has at most n - 1 reflections. Here n = 7, so the count is simply k,
        // 3 or 5.
        const Dense q = test::q_from_factor(pb.qr, pb.aux, std::min(k, n - 1));
        const Vector want_qy = test::multiply(q, y);
        const Vector want_qty = test::multiply(test::transpose(q), y);
        const Vector want_coef = least_squares(xk, y);
        const Vector want_fitted = test::multiply(xk, want_coef);
        Vector want_resid(n);
        for (int i = 0; i < n; ++i) want_resid[i] = y[i] - want_fitted[i];

        for (int job : kJobs) {
            SCOPED_TRACE(testing::Message() << "k = " << k << ", job = " << job);
            const Outputs o = solve(pb, k, y, job);
            EXPECT_EQ(o.zerodiag, 0);
            const double tol = 20 * n * kEps;
            if (job / 10000 != 0) {
                EXPECT_LE(test::max_abs_diff(o.qy, want_qy), tol);
            } else {
                EXPECT_TRUE(untouched(o.qy));
            }
            // Any of the lower four digits brings in Qᵀ·y, as the results after it are derived
            // from it. Job 10 therefore fills qty although its own digit is 0, while job 10000
            // leaves it alone.
            if (job % 10000 != 0) {
                EXPECT_LE(test::max_abs_diff(o.qty, want_qty), tol);
            } else {
                EXPECT_TRUE(untouched(o.qty));
            }
            if ((job % 1000) / 100 != 0) {
                EXPECT_LE(test::max_abs_diff(head(o.coef, k), want_coef), 1e-12);
                EXPECT_TRUE(untouched(Vector(o.coef.begin() + k, o.coef.end())));
            } else {
                EXPECT_TRUE(untouched(o.coef));
            }
            if ((job % 100) / 10 != 0) {
                EXPECT_LE(test::max_abs_diff(o.resid, want_resid), 1e-12);
            } else {
                EXPECT_TRUE(untouched(o.resid));
            }
            if (job % 10 != 0) {
                EXPECT_LE(test::max_abs_diff(o.fitted, want_fitted), 1e-12);
            } else {
                EXPECT_TRUE(untouched(o.fitted));
            }
            // The diagonal borrowed during the call is given back.
            EXPECT_EQ(pb.qr.a, qr_before.a);
        }
    }
}

// y lies exactly in the column space, so the residual must vanish. It is built from pb.xe, so b is
// already in pivoted order and compares with coef without permuting back.
TEST(Dqrsl, ConsistentSystemGivesExactCoefficients) {
    const int n = 6, k = 4;
    Problem pb(test::random_dense(n, k, 41));
    const Vector b = {1.5, -2.0, 0.25, 3.0};
    const Vector y = test::multiply(pb.xe, b);
    const Outputs o = solve(pb, k, y, 111);
    EXPECT_LE(test::max_abs_diff(head(o.coef, k), b), 1e-13);
    EXPECT_LE(test::max_abs_diff(o.resid, Vector(n, 0.0)), 1e-14);
    EXPECT_LE(test::max_abs_diff(o.fitted, y), 1e-14);
}

// The solver passes one array as y and as Qᵀ·y.
TEST(Dqrsl, QtyInPlace) {
    const int n = 6;
    Problem pb(test::random_dense(n, 3, 51));
    const Vector y = test::random_vector(n, 52);
    const Outputs separate = solve(pb, 3, y, 1000);
    Vector inplace = y;
    // One element is enough because job 1000 writes only qty; the same array stands in for the
    // four outputs not requested.
    Vector dummy(1, kUntouched);
    int zerodiag = -1;
    dqrsl(pb.qr.data(), pb.qr.ld, n, 3, pb.aux.data(), inplace.data(), dummy.data(), inplace.data(),
          dummy.data(), dummy.data(), dummy.data(), 1000, zerodiag);
    EXPECT_EQ(inplace, separate.qty);
    EXPECT_EQ(dummy[0], kUntouched);
    EXPECT_EQ(zerodiag, 0);
}

// A zero diagonal stops the coefficients at the largest such index; the residual and the
// fitted values are formed regardless and still split y orthogonally.
TEST(Dqrsl, ZeroDiagonalReportedAndOtherResultsFormed) {
    struct Case {
        const char* name;
        std::vector<int> zero_columns;
        int want;
    };
    // Back substitution starts at the last column, so with columns 1 and 3 zero it meets index 3
    // first and reports that.
    const Case kCases[] = {{"column 2 zero", {2}, 2}, {"columns 1 and 3 zero", {1, 3}, 3}};
    const int n = 5, k = 3;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Dense x = test::random_dense(n, k, 61);
        for (int j : c.zero_columns)
            for (int i = 1; i <= n; ++i) x(i, j) = 0.0;
        // Pivoting would move the zero columns to the end and change the index reported.
        Problem pb(x, false);
        const Vector y = test::random_vector(n, 62);
        const Outputs o = solve(pb, k, y, 111);
        EXPECT_EQ(o.zerodiag, c.want);
        for (int i = 0; i < n; ++i) EXPECT_NEAR(o.resid[i] + o.fitted[i], y[i], 1e-15);
        // The residual must be orthogonal to each column of x, so xᵀ·resid is zero up to rounding.
        const Vector xtr = test::multiply(test::transpose(x), o.resid);
        EXPECT_LE(test::max_abs_diff(xtr, Vector(k, 0.0)), 1e-14);
        EXPECT_EQ(solve(pb, k, y, 11).zerodiag, 0);  // only the coefficients can report it
    }
}

// No columns: Q is the identity and nothing is fitted.
TEST(Dqrsl, NoColumnsGivesTheIdentityResults) {
    const int n = 4;
    Problem pb(test::random_dense(n, 2, 71));
    const Vector y = test::random_vector(n, 72);
    // All five digits are set, yet coef stays untouched because it has k = 0 elements to fill.
    const Outputs o = solve(pb, 0, y, 11111);
    EXPECT_EQ(o.zerodiag, 0);
    EXPECT_EQ(o.qy, y);
    EXPECT_EQ(o.qty, y);
    EXPECT_EQ(o.resid, y);
    EXPECT_EQ(o.fitted, Vector(n, 0.0));
    EXPECT_TRUE(untouched(o.coef));
}

// With one row there is no reflection, so Q is 1 and R is the row itself: the coefficient is 3 / 4
// = 0.75, the fitted value 3 and the residual 0.
TEST(Dqrsl, SingleRow) {
    Dense x(1, 2);
    x(1, 1) = 4.0;
    x(1, 2) = 2.0;
    Problem pb(x, false);
    EXPECT_EQ(pb.aux[0], 0.0);
    const Vector y = {3.0};
    const Outputs o = solve(pb, 1, y, 11111);
    EXPECT_EQ(o.zerodiag, 0);
    EXPECT_EQ(o.qy[0], 3.0);
    EXPECT_EQ(o.qty[0], 3.0);
    EXPECT_EQ(o.fitted[0], 3.0);
    EXPECT_EQ(o.coef[0], 0.75);
    EXPECT_EQ(o.resid[0], 0.0);

    // Here R(1,1) is 0, so index 1 is reported and no division takes place.
    Dense zero(1, 1);
    Problem pz(zero, false);
    const Outputs oz = solve(pz, 1, y, 100);
    EXPECT_EQ(oz.zerodiag, 1);
    EXPECT_EQ(oz.coef[0], kUntouched);
}

}  // namespace
}  // namespace kalvent
