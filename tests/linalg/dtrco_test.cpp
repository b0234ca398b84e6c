// Condition estimate of a triangular matrix: closed forms, the bound it must respect
// against the true condition number, and the null vector it leaves behind.
#include "linalg/dtrco.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "linalg/dense_oracle.hpp"

namespace kalvent {
namespace {

using test::Dense;
using Vector = std::vector<double>;

constexpr double kEps = std::numeric_limits<double>::epsilon();

double estimate(const Dense& t, int job, Vector* null_vector = nullptr) {
    Vector z(t.rows, -1.0);
    double rcond = -1.0;
    dtrco(t.a.data(), t.ld, t.rows, rcond, z.data(), job);
    if (null_vector) *null_vector = z;
    return rcond;
}

double norm1(const Dense& a) {
    double m = 0.0;
    for (int j = 1; j <= a.cols; ++j) {
        double s = 0.0;
        for (int i = 1; i <= a.rows; ++i) s += std::abs(a(i, j));
        m = std::max(m, s);
    }
    return m;
}

// The triangle named by upper as a full matrix, NaN in the other half of the copy handed to
// the kernel so that reading it would show.
struct Triangle {
    Dense full, given;
};
Triangle random_triangle(int n, bool upper, unsigned seed) {
    Dense given = test::random_dense(n, n, seed);
    Dense full = test::triangle_of(given, upper);
    test::poison_other_half(given, upper);
    return {full, given};
}

// Inverse of a full triangular matrix, column by column from T·x = e_j.
Dense inverse(const Dense& t, bool upper) {
    const int n = t.rows;
    Dense inv(n, n);
    for (int c = 1; c <= n; ++c) {
        for (int step = 1; step <= n; ++step) {
            const int i = upper ? n + 1 - step : step;
            double s = (i == c) ? 1.0 : 0.0;
            for (int j = 1; j <= n; ++j)
                if (j != i) s -= t(i, j) * inv(j, c);
            inv(i, c) = s / t(i, i);
        }
    }
    return inv;
}

TEST(Dtrco, IdentityIsPerfectlyConditioned) {
    for (int n : {1, 2, 5, 9}) {
        for (int job : {0, 1}) {
            SCOPED_TRACE(testing::Message() << "n = " << n << ", trijob " << job);
            EXPECT_DOUBLE_EQ(estimate(test::identity(n), job), 1.0);
        }
    }
}

TEST(Dtrco, ClosedForms) {
    struct Case {
        const char* name;
        int n;
        std::vector<double> entries;  // column-major
        int job;
        double want;
    };
    const Case kCases[] = {
        {"diag(1, 1e-8), upper", 2, {1.0, 0.0, 0.0, 1e-8}, 1, 1.00000001e-8},
        {"1x1 nonzero", 1, {-3.5}, 1, 1.0},
        {"1x1 zero", 1, {0.0}, 1, 0.0},
        {"zero matrix", 3, std::vector<double>(9, 0.0), 1, 0.0},
        {"zero matrix, lower", 3, std::vector<double>(9, 0.0), 0, 0.0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Dense t(c.n, c.n);
        t.a = c.entries;
        EXPECT_NEAR(estimate(t, c.job), c.want, 1e-15 * c.want);
    }
}

// T of order 3 with unit diagonal and -1 in the rest of its triangle. Worked by hand: the
// first solve, with two rescalings by 1/2, ends with y ∝ (1, 2, 4); the second gives
// z ∝ (11, 6, 4) after one rescaling by 7/11; ynorm = 1/3 and ‖T‖₁ = 3, so RCOND = 1/9
// (the true value is 1/12: ‖T⁻¹‖₁ = 4). The lower triangle is the upper one with rows and
// columns in reverse order, which the lower solves mirror exactly.
TEST(Dtrco, HandWorkedExample) {
    for (int job : {0, 1}) {
        Dense t(3, 3);
        for (int j = 1; j <= 3; ++j) {
            for (int i = 1; i <= 3; ++i) {
                const bool inside = job != 0 ? i < j : i > j;
                t(i, j) = i == j ? 1.0 : inside ? -1.0 : std::numeric_limits<double>::quiet_NaN();
            }
        }
        EXPECT_DOUBLE_EQ(estimate(t, job), 1.0 / 9.0) << "trijob " << job;
    }
}

TEST(Dtrco, AnyNonzeroJobMeansUpper) {
    const Triangle t = random_triangle(5, true, 3);
    Vector z1, z7;
    const double r1 = estimate(t.given, 1, &z1);
    const double r7 = estimate(t.given, 7, &z7);
    EXPECT_EQ(r1, r7);
    EXPECT_EQ(z1, z7);
}

// The estimate never falls below the true reciprocal condition number (‖z‖/‖y‖ can only
// underestimate ‖T⁻¹‖) and stays close to it; the work vector is a unit vector z with
// ‖T·z‖₁ = RCOND·‖T‖₁, an approximate null vector.
TEST(Dtrco, BoundsTheTrueConditionAndLeavesANullVector) {
    struct Case {
        const char* name;
        int n;
        bool upper;
        double small_diagonal;  // placed at (3, 3); 0 for none
    };
    const Case kCases[] = {
        {"upper", 6, true, 0.0},
        {"lower", 6, false, 0.0},
        {"upper, nearly singular", 5, true, 1e-12},
        {"lower, nearly singular", 5, false, 1e-12},
    };
    unsigned seed = 40;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Triangle t = random_triangle(c.n, c.upper, seed++);
        if (c.small_diagonal != 0.0) t.full(3, 3) = t.given(3, 3) = c.small_diagonal;
        const double truth = 1.0 / (norm1(t.full) * norm1(inverse(t.full, c.upper)));
        Vector z;
        const double rcond = estimate(t.given, c.upper ? 1 : 0, &z);
        EXPECT_GE(rcond, truth * (1 - 1e-12));
        EXPECT_LE(rcond, 10 * truth);
        double znorm = 0.0;
        for (double v : z) znorm += std::abs(v);
        EXPECT_NEAR(znorm, 1.0, 1e-15);
        double tz = 0.0;
        for (double v : test::multiply(t.full, z)) tz += std::abs(v);
        // T·z is formed here in plain arithmetic: its rounding is of order n·eps·‖T‖₁.
        const double tol = 1e-13 * rcond * norm1(t.full) + 4 * c.n * kEps * norm1(t.full);
        EXPECT_NEAR(tz, rcond * norm1(t.full), tol);
    }
}

TEST(Dtrco, ZeroDiagonalGivesZero) {
    for (int job : {0, 1}) {
        Triangle t = random_triangle(4, job != 0, 50);
        t.given(2, 2) = 0.0;
        EXPECT_EQ(estimate(t.given, job), 0.0) << "trijob " << job;
    }
}

}  // namespace
}  // namespace kalvent
