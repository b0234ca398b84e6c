// The accuracy of the C++ interface's default options, measured on problems whose minima
// are known by construction or in closed form (accuracy_problems.hpp): ill-conditioned
// exponential, rational and sinusoidal models started far away, weighted and unweighted
// straight lines, x over several decades, far from zero and exactly zero.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "fit/accuracy_problems.hpp"
#include "kalvent/fit.hpp"

namespace kalvent::accuracy {
namespace {

// What include/kalvent/fit.hpp promises of every default fit on this corpus (exact
// derivatives from dual numbers): correct significant digits of every parameter and of
// every standard deviation (measured: 7.55 at the fewest, a sinusoid far from zero, and
// 8.55, a line far from zero), in at most this many times the classic defaults' iterations.
constexpr double kParameterDigits = 7.5;
constexpr double kDeviationDigits = 8;
constexpr double kIterationFactor = 1.5;
// A model of values only gets central differences by default; fit.hpp: they leave 6.7 to
// 11 digits of the parameters on this corpus (measured: 7.06 at the fewest).
constexpr double kCentralDifferenceDigits = 6.7;

// The fewest correct significant digits among the entries of `got`.
double correct_digits(const Eigen::VectorXd& got, const Eigen::VectorXd& want) {
    double fewest = 17;
    for (Eigen::Index k = 0; k < want.size(); ++k) {
        const double error = std::fabs(got[k] - want[k]) / std::fabs(want[k]);
        if (!(error <= 1)) return 0;  // NaN or no digit at all
        if (error > 0) fewest = std::min(fewest, -std::log10(error));
    }
    return fewest;
}

class DefaultOptions : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { problems_ = new std::vector<KnownMinimum>(corpus()); }
    static void TearDownTestSuite() {
        delete problems_;
        problems_ = nullptr;
    }
    static const std::vector<KnownMinimum>& problems() { return *problems_; }

  private:
    static std::vector<KnownMinimum>* problems_;
};
std::vector<KnownMinimum>* DefaultOptions::problems_ = nullptr;

TEST_F(DefaultOptions, ReachTheKnownMinimaWithTheirDeviations) {
    for (const KnownMinimum& p : problems()) {
        SCOPED_TRACE(p.name);
        const Result r = p.run(problem_options(p, Options{}));
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_GE(correct_digits(r.beta, p.beta), kParameterDigits)
            << "beta " << r.beta.transpose() << "\nwant " << p.beta.transpose();
        EXPECT_GE(correct_digits(r.sd_beta, p.sd_beta), kDeviationDigits)
            << "sd_beta " << r.sd_beta.transpose() << "\nwant    " << p.sd_beta.transpose();
        if (p.well_conditioned) {
            const int classic = p.classic_iterations();
            ASSERT_GT(classic, 0) << "the classic defaults did not converge";
            EXPECT_LE(r.iterations, kIterationFactor * classic)
                << "classic defaults: " << classic << " iterations";
        }
    }
}

// A model of values only gets central differences by default: every parameter still comes
// out to the digits they promise.
TEST_F(DefaultOptions, ReachTheKnownParametersWithDifferences) {
    for (const KnownMinimum& p : problems()) {
        SCOPED_TRACE(p.name);
        const Result r = p.run_values_only(problem_options(p, Options{}));
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_GE(correct_digits(r.beta, p.beta), kCentralDifferenceDigits)
            << "beta " << r.beta.transpose() << "\nwant " << p.beta.transpose();
    }
}

// The scales of x steer the path of an orthogonal-distance fit, never its end: both rules
// reach the same minimum.
TEST_F(DefaultOptions, BothScaleRulesReachTheSameMinimum) {
    for (const KnownMinimum& p : problems()) {
        if (p.method != Method::odr) continue;
        SCOPED_TRACE(p.name);
        Options engine, per_column;
        engine.x_scale_rule = ScaleRule::engine;
        per_column.x_scale_rule = ScaleRule::per_column;
        const Result a = p.run(problem_options(p, engine));
        const Result b = p.run(problem_options(p, per_column));
        ASSERT_TRUE(a.ok() && b.ok()) << a.message() << " / " << b.message();
        EXPECT_NEAR(a.sum_of_squares, b.sum_of_squares, 1e-11 * a.sum_of_squares);
        EXPECT_GE(correct_digits(a.beta, p.beta), kParameterDigits);
        EXPECT_GE(correct_digits(b.beta, p.beta), kParameterDigits);
    }
}

// Why one scale per column is the default: with x from exact zeros, scales of 1/|x| per
// value make the points near zero dominate the step, and the trust region must grow
// through many trials; one scale per column does not, and reaches the same minimum.
TEST(DefaultScaleRule, NeedsNoMoreModelCallsThanPerValueScalesNearZero) {
    const KnownMinimum p = construct<Exponential>(
        {"exponential, 2001 points from x = 0", Method::odr, {2, 0.5L}, evenly(2001, 0, 4),
         {}, {}, 0.02L, {1, 0.3}, true});
    Options engine;
    engine.x_scale_rule = ScaleRule::engine;
    const Result by_value = p.run(problem_options(p, engine));
    const Result by_default = p.run(problem_options(p, Options{}));
    ASSERT_TRUE(by_value.ok() && by_default.ok());
    EXPECT_LT(by_default.model_evaluations, by_value.model_evaluations);
    EXPECT_GE(correct_digits(by_default.beta, p.beta), kParameterDigits);
    EXPECT_GE(correct_digits(by_default.sd_beta, p.sd_beta), kDeviationDigits);
}

}  // namespace
}  // namespace kalvent::accuracy
