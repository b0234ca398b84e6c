// Robust fits against independent oracles: the robust objective of a line with errors in
// both variables in closed form (each point's standardised distance from the line), its
// gradient by central differences at the reported estimates, and the fit of the data
// without their outliers.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fit/fit_models.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/result_fields.hpp"

namespace kalvent {
namespace {

using fittest::LineData;

constexpr double kSx = 0.1, kSy = 0.2;
constexpr Loss kRobustLosses[] = {Loss::huber, Loss::soft_l1, Loss::cauchy, Loss::arctan};
constexpr int kOutlierEvery = 10;      // a tenth of the points
constexpr double kOutlierShift = 5.0;  // 25 of sy

// rho and rho' of each loss, written from their definitions.
double rho(Loss loss, double z) {
    switch (loss) {
        case Loss::linear:
            return z;
        case Loss::huber:
            return z <= 1 ? z : 2 * std::sqrt(z) - 1;
        case Loss::soft_l1:
            return 2 * (std::sqrt(1 + z) - 1);
        case Loss::cauchy:
            return std::log(1 + z);
        case Loss::arctan:
            return std::atan(z);
    }
    return z;
}
double rho_slope(Loss loss, double z) {
    switch (loss) {
        case Loss::linear:
            return 1;
        case Loss::huber:
            return z <= 1 ? 1 : 1 / std::sqrt(z);
        case Loss::soft_l1:
            return 1 / std::sqrt(1 + z);
        case Loss::cauchy:
            return 1 / (1 + z);
        case Loss::arctan:
            return 1 / (1 + z * z);
    }
    return 1;
}

// The squared standardised distance of each point from the line y = b0·x + b1 with
// standard deviations kSx, kSy: (y - b0·x - b1)^2 / (kSy^2 + b0^2 kSx^2).
Eigen::ArrayXd distances2(const LineData& d, const Eigen::Vector2d& b) {
    return (d.y.array() - b[0] * d.x.array() - b[1]).square() /
           (kSy * kSy + b[0] * b[0] * kSx * kSx);
}

// The robust objective sum f^2 rho(d_i^2 / f^2).
double objective(const LineData& d, Loss loss, double f, const Eigen::Vector2d& b) {
    const Eigen::ArrayXd z = distances2(d, b) / (f * f);
    double sum = 0;
    for (Eigen::Index i = 0; i < z.size(); ++i) sum += f * f * rho(loss, z[i]);
    return sum;
}

Eigen::Vector2d objective_gradient(const LineData& d, Loss loss, double f,
                                   const Eigen::Vector2d& b) {
    Eigen::Vector2d g;
    for (int k = 0; k < 2; ++k) {
        const double h = 1e-6 * std::max(1.0, std::fabs(b[k]));
        Eigen::Vector2d up = b, down = b;
        up[k] += h;
        down[k] -= h;
        g[k] = (objective(d, loss, f, up) - objective(d, loss, f, down)) / (2 * h);
    }
    return g;
}

Options line_options(Loss loss, double f_scale = 1.0) {
    Options o;
    o.sx = Eigen::MatrixXd::Constant(1, 1, kSx);
    o.sy = Eigen::MatrixXd::Constant(1, 1, kSy);
    o.loss = loss;
    o.f_scale = f_scale;
    return o;
}

Result fit_line(const LineData& d, const Options& o) {
    return fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1.0, 0.0), o);
}

struct Outliers {
    LineData clean, dirty;
    int count = 0;
};
Outliers line_with_outliers() {
    Outliers o{fittest::line_data(40), fittest::line_data(40)};
    for (Eigen::Index i = 3; i < o.dirty.y.size(); i += kOutlierEvery, ++o.count)
        o.dirty.y[i] += kOutlierShift;
    return o;
}

