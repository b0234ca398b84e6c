// Determinant and inverse from a Cholesky factor: closed forms, the inverse against the
// matrix it inverts, and determinants far outside the range of a double.
#include "linalg/dpodi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "linalg/dense_oracle.hpp"

namespace kalvent {
namespace {

using test::below_untouched;
using test::Dense;
using test::kBelow;

Dense upper_factor(int n, unsigned seed) {
    Dense r = test::random_dense(n, n, seed);
    for (int j = 1; j <= n; ++j) {
        for (int i = j + 1; i <= n; ++i) r(i, j) = kBelow;
        r(j, j) = (j % 2 == 0 ? -1.0 : 1.0) * (1.0 + std::abs(r(j, j)));
    }
    return r;
}

Dense diagonal_factor(const std::vector<double>& d) {
    const int n = static_cast<int>(d.size());
    Dense r(n, n);
    for (int j = 1; j <= n; ++j) {
        for (int i = j + 1; i <= n; ++i) r(i, j) = kBelow;
        r(j, j) = d[j - 1];
    }
    return r;
}

TEST(Dpodi, DiagonalClosedForm) {
    Dense r = diagonal_factor({2.0, 5.0});
    double det[2] = {-1.0, -1.0};
    dpodi(r.data(), r.ld, 2, det, 11);
    EXPECT_EQ(det[0], 1.0);
    EXPECT_EQ(det[1], 2.0);
    EXPECT_DOUBLE_EQ(r(1, 1), 0.25);
    EXPECT_DOUBLE_EQ(r(2, 2), 0.04);
    EXPECT_EQ(r(1, 2), 0.0);
    EXPECT_TRUE(below_untouched(r));
}

TEST(Dpodi, JobDigitsSelectTheResults) {
    const Dense r0 = upper_factor(3, 5);
    Dense r = r0;
    double det[2] = {-1.0, -1.0};
    dpodi(r.data(), r.ld, 3, det, 1);
    EXPECT_EQ(det[0], -1.0);
    EXPECT_EQ(det[1], -1.0);
    EXPECT_NE(r.a, r0.a);

    r = r0;
    dpodi(r.data(), r.ld, 3, det, 10);
    EXPECT_EQ(r.a, r0.a);
    EXPECT_GE(det[0], 1.0);
    EXPECT_LT(det[0], 10.0);
}

// The upper triangle of the result, made symmetric, times RᵀR is the identity.
TEST(Dpodi, InverseOfRandomFactor) {
    const int n = 6;
    const Dense r0 = upper_factor(n, 9);
    const Dense a =
        test::multiply(test::transpose(test::upper_part(r0, n)), test::upper_part(r0, n));
    Dense r = r0;
    double det[2];
    dpodi(r.data(), r.ld, n, det, 11);
    EXPECT_TRUE(below_untouched(r));
    Dense inv(n, n);
    for (int j = 1; j <= n; ++j)
        for (int i = 1; i <= j; ++i) inv(i, j) = inv(j, i) = r(i, j);
    EXPECT_LE(test::max_abs_diff(test::multiply(inv, a), test::identity(n)), 1e-12);

    double log_det = 0.0;
    for (int i = 1; i <= n; ++i) log_det += 2.0 * std::log10(std::abs(r0(i, i)));
    EXPECT_GE(det[0], 1.0);
    EXPECT_LT(det[0], 10.0);
    EXPECT_NEAR(std::log10(det[0]) + det[1], log_det, 1e-14);
}

// Determinants whose squares leave the range of a double: mantissa in [1, 10), the exponent
// exact, against the product taken in extended precision.
TEST(Dpodi, DeterminantBeyondDoubleRange) {
    const std::vector<std::vector<double>> kCases = {
        {1e200, 1.0},      {1e-200, 1.0}, {1e200, 1e200, 1e-300}, {3e250, 2e-250}, {0.5},
        {-7e-170, 4e-170}, {5e-320, 3.0}, {1.7e308, 1.7e308},     {9.9e-5, 1e-300}};
    for (const auto& d : kCases) {
        SCOPED_TRACE(testing::Message() << "R(1,1) = " << d[0]);
        Dense r = diagonal_factor(d);
        double det[2] = {-1.0, -1.0};
        dpodi(r.data(), r.ld, static_cast<int>(d.size()), det, 10);

        long double prod = 1.0L;
        for (double v : d) prod *= static_cast<long double>(v) * static_cast<long double>(v);
        const long double want_exp = std::floor(std::log10(prod));
        const long double want_mant = prod / std::pow(10.0L, want_exp);
        EXPECT_GE(det[0], 1.0);
        EXPECT_LT(det[0], 10.0);
        // Near a power of ten the decimal split may fall on either side of it.
        const long double got = std::log10(static_cast<long double>(det[0])) + det[1];
        EXPECT_NEAR(static_cast<double>(got - std::log10(prod)), 0.0, 1e-14);
        if (want_mant > 1.0001L && want_mant < 9.999L) {
            EXPECT_EQ(det[1], static_cast<double>(want_exp));
            EXPECT_NEAR(det[0], static_cast<double>(want_mant), 1e-14 * det[0]);
        }
    }
}

TEST(Dpodi, ZeroDiagonalGivesZeroDeterminant) {
    Dense r = diagonal_factor({1e5, 0.0, 3.0});
    double det[2] = {-1.0, -1.0};
    dpodi(r.data(), r.ld, 3, det, 10);
    EXPECT_EQ(det[0], 0.0);
    EXPECT_EQ(det[1], 10.0);  // the exponent gathered before the zero
}

// An infinite diagonal has no decimal form; the determinant shows it instead of scaling
// forever.
TEST(Dpodi, InfiniteDiagonalEndsTheDeterminant) {
    Dense r = diagonal_factor({2.0, HUGE_VAL, 3.0});
    double det[2] = {-1.0, -1.0};
    dpodi(r.data(), r.ld, 3, det, 10);
    EXPECT_EQ(det[0], HUGE_VAL);
}

}  // namespace
}  // namespace kalvent
