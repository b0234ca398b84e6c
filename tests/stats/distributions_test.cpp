// The distributions of the statistics layer against closed forms: Student's t with one and
// two degrees of freedom, the chi-square upper tail with one, two and four, and the normal
// quantile through the error function.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "stats/distributions.hpp"

namespace kalvent::stats {
namespace {

// Relative agreement to a few units in the last place.
void expect_close(double got, double want, double ulps = 8) {
    EXPECT_NEAR(got, want, ulps * 2.220446049250313e-16 * std::abs(want)) << got << " vs " << want;
}

TEST(Distributions, StudentTQuantilesOfOneAndTwoDegreesOfFreedom) {
    for (const double p : {0.6, 0.75, 0.9, 0.975, 0.995, 0.9999}) {
        SCOPED_TRACE(p);
        // One degree of freedom: the Cauchy distribution, tan(pi (p - 1/2)) = 1/tan(pi (1 - p)),
        // the second form well conditioned for p near 1 (1 - p is exact there).
        expect_close(student_t_quantile(p, 1), 1.0 / std::tan(std::numbers::pi * (1.0 - p)), 64);
        // Two: (2p - 1) / sqrt(2 p (1 - p)).
        expect_close(student_t_quantile(p, 2), (2 * p - 1) / std::sqrt(2 * p * (1 - p)), 64);
    }
    // Symmetry, and the table value at seven degrees of freedom.
    expect_close(student_t_quantile(0.025, 7), -student_t_quantile(0.975, 7));
    expect_close(student_t_quantile(0.975, 7), 2.3646242515927849);
}

TEST(Distributions, NormalQuantileInvertsTheErrorFunction) {
    for (const double p : {1e-10, 0.01, 0.3, 0.5, 0.8, 0.975, 1 - 1e-6}) {
        SCOPED_TRACE(p);
        const double q = normal_quantile(p);
        expect_close(0.5 * std::erfc(-q / std::numbers::sqrt2), p, 64);
    }
    EXPECT_EQ(normal_quantile(0.5), 0.0);
}

TEST(Distributions, ChiSquareUpperTailOfOneTwoAndFourDegrees) {
    for (const double x : {0.0, 0.1, 1.0, 3.84, 10.0, 60.0}) {
        SCOPED_TRACE(x);
        expect_close(chi_square_upper_tail(x, 1), std::erfc(std::sqrt(x / 2)), 64);
        expect_close(chi_square_upper_tail(x, 2), std::exp(-x / 2), 64);
        expect_close(chi_square_upper_tail(x, 4), std::exp(-x / 2) * (1 + x / 2), 64);
    }
    EXPECT_EQ(chi_square_upper_tail(INFINITY, 3), 0.0);
}

TEST(Distributions, CoverageFactors) {
    expect_close(coverage_factor(0.95, 7, false), student_t_quantile(0.975, 7));
    expect_close(coverage_factor(0.95, 0, true), 1.959963984540054);
    // Near 1 the factor keeps its digits: the level 1 - 2^-40 (exact) leaves 2^-41 in each
    // tail, about 7.1 standard deviations out.
    const double level = 1.0 - std::ldexp(1.0, -40);
    expect_close(0.5 * std::erfc(coverage_factor(level, 0, true) / std::numbers::sqrt2),
                 std::ldexp(1.0, -41), 1e3);
}

TEST(Distributions, ArgumentsOutsideTheirRangesGiveNaN) {
    EXPECT_TRUE(std::isnan(student_t_quantile(0.975, 0)));
    EXPECT_TRUE(std::isnan(student_t_quantile(1.0, 3)));
    EXPECT_TRUE(std::isnan(student_t_quantile(NAN, 3)));
    EXPECT_TRUE(std::isnan(normal_quantile(0.0)));
    EXPECT_TRUE(std::isnan(chi_square_upper_tail(-1.0, 2)));
    EXPECT_TRUE(std::isnan(chi_square_upper_tail(NAN, 2)));
    EXPECT_TRUE(std::isnan(chi_square_upper_tail(1.0, 0)));
    EXPECT_TRUE(std::isnan(coverage_factor(0.95, 0, false)));
    EXPECT_TRUE(std::isnan(coverage_factor(1.5, 3, true)));
}

}  // namespace
}  // namespace kalvent::stats