TEST(RobustFit, EachRobustLossRecoversTheCleanLine) {
    const Outliers data = line_with_outliers();
    const Result clean = fit_line(data.clean, line_options(Loss::linear));
    ASSERT_TRUE(clean.ok()) << clean.message();
    const auto deviations = [&](const Result& r) {
        return ((r.beta - clean.beta).array() / clean.sd_beta.array()).abs().maxCoeff();
    };
    // The linear loss follows the outliers far from the clean line.
    const Result ordinary = fit_line(data.dirty, line_options(Loss::linear));
    ASSERT_TRUE(ordinary.ok());
    EXPECT_GT(deviations(ordinary), 5.0);
    for (Loss loss : kRobustLosses) {
        SCOPED_TRACE(std::string(to_string(loss)));
        const Result r = fit_line(data.dirty, line_options(loss));
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_LT(deviations(r), 2.0);
        EXPECT_EQ(r.loss, loss);
        // The outliers weigh next to nothing, the other points much more.
        for (Eigen::Index i = 0; i < r.robust_weights.rows(); ++i) {
            if ((i - 3) % kOutlierEvery == 0)
                EXPECT_LT(r.robust_weights(i, 0), 0.06) << "point " << i;
            else
                EXPECT_GT(r.robust_weights(i, 0), 0.25) << "point " << i;
        }
        EXPECT_GE(r.downweighted, data.count);
    }
}

TEST(RobustFit, StopsAtAStationaryPointOfTheRobustObjective) {
    const Outliers data = line_with_outliers();
    for (Loss loss : kRobustLosses)
        for (double f : {0.5, 2.0}) {
            SCOPED_TRACE(std::string(to_string(loss)) + " f_scale " + std::to_string(f));
            const Result r = fit_line(data.dirty, line_options(loss, f));
            ASSERT_TRUE(r.ok()) << r.message();
            const Eigen::Vector2d b = r.beta;
            // The objective and the weight factors at the estimates, from the closed form.
            const double value = objective(data.dirty, loss, f, b);
            EXPECT_NEAR(r.robust_objective, value, 1e-9 * value);
            const Eigen::ArrayXd z = distances2(data.dirty, b) / (f * f);
            for (Eigen::Index i = 0; i < z.size(); ++i)
                EXPECT_NEAR(r.robust_weights(i, 0), rho_slope(loss, z[i]), 1e-6) << "point " << i;
            // A zero gradient: the objective changes over one standard deviation of each
            // parameter by a small part of what it changes between the ordinary and the
            // robust estimates.
            const Eigen::Vector2d g = objective_gradient(data.dirty, loss, f, b);
            const Result ordinary = fit_line(data.dirty, line_options(Loss::linear));
            const double span = objective(data.dirty, loss, f, ordinary.beta) - value;
            ASSERT_GT(span, 0.0);
            for (int k = 0; k < 2; ++k)
                EXPECT_LT(std::fabs(g[k]) * r.sd_beta[k], 1e-6 * span) << "beta[" << k << "]";
        }
}

// Correlated errors of x and y (one covariance block for every point): the distance of a
// point is measured with its correlation, d^2 = (y - b0·x - b1)^2 / (sy^2 + b0^2 sx^2 -
// 2 b0 rxy sx sy), and the robust fit stops where that objective is stationary.
TEST(RobustFit, CorrelatedErrorsMeasureTheDistanceWithTheirCorrelation) {
    const Outliers data = line_with_outliers();
    constexpr double kRxy = -0.7, kScale = 1.5;
    const double c = kRxy * kSx * kSy;
    Options o;
    o.error_covariance = ErrorCovariance::shared(Eigen::Matrix2d{{kSx * kSx, c}, {c, kSy * kSy}});
    o.loss = Loss::cauchy;
    o.f_scale = kScale;
    const Result r = fit_line(data.dirty, o);
    ASSERT_TRUE(r.ok()) << r.message();
    const auto objective_at = [&](const Eigen::Vector2d& b) {
        const double v = kSy * kSy + b[0] * b[0] * kSx * kSx - 2 * b[0] * c;
        const Eigen::ArrayXd z = (data.dirty.y.array() - b[0] * data.dirty.x.array() - b[1]).square() /
                                 (v * kScale * kScale);
        double sum = 0;
        for (Eigen::Index i = 0; i < z.size(); ++i) sum += kScale * kScale * rho(Loss::cauchy, z[i]);
        return sum;
    };
    const Eigen::Vector2d b = r.beta;
    EXPECT_NEAR(r.robust_objective, objective_at(b), 1e-9 * r.robust_objective);
    for (int k = 0; k < 2; ++k) {
        const double h = 1e-6 * std::max(1.0, std::fabs(b[k]));
        Eigen::Vector2d up = b, down = b;
        up[k] += h;
        down[k] -= h;
        const double slope = (objective_at(up) - objective_at(down)) / (2 * h);
        EXPECT_LT(std::fabs(slope) * r.sd_beta[k], 1e-6 * r.robust_objective) << "beta[" << k << "]";
    }
    EXPECT_EQ(r.downweighted, data.count);
}

