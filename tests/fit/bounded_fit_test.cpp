// Bounded fits against independent oracles: the objective each kind of fit minimises,
// written in closed form over the parameters alone (a line with errors in both variables,
// the distances to a circle, the residuals of least squares), its gradient by central
// differences at the reported estimates, and the fit with the bounded parameter fixed.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "fit/fit_models.hpp"
#include "kalvent/fit.hpp"

namespace kalvent {
namespace {

using fittest::LineData;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kSx = 0.1, kSy = 0.2;  // the line's standard deviations

// The objective of a fit as a function of the parameters alone (the x errors minimised
// out), and the fits that minimise it.
struct Problem {
    std::string name;
    std::function<double(const Eigen::VectorXd& beta)> objective;
    std::function<Result(const Eigen::VectorXd& beta0, const Options& options)> fit;
    Options options;  // the problem's own (weights, method)
    Eigen::VectorXd start;
    // How near the fit's sum of squares comes to the objective at its estimates, relative:
    // an implicit fit meets its model only as closely as its last penalty lets it.
    double sum_tolerance = 1e-9;
};

// A line y = b0·x + b1 with standard deviations kSx, kSy: each point's weighted squared
// distance from the line is (y - b0·x - b1)^2 / (kSy^2 + b0^2 kSx^2).
Problem line_problem() {
    static const LineData d = fittest::line_data(25);
    Options o;
    o.sx = Eigen::MatrixXd::Constant(1, 1, kSx);
    o.sy = Eigen::MatrixXd::Constant(1, 1, kSy);
    return {"odr line",
            [](const Eigen::VectorXd& b) {
                const double v = kSy * kSy + b[0] * b[0] * kSx * kSx;
                return (d.y.array() - b[0] * d.x.array() - b[1]).square().sum() / v;
            },
            [](const Eigen::VectorXd& b0, const Options& options) {
                return fit<2, 1>(fittest::Line{}, d.x, d.y, b0, options);
            },
            o, Eigen::Vector2d(1.0, 0.0)};
}

// The same line with correlated errors of x and y (one covariance block for every point,
// correlation kRxy): the variance of y - b0·x - b1 is kSy^2 + b0^2 kSx^2 - 2 b0 kRxy kSx kSy.
constexpr double kRxy = 0.6;
Problem correlated_line_problem() {
    static const LineData d = fittest::line_data(25);
    const double c = kRxy * kSx * kSy;
    Options o;
    o.error_covariance = ErrorCovariance::shared(Eigen::Matrix2d{{kSx * kSx, c}, {c, kSy * kSy}});
    return {"odr line, correlated errors",
            [c](const Eigen::VectorXd& b) {
                const double v = kSy * kSy + b[0] * b[0] * kSx * kSx - 2 * b[0] * c;
                return (d.y.array() - b[0] * d.x.array() - b[1]).square().sum() / v;
            },
            [](const Eigen::VectorXd& b0, const Options& options) {
                return fit<2, 1>(fittest::Line{}, d.x, d.y, b0, options);
            },
            o, Eigen::Vector2d(1.0, 0.0)};
}

// Points near the circle of centre (1, 2) and radius 3; the implicit fit minimises the sum
// of squared distances to the circle, (|p - c| - r)^2.
Problem circle_problem() {
    static const Eigen::MatrixXd points = [] {
        const int n = 20;
        Eigen::MatrixXd p(n, 2);
        for (int i = 0; i < n; ++i) {
            const double t = 0.3 * i, r = 3.0 + 0.05 * std::sin(2.3 * i);
            p(i, 0) = 1.0 + r * std::cos(t);
            p(i, 1) = 2.0 + r * std::sin(t);
        }
        return p;
    }();
    return {"implicit circle",
            [](const Eigen::VectorXd& b) {
                const Eigen::ArrayXd u = points.col(0).array() - b[0],
                                     v = points.col(1).array() - b[1];
                return ((u * u + v * v).sqrt() - b[2]).square().sum();
            },
            [](const Eigen::VectorXd& b0, const Options& options) {
                return fit_implicit<3, 2>(fittest::Circle{}, points, b0, options);
            },
            Options{},
            Eigen::Vector3d(0.5, 1.5, 2.0),
            1e-4};
}

// y = b0·exp(b1·x) by least squares (x exact), with unit weights.
Problem least_squares_problem() {
    static const LineData d = [] {
        LineData e = fittest::exponential_data(30);
        for (int i = 0; i < 30; ++i) e.y[i] += 0.05 * std::sin(1.9 * i);
        return e;
    }();
    Options o;
    o.method = Method::least_squares;
    return {"least squares exp",
            [](const Eigen::VectorXd& b) {
                return ((b[1] * d.x.array()).exp() * b[0] - d.y.array()).square().sum();
            },
            [](const Eigen::VectorXd& b0, const Options& options) {
                return fit<2, 1>(fittest::Exponential{}, d.x, d.y, b0, options);
            },
            o, Eigen::Vector2d(1.0, 0.3)};
}

// The gradient of f at b by central differences.
Eigen::VectorXd gradient(const std::function<double(const Eigen::VectorXd&)>& f,
                         const Eigen::VectorXd& b) {
    Eigen::VectorXd g(b.size());
    for (Eigen::Index k = 0; k < b.size(); ++k) {
        const double h = 1e-6 * std::max(1.0, std::fabs(b[k]));
        Eigen::VectorXd up = b, down = b;
        up[k] += h;
        down[k] -= h;
        g[k] = (f(up) - f(down)) / (2 * h);
    }
    return g;
}

Options bounded(Options o, Eigen::VectorXd lower, Eigen::VectorXd upper) {
    o.lower_bounds = std::move(lower);
    o.upper_bounds = std::move(upper);
    return o;
}

// The estimates agree within a small part of their standard deviations.
void expect_same_estimates(const Result& a, const Result& b, double part) {
    for (Eigen::Index k = 0; k < a.beta.size(); ++k) {
        SCOPED_TRACE("beta[" + std::to_string(k) + "]");
        const double scale = std::max(a.sd_beta[k], 1e-8 * std::fabs(a.beta[k]));
        EXPECT_NEAR(a.beta[k], b.beta[k], part * scale);
        EXPECT_NEAR(a.sd_beta[k], b.sd_beta[k], 1e-4 * b.sd_beta[k] + 1e-14);
    }
}

// The first-order conditions at a bounded fit's estimates, from the objective's own
// gradient: zero for a free parameter (against the change of the objective over one
// standard deviation), and into the box (the objective grows into it) on a bound.
void expect_first_order_conditions(const Problem& p, const Result& r) {
    // The fit's sum of squares is the objective at its estimates (the x errors minimised).
    EXPECT_NEAR(r.sum_of_squares, p.objective(r.beta), p.sum_tolerance * r.sum_of_squares);
    const Eigen::VectorXd g = gradient(p.objective, r.beta);
    for (Eigen::Index k = 0; k < r.beta.size(); ++k) {
        SCOPED_TRACE("gradient of beta[" + std::to_string(k) + "] = " + std::to_string(g[k]));
        switch (r.at_bound[static_cast<std::size_t>(k)]) {
            case BoundSide::none:
                EXPECT_LT(std::fabs(g[k]) * r.sd_beta[k], 1e-5);
                break;
            case BoundSide::lower:
                EXPECT_GT(g[k], 0.0);
                break;
            case BoundSide::upper:
                EXPECT_LT(g[k], 0.0);
                break;
        }
    }
}

std::vector<Problem> problems() {
    return {line_problem(), circle_problem(), least_squares_problem()};
}

TEST(BoundedFit, BoundsInactiveAtTheMinimumGiveTheUnboundedMinimum) {
    for (const Problem& p : problems()) {
        SCOPED_TRACE(p.name);
        const Result free = p.fit(p.start, p.options);
        ASSERT_TRUE(free.ok()) << free.message();
        const Eigen::Index np = free.beta.size();
        // A box around the minimum that does not hold it: the same minimum.
        const Eigen::VectorXd margin = free.sd_beta * 5.0;
        const Result r = p.fit(p.start, bounded(p.options, (free.beta - margin).cwiseMin(p.start),
                                                (free.beta + margin).cwiseMax(p.start)));
        ASSERT_TRUE(r.ok()) << r.message();
        expect_same_estimates(r, free, 1e-3);
        for (Eigen::Index k = 0; k < np; ++k) EXPECT_EQ(r.at_bound[k], BoundSide::none);
        expect_first_order_conditions(p, r);
        // Bounds that the path never meets: the unbounded fit itself, bit for bit.
        const Result far = p.fit(p.start, bounded(p.options, Eigen::VectorXd::Constant(np, -1e6),
                                                  Eigen::VectorXd::Constant(np, 1e6)));
        EXPECT_EQ(far.beta, free.beta);
        EXPECT_EQ(far.sd_beta, free.sd_beta);
        EXPECT_EQ(far.iterations, free.iterations);
    }
}

// Each problem with one parameter's minimum cut off by a bound: the parameter, its bound and
// which side.
struct ActiveCase {
    Problem problem;
    int k;
    double bound;
    BoundSide side;
};

TEST(BoundedFit, AnActiveBoundGivesTheFitHeldOnIt) {
    const ActiveCase cases[] = {
        {line_problem(), 0, 1.4, BoundSide::upper},
        {line_problem(), 1, -1.5, BoundSide::lower},
        {correlated_line_problem(), 0, 1.4, BoundSide::upper},
        {circle_problem(), 2, 2.9, BoundSide::upper},
        {least_squares_problem(), 1, 0.52, BoundSide::lower},
    };
    for (const ActiveCase& c : cases) {
        const Problem& p = c.problem;
        SCOPED_TRACE(p.name + ", beta[" + std::to_string(c.k) + "]");
        const Eigen::Index np = p.start.size();
        Eigen::VectorXd lower = Eigen::VectorXd::Constant(np, -kInf);
        Eigen::VectorXd upper = Eigen::VectorXd::Constant(np, kInf);
        (c.side == BoundSide::lower ? lower : upper)[c.k] = c.bound;
        const Eigen::VectorXd inside = p.start.cwiseMax(lower).cwiseMin(upper);
        const Result r = p.fit(inside, bounded(p.options, lower, upper));
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_EQ(r.beta[c.k], c.bound);
        for (Eigen::Index k = 0; k < np; ++k)
            EXPECT_EQ(r.at_bound[k], k == c.k ? c.side : BoundSide::none);
        expect_first_order_conditions(p, r);

        // The fit with that parameter fixed on the bound: the same estimates, standard
        // deviations, covariance and degrees of freedom.
        Options held = p.options;
        held.fixed_beta.assign(np, false);
        held.fixed_beta[c.k] = true;
        Eigen::VectorXd start = p.start;
        start[c.k] = c.bound;
        const Result f = p.fit(start, held);
        ASSERT_TRUE(f.ok()) << f.message();
        expect_same_estimates(r, f, 1e-3);
        EXPECT_EQ(r.sd_beta[c.k], 0.0);
        EXPECT_EQ(r.degrees_of_freedom, f.degrees_of_freedom);
        EXPECT_TRUE(r.covariance.isApprox(f.covariance, 1e-3));
        EXPECT_NE(
            r.summary().find(std::string("beta[") + std::to_string(c.k) + "] is held on its bound"),
            std::string::npos);
        EXPECT_NE(r.summary().find("conditional on it"), std::string::npos);
    }
}

TEST(BoundedFit, MinimumOutsideTheBoxInTwoParametersAtOnce) {
    // The line's unbounded minimum is near (1.5, -2); both bounds below it cut it off, and
    // the box's corner is the minimum: the objective falls out of the box in both.
    const Problem p = line_problem();
    const Result r =
        p.fit(Eigen::Vector2d(0.5, -4.0),
              bounded(p.options, Eigen::Vector2d(-kInf, -kInf), Eigen::Vector2d(1.0, -3.0)));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.beta, Eigen::Vector2d(1.0, -3.0));
    EXPECT_EQ(r.at_bound[0], BoundSide::upper);
    EXPECT_EQ(r.at_bound[1], BoundSide::upper);
    expect_first_order_conditions(p, r);
    EXPECT_NE(r.summary().find("beta[0], beta[1] are held on their bounds"), std::string::npos);
}

TEST(BoundedFit, StartOnABound) {
    const Problem p = line_problem();
    const Result free = p.fit(p.start, p.options);
    // On the bound the minimum lies beyond: it stays there.
    const Result held =
        p.fit(Eigen::Vector2d(1.4, 0.0),
              bounded(p.options, Eigen::Vector2d(-kInf, -kInf), Eigen::Vector2d(1.4, kInf)));
    ASSERT_TRUE(held.ok()) << held.message();
    EXPECT_EQ(held.beta[0], 1.4);
    EXPECT_EQ(held.at_bound[0], BoundSide::upper);
    expect_first_order_conditions(p, held);
    // On the bound the minimum lies away from: it leaves the bound for the minimum.
    const Result left =
        p.fit(Eigen::Vector2d(1.0, 0.0),
              bounded(p.options, Eigen::Vector2d(1.0, -kInf), Eigen::Vector2d(kInf, kInf)));
    ASSERT_TRUE(left.ok()) << left.message();
    EXPECT_EQ(left.at_bound[0], BoundSide::none);
    expect_same_estimates(left, free, 1e-3);
}

TEST(BoundedFit, MinimumOnABoundReachedAcrossTheInside) {
    // From the upper bound of the slope through the inside of [1.6, 2.5] to its lower bound,
    // the minimum of the box (the unbounded one is near 1.5).
    const Problem p = line_problem();
    const Result r =
        p.fit(Eigen::Vector2d(2.5, -6.0),
              bounded(p.options, Eigen::Vector2d(1.6, -kInf), Eigen::Vector2d(2.5, kInf)));
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.beta[0], 1.6);
    EXPECT_EQ(r.at_bound[0], BoundSide::lower);
    expect_first_order_conditions(p, r);
}

