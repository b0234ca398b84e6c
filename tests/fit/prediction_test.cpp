// The curve's bands and the inverse prediction (include/kalvent/prediction.hpp) against
// the covariance algebra of a straight line, and their refusals; the fit statistics
// against their definitions.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "kalvent/prediction.hpp"
#include "stats/distributions.hpp"
#include "fit/fit_models.hpp"

namespace kalvent {
namespace {

// Checks predictions against formulas worked out by hand for a straight line. Most tests start
// from line_fit, which weights x by a standard deviation of 0.05 and y by 0.2, and pass its Result
// to curve_band or inverse_predict together with the model, since both calls take the model as a
// separate argument. The expected numbers come from the same Result's estimates and covariance, so
// they test the propagation step and not the fit. The refusal tests copy a Result and overwrite
// its estimates to place a root or a flat point exactly.
Result line_fit(int n = 12) {
    const fittest::LineData d = fittest::line_data(n);
    Options o;
    o.sx = Eigen::MatrixXd::Constant(1, 1, 0.05);
    o.sy = Eigen::MatrixXd::Constant(1, 1, 0.2);
    Result r = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0), o);
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void; a failed
    // fit is reported here and the calling test still runs on.
    EXPECT_TRUE(r.ok()) << r.message();
    return r;
}

// y = b0 x + b1: g = (x, 1), so the variance of the curve is
// x^2 V00 + 2 x V01 + V11.
double line_variance(const Eigen::MatrixXd& v, double x) {
    return x * x * v(0, 0) + 2 * x * v(0, 1) + v(1, 1);
}

TEST(CurveBand, StraightLineFollowsTheCovariance) {
    const Result r = line_fit();
    const Eigen::Vector3d x_new(-1.0, 2.5, 7.0);
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute" : "scaled");
        BandOptions o;
        o.level = 0.9;
        o.absolute = absolute;
        const Band b = curve_band<2, 1>(fittest::Line{}, r, x_new, o);
        // The two modes differ twice: absolute takes the unscaled covariance with a normal
        // quantile, scaled takes the scaled covariance with Student's t at the fit's degrees of
        // freedom. A two-sided level of 0.9 leaves 0.05 in each tail, hence the quantile at 0.95.
        const Eigen::MatrixXd& v = absolute ? r.covariance_unscaled : r.covariance;
        const double k = absolute ? stats::normal_quantile(0.95)
                                  : stats::student_t_quantile(0.95, r.degrees_of_freedom);
        EXPECT_NEAR(b.coverage_factor, k, 1e-14 * k);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(b.value(i, 0), r.beta[0] * x_new[i] + r.beta[1], 1e-14);
            EXPECT_NEAR(b.half_width(i, 0), k * std::sqrt(line_variance(v, x_new[i])), 1e-13);
        }
    }
}

// The prediction band adds the new observation's errors: sy^2 + b0^2 sx^2 - 2 r sx sy b0.
TEST(CurveBand, PredictionAddsTheNewObservation) {
    const Result r = line_fit();
    const Eigen::VectorXd x_new = Eigen::VectorXd::LinSpaced(5, 0.0, 5.0);
    BandOptions o;
    o.prediction = true;
    o.sx = Eigen::VectorXd::Constant(1, 0.05);
    o.sy = Eigen::VectorXd::Constant(1, 0.2);
    o.rxy = 0.6;
    const Band b = curve_band<2, 1>(fittest::Line{}, r, x_new, o);
    // A model without derivatives (central differences) gives the same widths.
    DynamicModel differenced = fittest::dynamic_line();
    differenced.supplies_derivatives = false;
    const Band d = curve_band(differenced, r, x_new, o);
    const double b0 = r.beta[0];
    for (int i = 0; i < 5; ++i) {
        // With sy = 0.2 and sx = 0.05 the new observation brings 0.04 + 0.0025 b0^2 - 0.012 b0; a
        // positive correlation narrows the band when the slope is positive.
        const double variance = line_variance(r.covariance, x_new[i]) + 0.04 +
                                b0 * b0 * 0.0025 - 2 * 0.6 * 0.05 * 0.2 * b0;
        EXPECT_NEAR(b.sd(i, 0), std::sqrt(variance), 1e-13);
        // The tolerance is looser than above because central differences carry truncation and
        // rounding error.
        EXPECT_NEAR(d.sd(i, 0), b.sd(i, 0), 1e-9);
    }
}