TEST(RobustFit, CleanDataWithALargeScaleGiveTheOrdinaryFit) {
    const LineData d = fittest::line_data(40);
    const Result ordinary = fit_line(d, line_options(Loss::linear));
    ASSERT_TRUE(ordinary.ok());
    for (Loss loss : kRobustLosses) {
        SCOPED_TRACE(std::string(to_string(loss)));
        const Result r = fit_line(d, line_options(loss, 1e4));
        ASSERT_TRUE(r.ok()) << r.message();
        for (int k = 0; k < 2; ++k) {
            EXPECT_NEAR(r.beta[k], ordinary.beta[k], 1e-6 * ordinary.sd_beta[k]);
            EXPECT_NEAR(r.sd_beta[k], ordinary.sd_beta[k], 1e-6 * ordinary.sd_beta[k]);
        }
        EXPECT_TRUE(r.covariance.isApprox(ordinary.covariance, 1e-6));
        EXPECT_NEAR(r.sum_of_squares, ordinary.sum_of_squares, 1e-6 * ordinary.sum_of_squares);
        EXPECT_EQ(r.downweighted, 0);
        EXPECT_NEAR(r.robust_weights.minCoeff(), 1.0, 1e-7);
    }
}

TEST(RobustFit, TheLinearLossIsTheOrdinaryFitWithItsFields) {
    const LineData d = fittest::line_data(20);
    const Result r = fit_line(d, line_options(Loss::linear));
    EXPECT_EQ(r.robust_objective, r.sum_of_squares);
    EXPECT_EQ(r.robust_weights, Eigen::MatrixXd::Ones(20, 1));
    EXPECT_EQ(r.downweighted, 0);
    EXPECT_EQ(r.summary().find("robust"), std::string::npos);
}

// A circle of points with one far off it: the implicit fit with a robust loss finds the
// circle of the others; least squares with one point far off a line likewise.
TEST(RobustFit, ImplicitAndLeastSquaresFits) {
    const int n = 24;
    Eigen::MatrixXd points(n, 2);
    for (int i = 0; i < n; ++i) {
        const double t = 0.26 * i, r = i == 5 ? 6.0 : 3.0 + 0.005 * std::sin(2.3 * i);
        points(i, 0) = 1.0 + r * std::cos(t);
        points(i, 1) = 2.0 + r * std::sin(t);
    }
    Options o;
    o.sx = Eigen::MatrixXd::Constant(1, 1, 0.01);
    o.loss = Loss::cauchy;
    const Result circle =
        fit_implicit<3, 2>(fittest::Circle{}, points, Eigen::Vector3d(0.5, 1.5, 2.0), o);
    ASSERT_TRUE(circle.ok()) << circle.message();
    EXPECT_NEAR(circle.beta[2], 3.0, 0.01);
    EXPECT_LT(circle.robust_weights(5, 0), 1e-3);
    EXPECT_EQ(circle.downweighted, 1);

    LineData d = fittest::line_data(30);
    d.y[7] += 10.0;
    Options ls;
    ls.method = Method::least_squares;
    ls.sy = Eigen::MatrixXd::Constant(1, 1, kSy);
    ls.loss = Loss::soft_l1;
    const Result line = fit<2, 1>(fittest::Line{}, d.x, d.y, Eigen::Vector2d(1.0, 0.0), ls);
    ASSERT_TRUE(line.ok()) << line.message();
    EXPECT_NEAR(line.beta[0], 1.5, 0.02);
    EXPECT_EQ(line.downweighted, 1);
    EXPECT_LT(line.robust_weights(7, 0), 0.05);
}

