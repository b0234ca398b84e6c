// The five weight shapes of the C++ interface: each gives the answer of the classic dodrc
// call with the engine's array written out by hand, and equal weights in every shape give
// one answer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kalvent/fit.hpp"
#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent {
namespace {

constexpr int kN = 10, kM = 2, kNp = 5, kNq = 2;

// f0 = b0 + b1·x0 + b2·x1, f1 = b3·x0·x1 + b4, with exact derivatives.
DynamicModel two_by_two() {
    DynamicModel model;
    model.np = kNp;
    model.m = kM;
    model.nq = kNq;
    model.supplies_derivatives = true;
    model.evaluate = [](const ModelEvaluation& e) {
        const int n = e.n;
        for (int i = 0; i < n; ++i) {
            const double x0 = e.x[i], x1 = e.x[i + n];
            const double* b = e.beta;
            if (e.f != nullptr) {
                e.f[i] = b[0] + b[1] * x0 + b[2] * x1;
                e.f[i + n] = b[3] * x0 * x1 + b[4];
            }
            if (e.jac_beta != nullptr) {
                double* jb = e.jac_beta;  // (i, k, l) at i + n*(k + np*l)
                for (int k = 0; k < kNp * kNq; ++k) jb[i + n * k] = 0.0;
                jb[i + n * 0] = 1.0;
                jb[i + n * 1] = x0;
                jb[i + n * 2] = x1;
                jb[i + n * (3 + kNp)] = x0 * x1;
                jb[i + n * (4 + kNp)] = 1.0;
            }
            if (e.jac_x != nullptr) {
                double* jx = e.jac_x;  // (i, j, l) at i + n*(j + m*l)
                jx[i + n * 0] = b[1];
                jx[i + n * 1] = b[2];
                jx[i + n * (0 + kM)] = b[3] * x1;
                jx[i + n * (1 + kM)] = b[3] * x0;
            }
        }
        return true;
    };
    return model;
}

struct Data {
    Eigen::MatrixXd x{kN, kM}, y{kN, kNq};
    Eigen::VectorXd beta0{kNp};
};

Data data() {
    Data d;
    for (int i = 0; i < kN; ++i) {
        d.x(i, 0) = 0.4 * i + 0.1;
        d.x(i, 1) = 1.0 + 0.3 * std::cos(1.3 * i);
        d.y(i, 0) = 1.0 + 0.5 * d.x(i, 0) - 2.0 * d.x(i, 1) + 0.03 * std::sin(2.1 * i);
        d.y(i, 1) = 0.7 * d.x(i, 0) * d.x(i, 1) - 0.2 + 0.04 * std::cos(1.7 * i + 0.5);
    }
    d.beta0 << 0.5, 0.3, -1.0, 1.0, 0.0;
    return d;
}

// A weight in the interface's shape and the same weight as the engine's array.
struct Shape {
    std::string name;
    Weights weights;
    std::vector<double> array;
    int ld, ld2;
};

// A symmetric positive definite 2 by 2 block that changes with the observation.
Eigen::Matrix2d block(int i) {
    Eigen::Matrix2d b;
    b << 2.0 + 0.1 * i, 0.3 - 0.02 * i, 0.3 - 0.02 * i, 1.0 + 0.05 * i;
    return b;
}

std::vector<Shape> shapes() {
    std::vector<Shape> s;
    s.push_back({"unit", Weights::unit(), {-1.0}, 1, 1});
    s.push_back({"scalar", Weights::scalar(2.5), {-2.5}, 1, 1});
    // Diagonal, one row: WE(1, 1, l) at l.
    s.push_back({"diagonal shared", Weights::diagonal(Eigen::RowVector2d(2.0, 0.5)), {2.0, 0.5}, 1, 1});
    // Diagonal, one row per observation: WE(i, 1, l) at i + N*l.
    Eigen::MatrixXd rows(kN, 2);
    std::vector<double> rows_array(2 * kN);
    for (int i = 0; i < kN; ++i)
        for (int l = 0; l < 2; ++l) rows_array[i + kN * l] = rows(i, l) = 1.0 + 0.1 * i + 0.7 * l;
    s.push_back({"diagonal per observation", Weights::diagonal(rows), rows_array, kN, 1});
    // One full block: WE(1, j, l) at j + 2*l.
    const Eigen::Matrix2d b0 = block(3);
    s.push_back({"full shared", Weights::full(b0), {b0(0, 0), b0(1, 0), b0(0, 1), b0(1, 1)}, 1, 2});
    // A block per observation: WE(i, j, l) at i + N*(j + 2*l).
    std::vector<Eigen::MatrixXd> blocks;
    std::vector<double> blocks_array(4 * kN);
    for (int i = 0; i < kN; ++i) {
        blocks.push_back(block(i));
        for (int j = 0; j < 2; ++j)
            for (int l = 0; l < 2; ++l) blocks_array[i + kN * (j + 2 * l)] = block(i)(j, l);
    }
    s.push_back({"full per observation", Weights::full_per_observation(blocks), blocks_array, kN, 2});
    return s;
}

// The classic call: analytic derivatives (JOB 00030), defaults elsewhere.
struct Classic {
    std::vector<double> beta;
    double wsumsq;
    std::vector<double> sdbeta;
};
Classic classic_fit(const Data& d, const Shape& we, const Shape& wd) {
    const DynamicModel model = two_by_two();
    const Fcn fcn = [&](int n, int m, int np, int nq, int, int, int, const double* beta,
                        const double* xd, const int*, const int*, int, int ieval, double* f,
                        double* fb, double* fd, int&) {
        model.evaluate({n, m, np, nq, beta, xd, ieval % 10 ? f : nullptr,
                        ieval / 10 % 10 ? fb : nullptr, ieval / 100 % 10 ? fd : nullptr});
    };
    constexpr int kJob = 30;
    Classic c{std::vector<double>(d.beta0.data(), d.beta0.data() + kNp), 0.0, {}};
    const WorkPositions wp = work_positions(kN, kM, kNp, kNq, we.ld, we.ld2, kJob);
    std::vector<double> work(wp.lwork);
    std::vector<int> iwork(iwork_positions(kM, kNp, kNq).liwork);
    const int ifix[1] = {-1};
    const double dflt[1] = {-1.0};
    int info = 0;
    dodrc(fcn, kN, kM, kNp, kNq, c.beta.data(), d.y.data(), kN, d.x.data(), kN, we.array.data(),
          we.ld, we.ld2, wd.array.data(), wd.ld, wd.ld2, ifix, ifix, 1, kJob, -1, -1.0, -1.0, -1.0,
          -1, 0, 0, 0, dflt, dflt, 1, dflt, dflt, 1, work.data(), wp.lwork, iwork.data(),
          static_cast<int>(iwork.size()), info);
    EXPECT_LT(info, 10);
    c.wsumsq = work[wp.wsumsq - 1];
    c.sdbeta.assign(work.begin() + wp.sdbeta - 1, work.begin() + wp.sdbeta - 1 + kNp);
    return c;
}

// Options with the engine's own rules where the interface's defaults differ, so that a fit
// is the classic call's.
Options engine_rules() {
    Options o;
    o.sum_of_squares_tolerance = -1.0;
    o.x_scale_rule = ScaleRule::engine;
    o.max_iterations = -1;
    o.settle_parameters = false;
    return o;
}

void expect_same_fit(const Result& r, const Classic& c) {
    ASSERT_TRUE(r.ok()) << r.message();
    for (int k = 0; k < kNp; ++k) {
        EXPECT_EQ(r.beta[k], c.beta[k]) << "beta " << k;
        EXPECT_EQ(r.sd_beta[k], c.sdbeta[k]) << "sd_beta " << k;
    }
    EXPECT_EQ(r.sum_of_squares, c.wsumsq);
}

TEST(FitWeights, EveryShapeOfWeightYAndWeightXIsTheClassicCall) {
    const Data d = data();
    const std::vector<Shape> all = shapes();
    const Shape& unit = all.front();
    for (const Shape& s : all) {
        SCOPED_TRACE(s.name);
        Options on_y = engine_rules(), on_x = engine_rules();
        on_y.weight_y = s.weights;
        on_x.weight_x = s.weights;
        {
            SCOPED_TRACE("weight_y");
            expect_same_fit(fit(two_by_two(), d.x, d.y, d.beta0, on_y), classic_fit(d, s, unit));
        }
        {
            SCOPED_TRACE("weight_x");
            expect_same_fit(fit(two_by_two(), d.x, d.y, d.beta0, on_x), classic_fit(d, unit, s));
        }
    }
}

TEST(FitWeights, EqualWeightsInEveryShapeGiveOneAnswer) {
    const Data d = data();
    constexpr double w = 3.0;
    std::vector<Eigen::MatrixXd> blocks(kN, w * Eigen::Matrix2d::Identity());
    const Weights same[] = {
        Weights::scalar(w),
        Weights::diagonal(Eigen::RowVector2d(w, w)),
        Weights::diagonal(Eigen::MatrixXd::Constant(kN, 2, w)),
        Weights::full(w * Eigen::Matrix2d::Identity()),
        Weights::full_per_observation(blocks),
    };
    Options reference_options;
    reference_options.weight_y = reference_options.weight_x = same[0];
    const Result reference = fit(two_by_two(), d.x, d.y, d.beta0, reference_options);
    ASSERT_TRUE(reference.ok()) << reference.message();
    for (const Weights& weights : same) {
        Options options;
        options.weight_y = options.weight_x = weights;
        const Result r = fit(two_by_two(), d.x, d.y, d.beta0, options);
        ASSERT_TRUE(r.ok()) << r.message();
        EXPECT_LT((r.beta - reference.beta).norm(), 1e-10 * reference.beta.norm());
        EXPECT_NEAR(r.sum_of_squares, reference.sum_of_squares, 1e-10 * reference.sum_of_squares);
    }
}

}  // namespace
}  // namespace kalvent