TEST(InversePrediction, StraightLineInClosedForm) {
    const Result r = line_fit();
    const Eigen::Vector3d y0(-1.0, 0.5, 3.0);
    // The zero in the middle makes that reading exact, so its uncertainty comes from the fitted
    // line alone.
    const Eigen::Vector3d sy0(0.1, 0.0, 0.3);
    for (bool absolute : {false, true}) {
        SCOPED_TRACE(absolute ? "absolute" : "scaled");
        const InversePrediction p = inverse_predict<2, 1>(fittest::Line{}, r, y0, sy0, absolute);
        const Eigen::MatrixXd& v = absolute ? r.covariance_unscaled : r.covariance;
        for (int t = 0; t < 3; ++t) {
            const double x0 = (y0[t] - r.beta[1]) / r.beta[0];
            EXPECT_NEAR(p.x0[t], x0, 1e-13 * (1 + std::fabs(x0)));
            // Moving y by dy moves the root by dy / b0, so the reading's variance and the curve's
            // variance at x0 add up and their root is divided by |b0|.
            const double u = std::sqrt(sy0[t] * sy0[t] + line_variance(v, x0)) / std::fabs(r.beta[0]);
            EXPECT_NEAR(p.sd_x0[t], u, 1e-12 * u);
        }
    }
    // One standard deviation for every reading.
    const InversePrediction one = inverse_predict<2, 1>(fittest::Line{}, r, y0, Eigen::VectorXd::Constant(1, 0.3));
    const InversePrediction each = inverse_predict<2, 1>(fittest::Line{}, r, y0, Eigen::Vector3d::Constant(0.3));
    // Exact equality: a single standard deviation must act just like the same value repeated for
    // each reading.
    EXPECT_EQ(one.sd_x0, each.sd_x0);
}

// y = b0 (x - b1)^2: a parabola through its vertex within the fitted range.
struct Parabola {
    template <class T>
    T operator()(const T* b, const T* x) const {
        return b[0] * (x[0] - b[1]) * (x[0] - b[1]);
    }
};

// y = b0 (x - b1)^3 + b2: flat at x = b1.
struct Cubic {
    template <class T>
    T operator()(const T* b, const T* x) const {
        const T u = x[0] - b[1];
        return b[0] * u * u * u + b[2];
    }
};

