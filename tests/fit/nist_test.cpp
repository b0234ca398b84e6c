// The interface's default options against certified answers: the 27 nonlinear
// least-squares problems of the NIST Statistical Reference Datasets (nist_problems.hpp),
// both starts each, and York's weighted straight line with errors in both variables,
// whose minimum is found here in long double.
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "fit/nist_problems.hpp"
#include "kalvent/fit.hpp"

namespace kalvent::nist {
namespace {

constexpr double kParameterDigits = 6;  // correct significant digits of every parameter
constexpr double kDeviationDigits = 4;  // and of every standard deviation

// Lanczos1's residuals (about 8e-14) are at the rounding of its data: its responses read
// into double differ from the published decimals by up to 2.2e-16 of their size, which is
// 0.3 % of a residual, so the sum of squares at the fitted parameters is 0.09 % from the
// certified one even with the model evaluated in long double (0.19 % in double): its
// certified standard deviations, s·sqrt(C), are out of reach of any fit of these data in
// double precision beyond about 3.4 digits.
constexpr double kLanczos1DeviationDigits = 2.5;

class Certified : public ::testing::TestWithParam<Case> {};

// Ordinary least squares (the problems' x are exact), every other option at its default:
// every parameter and every standard deviation to the digits asked for, from either start.
TEST_P(Certified, DefaultsReachTheCertifiedValuesFromBothStarts) {
    const Case& c = GetParam();
    Problem p = read_problem(c.name);
    if (c.log_response) p.y = p.y.array().log().matrix();
    const double deviation_digits =
        std::string_view(c.name) == "Lanczos1" ? kLanczos1DeviationDigits : kDeviationDigits;
    Options options;
    options.method = Method::least_squares;
    for (const Eigen::VectorXd* start : {&p.start1, &p.start2}) {
        SCOPED_TRACE(start == &p.start1 ? "start 1" : "start 2");
        const Result r = c.run(p.x, p.y, *start, options);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_GE(fewest_digits(r.beta, p.beta), kParameterDigits)
            << "beta " << r.beta.transpose() << "\nwant " << p.beta.transpose();
        EXPECT_GE(fewest_digits(r.sd_beta, p.sd_beta), deviation_digits)
            << "sd_beta " << r.sd_beta.transpose() << "\nwant    " << p.sd_beta.transpose();
    }
}

INSTANTIATE_TEST_SUITE_P(Nist, Certified, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The reader against the first problem's file as published.
TEST(NistReader, ReadsStartsCertifiedValuesAndData) {
    const Problem p = read_problem("Misra1a");
    ASSERT_EQ(p.beta.size(), 2);
    EXPECT_EQ(p.start1, Eigen::Vector2d(500, 1e-4));
    EXPECT_EQ(p.start2, Eigen::Vector2d(250, 5e-4));
    EXPECT_EQ(p.beta, Eigen::Vector2d(2.3894212918E+02, 5.5015643181E-04));
    EXPECT_EQ(p.sd_beta, Eigen::Vector2d(2.7070075241E+00, 7.2668688436E-06));
    EXPECT_EQ(p.sum_of_squares, 1.2455138894E-01);
    ASSERT_EQ(p.x.rows(), 14);
    ASSERT_EQ(p.x.cols(), 1);
    EXPECT_EQ(p.y[0], 10.07);
    EXPECT_EQ(p.x(0, 0), 77.6);
    EXPECT_EQ(p.y[13], 81.78);
    EXPECT_EQ(p.x(13, 0), 760.0);
    EXPECT_THROW(read_problem("NoSuchProblem"), std::runtime_error);
}

// ---------------------------------------------------------------------------------------
// York's line: Pearson's ten points with York's weights of x and y. For y = a + b·x the
// errors of each point that reach the line at least cost leave r_i² / v_i(b), with
// r_i = y_i - a - b·x_i and v_i(b) = 1/wy_i + b²/wx_i, so (a, b) minimise
//     F(a, b) = sum_i r_i² / v_i(b).
// At fixed b the best a is the weighted mean a(b) = sum q_i (y_i - b x_i) / sum q_i with
// q_i = 1/v_i(b), and there dF/da = 0, so dF/db along a(b) is the partial derivative
//     dF/db = -2 sum_i q_i r_i (x_i + b r_i q_i / wx_i),
// whose root bisection finds in long double. The covariance is that of the Gauss-Newton
// matrix of (a, b, delta) with delta eliminated: S/(N - 2) · (sum_i q_i g_i g_i')^-1 with
// g_i = (1, X_i) at the fitted x X_i = x_i + q_i b r_i / wx_i.
using Real = long double;

struct YorkLine {
    template <class T> T operator()(const T* b, const T* x) const { return b[0] + b[1] * x[0]; }
};

struct YorkData {
    static constexpr int n = 10;
    static constexpr double x[n] = {0.0, 0.9, 1.8, 2.6, 3.3, 4.4, 5.2, 6.1, 6.5, 7.4};
    static constexpr double y[n] = {5.9, 5.4, 4.4, 4.6, 3.5, 3.7, 2.8, 2.8, 2.4, 1.5};
    static constexpr double wx[n] = {1000, 1000, 500, 800, 200, 80, 60, 20, 1.8, 1};
    static constexpr double wy[n] = {1, 1.8, 4, 8, 20, 20, 70, 70, 100, 500};
};

Real york_intercept(Real b) {
    Real sq = 0, sqr = 0;
    for (int i = 0; i < YorkData::n; ++i) {
        const Real q = 1 / (1 / Real(YorkData::wy[i]) + b * b / YorkData::wx[i]);
        sq += q;
        sqr += q * (YorkData::y[i] - b * YorkData::x[i]);
    }
    return sqr / sq;
}

Real york_slope_derivative(Real b) {
    const Real a = york_intercept(b);
    Real d = 0;
    for (int i = 0; i < YorkData::n; ++i) {
        const Real q = 1 / (1 / Real(YorkData::wy[i]) + b * b / YorkData::wx[i]);
        const Real r = YorkData::y[i] - a - b * YorkData::x[i];
        d += q * r * (YorkData::x[i] + b * r * q / YorkData::wx[i]);
    }
    return -2 * d;
}

TEST(YorkLine, DefaultsReachTheMinimumToEightDigits) {
    // The slope lies in [-0.6, -0.4], where dF/db goes from negative to positive.
    Real lo = -0.6L, hi = -0.4L;
    ASSERT_LT(york_slope_derivative(lo), 0);
    ASSERT_GT(york_slope_derivative(hi), 0);
    for (int k = 0; k < 200 && lo < hi; ++k) {
        const Real mid = (lo + hi) / 2;
        if (mid == lo || mid == hi) break;
        (york_slope_derivative(mid) < 0 ? lo : hi) = mid;
    }
    const Real b = (lo + hi) / 2, a = york_intercept(b);
    Real s = 0;
    Eigen::Matrix<Real, 2, 2> normal = Eigen::Matrix<Real, 2, 2>::Zero();
    for (int i = 0; i < YorkData::n; ++i) {
        const Real q = 1 / (1 / Real(YorkData::wy[i]) + b * b / YorkData::wx[i]);
        const Real r = YorkData::y[i] - a - b * YorkData::x[i];
        const Eigen::Matrix<Real, 2, 1> g(1, YorkData::x[i] + q * b * r / YorkData::wx[i]);
        s += q * r * r;
        normal += q * g * g.transpose();
    }
    const Eigen::Matrix<Real, 2, 2> cov = s / (YorkData::n - 2) * normal.inverse();
    const Eigen::Vector2d want(static_cast<double>(a), static_cast<double>(b));
    const Eigen::Vector2d want_sd(static_cast<double>(std::sqrt(cov(0, 0))),
                                  static_cast<double>(std::sqrt(cov(1, 1))));
    // York's published answer, to the digits it gives.
    EXPECT_NEAR(want[0], 5.4799, 5e-5);
    EXPECT_NEAR(want[1], -0.4805, 5e-5);

    const Eigen::Map<const Eigen::VectorXd> x(YorkData::x, YorkData::n), y(YorkData::y, YorkData::n);
    Options options;
    options.weight_x = Weights::diagonal(Eigen::Map<const Eigen::VectorXd>(YorkData::wx, YorkData::n));
    options.weight_y = Weights::diagonal(Eigen::Map<const Eigen::VectorXd>(YorkData::wy, YorkData::n));
    const Result r = fit<2, 1>(YorkLine{}, x, y, Eigen::Vector2d(6, -0.6), options);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_GE(fewest_digits(r.beta, want), 8) << r.beta.transpose() << "\nwant " << want.transpose();
    EXPECT_GE(fewest_digits(r.sd_beta, want_sd), kDeviationDigits)
        << r.sd_beta.transpose() << "\nwant " << want_sd.transpose();
}

}  // namespace
}  // namespace kalvent::nist
