// Correlated errors of x and y (Options::error_covariance) against independent minima: the
// straight line's reduction to a function of its slope, and the joint minimum of a
// nonlinear model over beta and every delta solved densely in long double.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <string>
#include <vector>

#include "kalvent/fit.hpp"
#include "fit/fit_models.hpp"

namespace kalvent {
namespace {

using Real = long double;

// Per-point standard deviations of x and y and the correlation of their errors.
struct PointErrors {
    Eigen::VectorXd ux, uy, r;
};

std::vector<Eigen::MatrixXd> blocks_of(const PointErrors& e) {
    std::vector<Eigen::MatrixXd> blocks;
    for (Eigen::Index i = 0; i < e.ux.size(); ++i) {
        const double c = e.r[i] * e.ux[i] * e.uy[i];
        blocks.push_back(Eigen::Matrix2d{{e.ux[i] * e.ux[i], c}, {c, e.uy[i] * e.uy[i]}});
    }
    return blocks;
}

// The errors of 12 points about a line, with the correlations `r` (one per point).
PointErrors line_errors(const Eigen::VectorXd& r) {
    const Eigen::Index n = r.size();
    PointErrors e{Eigen::VectorXd(n), Eigen::VectorXd(n), r};
    for (Eigen::Index i = 0; i < n; ++i) {
        e.ux[i] = 0.04 + 0.02 * std::cos(0.9 * i);
        e.uy[i] = 0.15 + 0.05 * std::sin(1.3 * i);
    }
    return e;
}

// The line y = a + b x through points with correlated errors, reduced: the minimum over the
// errors of point i is r_i^2 / v_i(b) with r_i = y_i - a - b x_i and
// v_i(b) = uy_i^2 + b^2 ux_i^2 - 2 b cov_i; for each b the best a is the weighted mean of
// y_i - b x_i, so the slope is the root of the derivative of the remaining one-dimensional
// function, found here by bisection in long double.
struct LineMinimum {
    Real a, b, chi_square;
};

struct ReducedLine {
    const fittest::LineData& d;
    const PointErrors& e;