// A model that counts its evaluations: a refused fit evaluates nothing.
struct CountingLine {
    int* calls;
    template <class T>
    T operator()(const T* b, const T* x) const {
        ++*calls;
        return b[0] * x[0] + b[1];
    }
};

TEST(BoundedFit, BadBoundsOrStartAreRefusedBeforeTheFit) {
    const LineData d = fittest::line_data(10);
    struct Case {
        const char* name;
        Eigen::Vector2d start, lower, upper;
        const char* option;
        int column;
        const char* detail;
    };
    const Case cases[] = {
        {"start below",
         {0.5, 0.0},
         {1.0, -kInf},
         {kInf, kInf},
         "beta0",
         0,
         "is outside the bounds of beta[0]: 0.5 is below its lower bound 1"},
        {"start above",
         {1.0, 3.0},
         {-kInf, -kInf},
         {kInf, 2.0},
         "beta0",
         1,
         "is outside the bounds of beta[1]: 3 is above its upper bound 2"},
        {"lower above upper",
         {1.0, 0.0},
         {-kInf, 2.0},
         {kInf, 1.0},
         "lower_bounds",
         1,
         "put the lower bound 2 of beta[1] above its upper bound 1"},
        {"NaN bound",
         {1.0, 0.0},
         {kNaN, -kInf},
         {kInf, kInf},
         "lower_bounds",
         0,
         "hold NaN for beta[0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        Options o = bounded(Options{}, c.lower, c.upper);
        try {
            fit<2, 1>(CountingLine{&calls}, d.x, d.y, c.start, o);
            ADD_FAILURE() << "not refused";
        } catch (const OptionError& e) {
            EXPECT_EQ(e.option(), c.option);
            EXPECT_EQ(e.column(), c.column);
            EXPECT_EQ(e.detail(), c.detail);
        }
        EXPECT_EQ(calls, 0);
    }
    // One bound per parameter or none.
    Options o;
    o.lower_bounds = Eigen::VectorXd::Zero(3);
    EXPECT_THROW((fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1, 0), o)), OptionError);
}

TEST(BoundedFit, BoundsOfAFixedParameterAreIgnored) {
    const Problem p = line_problem();
    Options o = bounded(p.options, Eigen::Vector2d(-kInf, 5.0), Eigen::Vector2d(kInf, 4.0));
    o.fixed_beta = {false, true};
    const Result r = p.fit(Eigen::Vector2d(1.0, -2.0), o);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.beta[1], -2.0);
    EXPECT_EQ(r.at_bound[1], BoundSide::none);
}

TEST(BoundedFit, AFitterCannotResumeABoundedFit) {
    const LineData d = fittest::line_data(10);
    Fitter fitter;
    Options o = bounded(Options{}, Eigen::Vector2d(-kInf, -kInf), Eigen::Vector2d(1.0, kInf));
    ASSERT_TRUE((fitter.fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(0.5, 0), o).ok()));
    EXPECT_THROW(fitter.resume(5), std::logic_error);
    // A plain fit on the same Fitter resumes again.
    ASSERT_TRUE((fitter.fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(0.5, 0)).ok()));
    EXPECT_NO_THROW(fitter.resume(5));
}

}  // namespace
}  // namespace kalvent