TEST(InversePrediction, RefusesWhatHasNoSingleRootOrIsFlat) {
    const Result r = line_fit();  // x_fit spans about [0, 5.5], y about [-2, 6]
    // Returns the message of a domain_error, or "no error" if nothing is thrown; an exception of
    // another type escapes and fails the test.
    const auto words = [](auto call) {
        try {
            call();
        } catch (const std::domain_error& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // A line of nonzero slope does take the value 100 somewhere, but far outside the fitted range,
    // and that counts as not reached.
    const std::string none = words([&] { inverse_predict<2, 1>(fittest::Line{}, r, Eigen::VectorXd::Constant(1, 100.0)); });
    EXPECT_NE(none.find("is not reached"), std::string::npos) << none;
    EXPECT_NE(none.find("y0 = 100"), std::string::npos) << none;

    Result p = r;
    // (x - 2.75)^2 = 1 has the roots 1.75 and 3.75, both inside the fitted x range.
    p.beta = Eigen::Vector2d(1.0, 2.75);
    const std::string twice = words([&] { inverse_predict<2, 1>(Parabola{}, p, Eigen::VectorXd::Constant(1, 1.0)); });
    EXPECT_NE(twice.find("not unique"), std::string::npos) << twice;

    Result c = r;
    // The only root of (x - 2.5)^3 + 1 = 1 is x = 2.5, where the slope 3 (x - 2.5)^2 is zero, so
    // no finite standard deviation follows from dividing by it.
    c.beta = Eigen::Vector3d(1.0, 2.5, 1.0);
    // Three parameters need a 3 by 3 covariance; the one copied from the line is 2 by 2.
    c.covariance = c.covariance_unscaled = Eigen::Matrix3d::Identity() * 1e-4;
    const std::string flat = words([&] { inverse_predict<3, 1>(Cubic{}, c, Eigen::VectorXd::Constant(1, 1.0)); });
    EXPECT_NE(flat.find("flat"), std::string::npos) << flat;

    // The Result holds two estimates but the cubic takes three. The extra parentheses keep the
    // template's comma from splitting the macro argument.
    EXPECT_THROW((inverse_predict<3, 1>(Cubic{}, r, Eigen::VectorXd::Constant(1, 1.0))), std::invalid_argument);
    EXPECT_THROW((inverse_predict<2, 1>(fittest::Line{}, r, Eigen::VectorXd::Constant(1, 1.0),
                                        Eigen::VectorXd::Constant(1, -0.1))),
                 std::invalid_argument);
    BandOptions bad;
    bad.level = 1.0;
    EXPECT_THROW((curve_band<2, 1>(fittest::Line{}, r, Eigen::VectorXd::Constant(1, 1.0), bad)), std::invalid_argument);
    // Back to a valid level, so that the correlation of 1 is the only reason left to refuse.
    bad.level = 0.95;
    bad.rxy = 1.0;
    EXPECT_THROW((curve_band<2, 1>(fittest::Line{}, r, Eigen::VectorXd::Constant(1, 1.0), bad)), std::invalid_argument);
    // Two columns of x for a model of one variable.
    EXPECT_THROW((curve_band<2, 1>(fittest::Line{}, r, Eigen::MatrixXd::Ones(2, 2))), std::invalid_argument);
}

// A fixed parameter adds nothing to the band.
TEST(CurveBand, AFixedParameterHasNoShare) {
    const fittest::LineData d = fittest::line_data(10);
    Options o;
    o.fixed_beta = {false, true};
    const Result r = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, -2), o);
    ASSERT_TRUE(r.ok());
    const Band b = curve_band<2, 1>(fittest::Line{}, r, Eigen::VectorXd::Constant(1, 2.0));
    // With the intercept held, V01 and V11 drop out and the variance at x = 2 is 4 V00, a standard
    // deviation of 2 sd(b0).
    EXPECT_NEAR(b.sd(0, 0), 2.0 * r.sd_beta[0], 1e-14);
}

TEST(FitStatistics, ChiSquarePValueAndInformationCriteria) {
    const Result r = line_fit(12);
    EXPECT_EQ(r.chi_square, r.sum_of_squares);
    EXPECT_EQ(r.degrees_of_freedom, 10);
    EXPECT_NEAR(r.reduced_chi_square, r.chi_square / 10, 1e-16);
    EXPECT_EQ(r.p_value, stats::chi_square_upper_tail(r.chi_square, 10));
    // For 2 degrees of freedom the upper tail is exp(-x/2).
    EXPECT_NEAR(stats::chi_square_upper_tail(3.0, 2), std::exp(-1.5), 1e-16);
    // The penalties for two parameters: 2 * 2 = 4 here, and 2 ln 12 for the twelve points below.
    EXPECT_NEAR(r.aic, r.chi_square + 4, 1e-13);
    EXPECT_NEAR(r.bic, r.chi_square + 2 * std::log(12.0), 1e-13);

    // Two points less two parameters leave zero degrees of freedom, so the p-value is undefined,
    // while the AIC does not need them.
    const Result none = line_fit(2);  // no degrees of freedom
    EXPECT_TRUE(std::isnan(none.p_value));
    EXPECT_FALSE(std::isnan(none.aic));
}

TEST(FitStatistics, TheSummaryShowsTheStrongCorrelations) {
    const Result r = line_fit(12);
    const std::string text = r.summary();
    for (const char* words : {"chi-square", "degrees of freedom", "reduced chi-square", "p-value"})
        EXPECT_NE(text.find(words), std::string::npos) << words << " in\n" << text;
    char pair[64];
    // The format has to match the summary's own to three significant digits, or the search for the
    // pair fails.
    std::snprintf(pair, sizeof pair, "beta[0]-beta[1] %.3g", r.correlation(0, 1));
    // Stops the test if the pair is hardly correlated, since the summary is then not expected to
    // list it.
    ASSERT_GT(std::fabs(r.correlation(0, 1)), 0.1);
    EXPECT_NE(text.find(pair), std::string::npos) << text;
}

}  // namespace
}  // namespace kalvent