    Real variance(Eigen::Index i, Real b) const {
        const Real ux = e.ux[i], uy = e.uy[i], cov = e.r[i] * e.ux[i] * e.uy[i];
        return uy * uy + b * b * ux * ux - 2 * b * cov;
    }
    Real intercept(Real b) const {
        Real sw = 0, swy = 0;
        for (Eigen::Index i = 0; i < d.x.size(); ++i) {
            const Real w = 1 / variance(i, b);
            sw += w;
            swy += w * (d.y[i] - b * d.x[i]);
        }
        return swy / sw;
    }
    // d/db of sum r_i^2 / v_i(b) at the best a (whose own derivative is zero there).
    Real slope_derivative(Real b) const {
        const Real a = intercept(b);
        Real sum = 0;
        for (Eigen::Index i = 0; i < d.x.size(); ++i) {
            const Real res = d.y[i] - a - b * d.x[i], v = variance(i, b);
            const Real ux = e.ux[i], cov = e.r[i] * e.ux[i] * e.uy[i];
            sum += -2 * res * d.x[i] / v - res * res * (2 * b * ux * ux - 2 * cov) / (v * v);
        }
        return sum;
    }
    LineMinimum solve(Real lo, Real hi) const {
        Real flo = slope_derivative(lo);
        for (int it = 0; it < 200; ++it) {
            const Real mid = (lo + hi) / 2, fm = slope_derivative(mid);
            if ((fm < 0) == (flo < 0)) {
                lo = mid;
                flo = fm;
            } else {
                hi = mid;
            }
        }
        const Real b = (lo + hi) / 2, a = intercept(b);
        Real chi = 0;
        for (Eigen::Index i = 0; i < d.x.size(); ++i) {
            const Real res = d.y[i] - a - b * d.x[i];
            chi += res * res / variance(i, b);
        }
        return {a, b, chi};
    }
};

// Tight tolerances: the comparisons ask for more digits than the defaults give (the fit
// stops on the change of the parameters alone). The minimum is flat: near it the sum of
// squares changes by a part in 2^52 (where the trust region stops finding steps that lower
// it) over a displacement of about 2^-26 standard deviations of the parameters, so the
// parameters are compared within kFlat standard deviations and the chi-square to 1e-11.
constexpr double kFlat = 2e-7;
Options tight(ErrorCovariance c) {
    Options o;
    o.error_covariance = std::move(c);
    o.sum_of_squares_tolerance = 0.0;
    o.parameter_tolerance = 1e-15;
    o.max_iterations = 200;
    return o;
}

// y = b0 x + b1 (fittest::Line): b0 is the slope.
TEST(CorrelatedErrors, StraightLineMatchesItsReduction) {
    const fittest::LineData d = fittest::line_data(12);
    const Eigen::Index n = d.x.size();
    struct Case {
        const char* name;
        Eigen::VectorXd r;
    };
    Eigen::VectorXd mixed(n);
    for (Eigen::Index i = 0; i < n; ++i) mixed[i] = (i % 3 == 0 ? -0.8 : 0.6) * std::cos(0.4 * i);
    const Case cases[] = {{"zero", Eigen::VectorXd::Zero(n)},
                          {"one for all", Eigen::VectorXd::Constant(n, 0.7)},
                          {"strong negative for all", Eigen::VectorXd::Constant(n, -0.95)},
                          {"mixed signs", mixed}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PointErrors e = line_errors(c.r);
        const Result r = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0),
                                   tight(ErrorCovariance::per_observation(blocks_of(e))));
        ASSERT_TRUE(r.ok()) << r.message();
        const LineMinimum want = ReducedLine{d, e}.solve(0.5L, 3.0L);
        EXPECT_NEAR(r.beta[0], static_cast<double>(want.b), kFlat * r.sd_beta[0]);
        EXPECT_NEAR(r.beta[1], static_cast<double>(want.a), kFlat * r.sd_beta[1]);
        EXPECT_NEAR(r.chi_square, static_cast<double>(want.chi_square), 1e-11 * want.chi_square);
        // The reported errors are the user's: x_fit = x + delta on the curve y_fit = y +
        // epsilon, and their quadratic forms add up to the chi-square.
        double sum = 0;
        const auto blocks = blocks_of(e);
        for (Eigen::Index i = 0; i < n; ++i) {
            EXPECT_NEAR(r.y_fit(i, 0), r.beta[0] * r.x_fit(i, 0) + r.beta[1], 1e-12);
            EXPECT_NEAR(r.y_fit(i, 0) - d.y[i], r.epsilon(i, 0), 1e-12);
            const Eigen::Vector2d ei(r.delta(i, 0), r.epsilon(i, 0));
            sum += ei.dot(blocks[static_cast<std::size_t>(i)].ldlt().solve(ei));
        }
        EXPECT_NEAR(sum, r.chi_square, 1e-10 * r.chi_square);
    }
}

// One block for all and the same block per point are the same problem.
TEST(CorrelatedErrors, ASharedBlockIsTheBlockOfEveryPoint) {
    const fittest::LineData d = fittest::line_data(10);
    const Eigen::Matrix2d block{{0.01, 0.012}, {0.012, 0.04}};
    const Result shared = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0),
                                    tight(ErrorCovariance::shared(block)));
    const Result each = fit<2, 1>(
        fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0),
        tight(ErrorCovariance::per_observation(std::vector<Eigen::MatrixXd>(10, block))));
    ASSERT_TRUE(shared.ok() && each.ok());
    EXPECT_NEAR(shared.beta[0], each.beta[0], kFlat * each.sd_beta[0]);
    EXPECT_NEAR(shared.chi_square, each.chi_square, 1e-13 * each.chi_square);
    const PointErrors same{Eigen::VectorXd::Constant(10, 0.1), Eigen::VectorXd::Constant(10, 0.2),
                     Eigen::VectorXd::Constant(10, 0.6)};
    const LineMinimum want = ReducedLine{d, same}.solve(0.5L, 3.0L);
    EXPECT_NEAR(shared.beta[0], static_cast<double>(want.b), kFlat * shared.sd_beta[0]);
}