TEST(RobustFit, WithBoundsEachWeightedFitIsBounded) {
    // The robust line's slope bounded below its robust minimum: held on the bound, the
    // intercept the robust minimum along it.
    const Outliers data = line_with_outliers();
    Options o = line_options(Loss::huber);
    constexpr double kInf = std::numeric_limits<double>::infinity();
    o.lower_bounds = Eigen::Vector2d(-kInf, -kInf);
    o.upper_bounds = Eigen::Vector2d(1.45, kInf);
    const Result r = fit_line(data.dirty, o);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.beta[0], 1.45);
    EXPECT_EQ(r.at_bound[0], BoundSide::upper);
    const Eigen::Vector2d g = objective_gradient(data.dirty, Loss::huber, 1.0, r.beta);
    EXPECT_LT(g[0], 0.0);  // the robust objective falls out of the box
    EXPECT_LT(std::fabs(g[1]) * r.sd_beta[1], 1e-6 * std::fabs(g[0]) * 1.45);
}

// Exact data at a start on both bounds: every weighted fit starts with both held, and a
// parameter released there converges on its bound without moving (a zero gradient). It is
// held again and not released again from that point: the iteration ends.
TEST(RobustFit, AStartOnTheBoundsOfExactDataEnds) {
    const Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(10, 0.0, 4.5);
    const Eigen::VectorXd y = Eigen::VectorXd::Zero(10);
    Options o;
    o.loss = Loss::soft_l1;
    o.upper_bounds = Eigen::Vector2d(0.0, 0.0);
    const Result r = fit<2, 1>(fittest::Line{}, x, y, Eigen::Vector2d(0.0, 0.0), o);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r.at_bound, (std::vector<BoundSide>{BoundSide::upper, BoundSide::upper}));
    EXPECT_EQ(r.sum_of_squares, 0.0);
    EXPECT_LT(r.iterations, 10);
}

TEST(RobustFit, ABadScaleIsRefusedBeforeTheFit) {
    const LineData d = fittest::line_data(10);
    for (double f : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(f);
        int calls = 0;
        DynamicModel m = fittest::dynamic_line();
        const auto evaluate = m.evaluate;
        m.evaluate = [&](const ModelEvaluation& e) {
            ++calls;
            return evaluate(e);
        };
        Options o = line_options(Loss::huber, f);
        try {
            fit(m, d.x, d.y, Eigen::Vector2d(1, 0), o);
            ADD_FAILURE() << "not refused";
        } catch (const OptionError& e) {
            EXPECT_EQ(e.option(), "f_scale");
            EXPECT_EQ(e.problem(), OptionError::Problem::value);
        }
        EXPECT_EQ(calls, 0);
    }
}

TEST(RobustFit, TheResultFieldsDescribeTheRobustFit) {
    const Outliers data = line_with_outliers();
    const Result r = fit_line(data.dirty, line_options(Loss::huber, 1.5));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(field_text(*find_scalar_field("loss"), r), "huber");
    EXPECT_EQ(field_number(*find_scalar_field("f_scale"), r), 1.5);
    EXPECT_EQ(field_number(*find_scalar_field("downweighted"), r), r.downweighted);
    const std::string summary = r.summary();
    EXPECT_NE(summary.find("robust loss huber (f_scale 1.5)"), std::string::npos) << summary;
    EXPECT_NE(summary.find(std::to_string(r.downweighted) + " of 40 observations\n  down-weighted"),
              std::string::npos)
        << summary;
    // The robust lines keep to the width of the summary's lines of fit measures.
    for (std::size_t start = summary.find("  robust loss"), end;
         (end = summary.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_LE(end - start, 88u) << summary.substr(start, end - start);
}

}  // namespace
}  // namespace kalvent
