// Fits through the C++ interface against closed forms: the principal-axis line, ordinary
// least squares by the normal equations (estimates and covariance), exact exponential data
// and an implicit circle through exact points; each in the compile-time and runtime forms.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/principal_axis.hpp"
#include "fit/fit_models.hpp"
#include "kalvent/fit.hpp"

namespace kalvent {
namespace {

using fittest::LineData;

// One way of running a fit of a given problem.
struct Form {
    std::string name;
    // One signature for every form lets a single loop drive both the compile-time and the runtime
    // overloads of fit, with the same data, start and options.
    std::function<Result(const Eigen::MatrixXd& x, const Eigen::VectorXd& y,
                         const Eigen::VectorXd& beta0, const Options& options)>
        run;
};

// With unit weights, errors in x and y count equally, so the best line minimises perpendicular
// distances. That is the principal axis of the points, which gives the expected slope and
// intercept without iterating.
TEST(FitClosedForm, PrincipalAxisLineWithUnitWeights) {
    const std::vector<Form> forms = {
        {"compiled", [](auto& x, auto& y, auto& b, auto& o) { return fit<2, 1>(fittest::Line{}, x, y, b, o); }},
        {"runtime supplied", [](auto& x, auto& y, auto& b, auto& o) { return fit(fittest::dynamic_line(), x, y, b, o); }},
        {"runtime central", [](auto& x, auto& y, auto& b, auto& o) {
             DynamicModel m = fittest::dynamic_line();
             // The evaluate function stays the same; only the flag changes, so this form runs
             // without using the handwritten derivatives.
             m.supplies_derivatives = false;
             return fit(m, x, y, b, o);
         }},
    };
    const LineData d = fittest::line_data(25);
    const testkit::PrincipalAxis axis = testkit::principal_axis(d.x, d.y);
    const auto slope = static_cast<double>(axis.slope);
    const auto intercept = static_cast<double>(axis.intercept);
    // The defaults give 6 digits at least; tight tolerances go on to 10.
    Options tight;
    tight.sum_of_squares_tolerance = 1e-15;
    tight.parameter_tolerance = 1e-15;
    struct Accuracy {
        const char* name;
        Options options;
        // A relative tolerance, not a count of digits: at 1e-6, a slope near 1.5 may be off by
        // about 1.5e-6.
        double digits;
    };
    const Accuracy accuracies[] = {{"defaults", Options{}, 1e-6}, {"tight", tight, 1e-10}};
    for (const Form& form : forms)
    for (const Accuracy& accuracy : accuracies) {
        SCOPED_TRACE(form.name + " " + accuracy.name);
        const Result r = form.run(d.x, d.y, Eigen::Vector2d(1.0, 0.0), accuracy.options);
        // ASSERT leaves the whole test at the first failed fit, so the values below are read only
        // from a successful result.
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_NEAR(r.beta[0], slope, accuracy.digits * std::fabs(slope));
        EXPECT_NEAR(r.beta[1], intercept, accuracy.digits * std::fabs(intercept));
        // Every fitted point lies on the line, and the errors reconstruct the data.
        for (int i = 0; i < d.x.size(); ++i) {
            EXPECT_NEAR(r.y_fit(i, 0), r.beta[0] * r.x_fit(i, 0) + r.beta[1], 1e-12);
            // A tolerance of 0.0 demands equality: x_fit must be the very double that x + delta
            // gives. Delta is thus fitted minus observed, and epsilon on the next line has the
            // same sign.
            EXPECT_NEAR(r.x_fit(i, 0), d.x[i] + r.delta(i, 0), 0.0);
            EXPECT_NEAR(r.y_fit(i, 0) - r.epsilon(i, 0), d.y[i], 1e-12);
        }
        EXPECT_NEAR(r.sum_of_squares, r.delta.squaredNorm() + r.epsilon.squaredNorm(),
                    1e-12 * r.sum_of_squares);
    }
}

TEST(FitClosedForm, LeastSquaresMatchNormalEquationsAndTheirCovariance) {
    constexpr int kN = 14, kP = 3;
    Eigen::MatrixXd x(kN, 2);
    Eigen::VectorXd y(kN);
    for (int i = 0; i < kN; ++i) {
        x(i, 0) = 0.3 * i;
        x(i, 1) = std::cos(0.9 * i);
        // The small sine term keeps the residuals nonzero. On an exact plane, rss and s2 would be
        // near zero and the relative tolerances on them below would shrink to almost nothing.
        y[i] = 1.0 - 0.5 * x(i, 0) + 2.0 * x(i, 1) + 0.05 * std::sin(2.3 * i);
    }
    Eigen::MatrixXd design(kN, kP);
    // The column of ones comes first so that the columns follow the order of the plane's
    // parameters: constant, first x, second x.
    design << Eigen::VectorXd::Ones(kN), x;
    const Eigen::MatrixXd xtx_inv = (design.transpose() * design).inverse();
    const Eigen::VectorXd beta = xtx_inv * design.transpose() * y;
    const double rss = (y - design * beta).squaredNorm();
    // 14 observations less 3 parameters leave 11 degrees of freedom.
    const double s2 = rss / (kN - kP);
    const Eigen::MatrixXd cov = xtx_inv * s2;

    Options options;
    options.method = Method::least_squares;
    DynamicModel plane;
    plane.np = 3;
    plane.m = 2;
    plane.evaluate = [](const ModelEvaluation& e) {
        // x is stored column by column, so the second variable of observation i sits n places on:
        // with n = 14, observation 2 reads x[2] and x[16].
        for (int i = 0; i < e.n; ++i) e.f[i] = e.beta[0] + e.beta[1] * e.x[i] + e.beta[2] * e.x[i + e.n];
        return true;
    };
    const std::vector<Form> forms = {
        {"compiled", [](auto& x, auto& y, auto& b, auto& o) { return fit<3, 2>(fittest::Plane{}, x, y, b, o); }},
        {"runtime central", [&](auto& x, auto& y, auto& b, auto& o) { return fit(plane, x, y, b, o); }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const Result r = form.run(x, y, Eigen::Vector3d(0.0, 0.0, 0.0), options);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_LT((r.beta - beta).norm(), 1e-9 * beta.norm());
        EXPECT_LT((r.covariance - cov).norm(), 1e-7 * cov.norm());
        EXPECT_LT((r.sd_beta.array().square().matrix() - r.covariance.diagonal()).norm(),
                  1e-12 * cov.norm());
        EXPECT_NEAR(r.residual_variance, s2, 1e-9 * s2);
        EXPECT_NEAR(r.sum_of_squares, rss, 1e-9 * rss);
        EXPECT_EQ(r.degrees_of_freedom, kN - kP);
        // Ordinary least squares puts all the error in y, so delta must be exactly zero, not
        // merely small.
        EXPECT_EQ(r.delta.norm(), 0.0);
    }
}

TEST(FitClosedForm, ExactExponentialDataRecovered) {
    const LineData d = fittest::exponential_data(30);
    const std::vector<Form> forms = {
        {"compiled", [](auto& x, auto& y, auto& b, auto& o) { return fit<2, 1>(fittest::Exponential{}, x, y, b, o); }},
        {"runtime supplied", [](auto& x, auto& y, auto& b, auto& o) { return fit(fittest::dynamic_exponential(true), x, y, b, o); }},
        {"runtime central", [](auto& x, auto& y, auto& b, auto& o) { return fit(fittest::dynamic_exponential(false), x, y, b, o); }},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.name);
        const Result r = form.run(d.x, d.y, Eigen::Vector2d(1.0, 0.3), Options{});
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_NEAR(r.beta[0], 2.0, 1e-10);
        EXPECT_NEAR(r.beta[1], 0.5, 1e-10);
        // The data lie on the curve, so the true minimum is zero and only an absolute bound makes
        // sense.
        EXPECT_LT(r.sum_of_squares, 1e-20);
    }
}

TEST(FitClosedForm, ImplicitCircleThroughExactPoints) {
    constexpr int kN = 12;
    Eigen::MatrixXd x(kN, 2);
    for (int i = 0; i < kN; ++i) {
        // Twelve points 30 degrees apart, from 0.4 radians, on the circle with centre (1, -2) and
        // radius 3.
        const double t = 0.4 + 2.0 * M_PI * i / kN;
        x(i, 0) = 1.0 + 3.0 * std::cos(t);
        x(i, 1) = -2.0 + 3.0 * std::sin(t);
    }
    // The starting radius must not be zero: the derivative by b2 is -2·b2, which would vanish
    // there and give the radius no direction to move.
    const Eigen::Vector3d start(0.5, -1.5, 2.5);
    const std::vector<Result> results = {
        fit_implicit<3, 2>(fittest::Circle{}, x, start),
        fit_implicit(fittest::dynamic_circle(), x, start),
    };
    for (const Result& r : results) {
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_NEAR(r.beta[0], 1.0, 1e-8);
        EXPECT_NEAR(r.beta[1], -2.0, 1e-8);
        // The model uses only the square of b2, so -3 fits as well as 3 and the sign is left open.
        EXPECT_NEAR(std::fabs(r.beta[2]), 3.0, 1e-8);
        EXPECT_LT(r.delta.norm(), 1e-8);
    }
}

}  // namespace
}  // namespace kalvent