// A correlation of zero is the uncorrelated fit with the same standard deviations.
TEST(CorrelatedErrors, ZeroCorrelationIsTheUncorrelatedFit) {
    const fittest::LineData d = fittest::exponential_data(15);
    Eigen::VectorXd y = d.y;
    for (Eigen::Index i = 0; i < y.size(); ++i) y[i] += 0.05 * std::sin(2.3 * i);
    const PointErrors e = line_errors(Eigen::VectorXd::Zero(15));
    Options plain;
    plain.sx = e.ux;
    plain.sy = e.uy;
    plain.sum_of_squares_tolerance = 0.0;
    plain.parameter_tolerance = 1e-15;
    plain.max_iterations = 200;
    const Result uncorrelated = fit<2, 1>(fittest::Exponential{}, d.x, y, Eigen::Vector2d(1, 0.3), plain);
    const Result correlated = fit<2, 1>(fittest::Exponential{}, d.x, y, Eigen::Vector2d(1, 0.3),
                                        tight(ErrorCovariance::per_observation(blocks_of(e))));
    ASSERT_TRUE(uncorrelated.ok() && correlated.ok());
    for (int k = 0; k < 2; ++k) {
        EXPECT_NEAR(correlated.beta[k], uncorrelated.beta[k], 1e-12 * std::fabs(uncorrelated.beta[k]));
        EXPECT_NEAR(correlated.sd_beta[k], uncorrelated.sd_beta[k], 1e-9 * uncorrelated.sd_beta[k]);
    }
    EXPECT_NEAR(correlated.chi_square, uncorrelated.chi_square, 1e-12 * uncorrelated.chi_square);
    EXPECT_NEAR((correlated.delta - uncorrelated.delta).cwiseAbs().maxCoeff(), 0.0, 1e-12);
    EXPECT_NEAR((correlated.epsilon - uncorrelated.epsilon).cwiseAbs().maxCoeff(), 0.0, 1e-12);
}

// y = b0 exp(b1 x) with correlated errors: the minimum over beta and every delta of the
// whitened residuals L_i^-1 e_i (C_i = L_i L_i^T) by Gauss-Newton in long double on all
// unknowns at once, and the unscaled covariance as the beta block of (J^T J)^-1.
TEST(CorrelatedErrors, NonlinearModelMatchesTheDenseJointMinimum) {
    using Vec = Eigen::Matrix<Real, Eigen::Dynamic, 1>;
    using Mat = Eigen::Matrix<Real, Eigen::Dynamic, Eigen::Dynamic>;
    const int n = 9;
    Eigen::VectorXd x(n), y(n), r(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 0.3 * i + 0.02 * std::cos(2.0 * i);
        y[i] = 1.5 * std::exp(0.4 * x[i]) + 0.06 * std::sin(1.9 * i + 0.5);
        r[i] = 0.9 * std::sin(0.8 * i + 0.2);
    }
    const PointErrors e = line_errors(r);
    const auto blocks = blocks_of(e);
    const Result fitted = fit<2, 1>(fittest::Exponential{}, x, y, Eigen::Vector2d(1, 0.2),
                                    tight(ErrorCovariance::per_observation(blocks)));
    ASSERT_TRUE(fitted.ok()) << fitted.message();

    // Unknowns: b0, b1, delta_0 .. delta_{n-1}; residuals: 2 per point.
    std::vector<Mat> whiten;  // L_i^-1
    for (const auto& b : blocks) {
        Mat c = b.cast<Real>();
        Mat l = c.llt().matrixL();
        whiten.push_back(l.inverse());
    }
    Vec theta(n + 2);
    theta << 1.0L, 0.2L, Vec::Zero(n);
    Mat jac(2 * n, n + 2);
    Vec res(2 * n);
    const auto linearise = [&] {
        jac.setZero();
        for (int i = 0; i < n; ++i) {
            const Real z = x[i] + theta[2 + i], g = std::exp(theta[1] * z);
            Eigen::Matrix<Real, 2, 1> err(theta[2 + i], theta[0] * g - y[i]);
            Eigen::Matrix<Real, 2, 3> d;  // d err / d (b0, b1, delta_i)
            d << 0, 0, 1, g, theta[0] * z * g, theta[0] * theta[1] * g;
            res.segment<2>(2 * i) = whiten[i] * err;
            const Eigen::Matrix<Real, 2, 3> w = whiten[i] * d;
            jac.block<2, 2>(2 * i, 0) = w.leftCols<2>();
            jac.block<2, 1>(2 * i, 2 + i) = w.col(2);
        }
    };
    for (int it = 0; it < 60; ++it) {
        linearise();
        const Vec step = (jac.transpose() * jac).ldlt().solve(-(jac.transpose() * res));
        Real scale = 1;  // halve a step that does not lower the sum
        const Vec start = theta;
        const Real before = res.squaredNorm();
        for (int h = 0; h < 30; ++h) {
            theta = start + scale * step;
            linearise();
            if (res.squaredNorm() <= before) break;
            scale /= 2;
        }
    }
    linearise();
    const Mat inverse = (jac.transpose() * jac).inverse();
    EXPECT_NEAR(fitted.beta[0], static_cast<double>(theta[0]), kFlat * fitted.sd_beta[0]);
    EXPECT_NEAR(fitted.beta[1], static_cast<double>(theta[1]), kFlat * fitted.sd_beta[1]);
    EXPECT_NEAR(fitted.chi_square, static_cast<double>(res.squaredNorm()), 1e-11 * res.squaredNorm());
    for (int i = 0; i < n; ++i)
        EXPECT_NEAR(fitted.delta(i, 0), static_cast<double>(theta[2 + i]), kFlat * e.ux[i]);
    for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k)
            EXPECT_NEAR(fitted.covariance_unscaled(j, k), static_cast<double>(inverse(j, k)),
                        1e-7 * std::sqrt(static_cast<double>(inverse(j, j) * inverse(k, k))))
                << j << "," << k;
}

// A runtime model without derivatives (central differences of the adjusted model) reaches
// the same minimum as the compile-time one.
TEST(CorrelatedErrors, RuntimeModelWithDifferencesAgrees) {
    const fittest::LineData d = fittest::exponential_data(12);
    Eigen::VectorXd y = d.y;
    for (Eigen::Index i = 0; i < y.size(); ++i) y[i] += 0.04 * std::cos(1.7 * i);
    const PointErrors e = line_errors(Eigen::VectorXd::Constant(12, -0.5));
    const Options o = tight(ErrorCovariance::per_observation(blocks_of(e)));
    const Result compiled = fit<2, 1>(fittest::Exponential{}, d.x, y, Eigen::Vector2d(1, 0.3), o);
    const Result runtime = fit(fittest::dynamic_exponential(false), d.x, y, Eigen::Vector2d(1, 0.3), o);
    const Result supplied = fit(fittest::dynamic_exponential(true), d.x, y, Eigen::Vector2d(1, 0.3), o);
    ASSERT_TRUE(compiled.ok() && runtime.ok() && supplied.ok());
    EXPECT_NEAR(runtime.beta[1], compiled.beta[1], 1e-5 * compiled.sd_beta[1]);
    EXPECT_NEAR(supplied.beta[1], compiled.beta[1], kFlat * compiled.sd_beta[1]);
    EXPECT_NEAR(runtime.sd_beta[1], compiled.sd_beta[1], 1e-6 * compiled.sd_beta[1]);
}

// An implicit model takes the M by M covariance of the errors of x: the weights are its
// inverse.
TEST(CorrelatedErrors, ImplicitModelTakesTheCovarianceOfX) {
    const int n = 12;
    Eigen::MatrixXd x(n, 2);
    for (int i = 0; i < n; ++i) {
        const double t = 0.5 * i;
        x(i, 0) = 1 + 2 * std::cos(t) + 0.03 * std::sin(3.0 * i);
        x(i, 1) = -1 + 2 * std::sin(t) + 0.03 * std::cos(2.0 * i);
    }
    const Eigen::Matrix2d c{{0.02, -0.01}, {-0.01, 0.03}};
    Options by_covariance;
    by_covariance.error_covariance = ErrorCovariance::shared(c);
    Options by_weights;
    by_weights.weight_x = Weights::full(c.inverse());
    const Eigen::Vector3d start(0.8, -0.8, 1.8);
    const Result a = fit_implicit<3, 2>(fittest::Circle{}, x, start, by_covariance);
    const Result b = fit_implicit<3, 2>(fittest::Circle{}, x, start, by_weights);
    ASSERT_TRUE(a.ok() && b.ok()) << a.message();
    EXPECT_NEAR((a.beta - b.beta).cwiseAbs().maxCoeff(), 0.0, 1e-12);
    EXPECT_NEAR(a.chi_square, b.chi_square, 1e-12 * b.chi_square);
}

// Options that cannot serve: one clear OptionError each, before anything is fitted.
TEST(CorrelatedErrors, BadBlocksAreRefusedNamingThePoint) {
    const fittest::LineData d = fittest::line_data(6);
    const auto good = [] { return Eigen::Matrix2d{{0.01, 0.005}, {0.005, 0.04}}; };
    struct Case {
        const char* name;
        Options options;
        OptionError::Problem problem;
        Eigen::Index point;
        const char* words;
    };
    const auto per_point = [&](Eigen::Index at, Eigen::MatrixXd bad) {
        std::vector<Eigen::MatrixXd> blocks(6, good());
        blocks[static_cast<std::size_t>(at)] = std::move(bad);
        Options o;
        o.error_covariance = ErrorCovariance::per_observation(std::move(blocks));
        return o;
    };
    const auto with = [&](auto change) {
        Options o;
        o.error_covariance = ErrorCovariance::shared(good());
        change(o);
        return o;
    };
    const double nan = std::nan("");
    std::vector<Case> cases;
    cases.push_back({"correlation 1", per_point(3, Eigen::Matrix2d{{0.01, 0.02}, {0.02, 0.04}}),
                     OptionError::Problem::value, 3, "not positive definite"});
    cases.push_back({"correlation above 1", per_point(2, Eigen::Matrix2d{{0.01, 0.03}, {0.03, 0.04}}),
                     OptionError::Problem::value, 2, "not positive definite"});
    cases.push_back({"NaN", per_point(4, Eigen::Matrix2d{{0.01, nan}, {nan, 0.04}}),
                     OptionError::Problem::value, 4, "nan"});
    cases.push_back({"negative variance", per_point(1, Eigen::Matrix2d{{-0.01, 0}, {0, 0.04}}),
                     OptionError::Problem::value, 1, "variance"});
    cases.push_back({"not symmetric", per_point(0, Eigen::Matrix2d{{0.01, 0.001}, {0.004, 0.04}}),
                     OptionError::Problem::value, 0, "not symmetric"});
    cases.push_back({"wrong size", per_point(5, Eigen::Matrix3d::Identity()),
                     OptionError::Problem::shape, 5, "expected 2 by 2"});
    {
        Options o;
        o.error_covariance = ErrorCovariance::per_observation(std::vector<Eigen::MatrixXd>(5, good()));
        cases.push_back({"too few blocks", o, OptionError::Problem::shape, -1, "one per observation"});
    }
    cases.push_back({"with sx", with([](Options& o) { o.sx = Eigen::MatrixXd::Constant(1, 1, 0.1); }),
                     OptionError::Problem::rule, -1, "sx"});
    cases.push_back({"with weight_y", with([](Options& o) { o.weight_y = Weights::scalar(2.0); }),
                     OptionError::Problem::rule, -1, "weight_y"});
    cases.push_back({"least squares", with([](Options& o) { o.method = Method::least_squares; }),
                     OptionError::Problem::rule, -1, "least squares"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0), c.options);
            ADD_FAILURE() << "no error";
        } catch (const OptionError& e) {
            EXPECT_EQ(e.option(), "error_covariance");
            EXPECT_EQ(e.problem(), c.problem);
            EXPECT_EQ(e.point(), c.point);
            EXPECT_NE(std::string(e.what()).find(c.words), std::string::npos) << e.what();
            if (c.point >= 0) {
                EXPECT_NE(std::string(e.what()).find("point " + std::to_string(c.point)),
                          std::string::npos) << e.what();
            }
        }
    }
}

// A Fitter continues a fit with correlated errors on the same transformed problem.
TEST(CorrelatedErrors, AResumedFitKeepsTheCorrelations) {
    const fittest::LineData d = fittest::exponential_data(12);
    Eigen::VectorXd y = d.y;
    for (Eigen::Index i = 0; i < y.size(); ++i) y[i] += 0.04 * std::cos(1.7 * i);
    const PointErrors e = line_errors(Eigen::VectorXd::Constant(12, 0.8));
    Options o = tight(ErrorCovariance::per_observation(blocks_of(e)));
    const Result whole = fit<2, 1>(fittest::Exponential{}, d.x, y, Eigen::Vector2d(1, 0.3), o);
    o.max_iterations = 2;
    Fitter fitter;
    const Result start = fitter.fit<2, 1>(fittest::Exponential{}, d.x, y, Eigen::Vector2d(1, 0.3), o);
    ASSERT_EQ(start.status, Status::iteration_limit);
    const Result rest = fitter.resume(100);
    ASSERT_TRUE(rest.ok() && whole.ok());
    EXPECT_NEAR(rest.beta[1], whole.beta[1], kFlat * whole.sd_beta[1]);
    EXPECT_NEAR(rest.chi_square, whole.chi_square, 1e-10 * whole.chi_square);
}

}  // namespace
}  // namespace kalvent
