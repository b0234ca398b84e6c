// The whole fit through dodrc and dodr: results against independent oracles, every way a
// fit ends (INFO), the per-parameter status, restarts and the continuation of implicit fits.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/fit_call.hpp"
#include "common/principal_axis.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {
namespace {

using FitProblem = testkit::FitCall;

// f(i) = b1·x(i) + b2, with analytic derivatives when asked.
void line(int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
          const int*, int, int ieval, double* f, double* fb, double* fd, int&) {
    for (int i = 0; i < n; ++i) {
        if (ieval % 10 >= 1) f[i] = b[0] * xd[i] + b[1];
        if (ieval / 10 % 10 >= 1) {
            fb[i] = xd[i];
            fb[i + n] = 1.0;
        }
        if (ieval / 100 % 10 >= 1) fd[i] = b[0];
    }
}

// The line model, then `then(ieval, fd, istop)`: a model that refuses, stops, throws or
// writes what it was not asked for on some of its calls.
template <class Then>
Fcn line_then(Then then) {
    return [then](int n, int m, int np, int nq, int a, int b, int c, const double* beta,
                  const double* xd, const int* fb, const int* fx, int ld, int ieval, double* f,
                  double* d1, double* d2, int& istop) mutable {
        line(n, m, np, nq, a, b, c, beta, xd, fb, fx, ld, ieval, f, d1, d2, istop);
        then(ieval, d2, istop);
    };
}

// f(i) = b1·exp(b2·x(i)).
void exponential(int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
                 const int*, int, int ieval, double* f, double*, double*, int&) {
    if (ieval % 10 >= 1)
        for (int i = 0; i < n; ++i) f[i] = b[0] * std::exp(b[1] * xd[i]);
}

// Implicit circle: f(i) = (x1 − b1)² + (x2 − b2)² − b3².
void circle(int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
            const int*, int, int ieval, double* f, double*, double*, int&) {
    if (ieval % 10 >= 1)
        for (int i = 0; i < n; ++i) {
            const double u = xd[i] - b[0], v = xd[i + n] - b[1];
            f[i] = u * u + v * v - b[2] * b[2];
        }
}

FitProblem noisy_line(int n, double slope, double intercept, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> noise(0.0, 0.05);
    FitProblem p;
    p.n = n;
    p.np = 2;
    for (int i = 0; i < n; ++i) {
        const double t = i - n / 2.0;
        p.x.push_back(t + noise(gen));
        p.y.push_back(slope * t + intercept + noise(gen));
    }
    p.beta = {1.0, 1.0};
    p.job = 10;  // central differences
    return p;
}

TEST(Fit, StraightLineIsThePrincipalAxis) {
    struct Case {
        double slope, intercept;
    };
    for (const Case c : {Case{2.0, 1.0}, Case{-0.5, 3.0}, Case{15.0, -4.0}, Case{0.01, 0.5}}) {
        FitProblem p = noisy_line(25, c.slope, c.intercept, 7);
        p.run(line);
        SCOPED_TRACE(c.slope);
        ASSERT_LT(p.info, 10);
        const testkit::PrincipalAxis axis = testkit::principal_axis(p.x, p.y);
        const auto s = static_cast<double>(axis.slope), b = static_cast<double>(axis.intercept);
        EXPECT_NEAR(p.beta[0], s, 1e-7 * std::fabs(s));
        EXPECT_NEAR(p.beta[1], b, 1e-7 * (std::fabs(b) + 10));
        // Every parameter estimated; covariance formed.
        const IworkPositions ip = p.ipos();
        EXPECT_EQ(p.icell(ip.qrpivot), 1);
        EXPECT_EQ(p.icell(ip.qrpivot + 1), 1);
        EXPECT_GT(p.cell(p.wpos().sdbeta), 0.0);
        EXPECT_EQ(p.icell(ip.ndf), 23);
    }
}

TEST(Fit, ResultsInWorkDescribeTheSolution) {
    FitProblem p = noisy_line(30, 1.5, -2.0, 11);
    p.run(line);
    ASSERT_LT(p.info, 10);
    const WorkPositions wp = p.wpos();
    // EPSILON = f(x + DELTA) − y and the weighted sums of squares agree with DELTA, EPSILON.
    double sumd = 0, sume = 0;
    for (int i = 0; i < p.n; ++i) {
        const double d = p.cell(wp.delta + i), e = p.cell(wp.epsilon + i);
        EXPECT_NEAR(e, p.beta[0] * (p.x[i] + d) + p.beta[1] - p.y[i], 1e-13);
        EXPECT_EQ(p.cell(wp.xplusdelta + i), p.x[i] + d);
        EXPECT_NEAR(p.cell(wp.fpred + i), p.y[i] + e, 1e-13);
        sumd += d * d;
        sume += e * e;
    }
    EXPECT_NEAR(p.cell(wp.wsumsqdel), sumd, 1e-14);
    EXPECT_NEAR(p.cell(wp.wsumsqeps), sume, 1e-14);
    EXPECT_DOUBLE_EQ(p.cell(wp.wsumsq), sumd + sume);
    // At the orthogonal-distance solution each DELTA is the foot of the perpendicular:
    // ε = −δ/b1 for a line.
    for (int i = 0; i < p.n; ++i)
        EXPECT_NEAR(p.cell(wp.epsilon + i), -p.cell(wp.delta + i) / p.beta[0], 1e-6);
    EXPECT_NEAR(p.cell(wp.resvar), (sumd + sume) / 28, 1e-12);
}

TEST(Fit, ShortAndFullCallsAgreeExactly) {
    FitProblem a = noisy_line(20, 3.0, 1.0, 5);
    FitProblem b = a;
    b.shortCall = true;
    a.run(line);
    b.run(line);
    EXPECT_EQ(a.info, b.info);
    EXPECT_EQ(a.beta, b.beta);
    EXPECT_EQ(a.work, b.work);
    EXPECT_EQ(a.iwork, b.iwork);
    // WD(1,1,1) = 0 means unit weights too.
    FitProblem c = noisy_line(20, 3.0, 1.0, 5);
    c.wd = {0.0};
    c.run(line);
    EXPECT_EQ(c.beta, a.beta);
}

TEST(Fit, LeastSquaresLineIsTheClosedForm) {
    FitProblem p = noisy_line(15, -2.0, 4.0, 3);
    p.job = 32;  // ordinary least squares, supplied derivatives
    p.run(line);
    ASSERT_LT(p.info, 10);
    long double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (int i = 0; i < p.n; ++i)
        sx += p.x[i], sy += p.y[i], sxx += p.x[i] * p.x[i], sxy += p.x[i] * p.y[i];
    const long double slope = (p.n * sxy - sx * sy) / (p.n * sxx - sx * sx);
    const long double icpt = (sy - slope * sx) / p.n;
    EXPECT_NEAR(p.beta[0], static_cast<double>(slope), 1e-8);
    EXPECT_NEAR(p.beta[1], static_cast<double>(icpt), 1e-8);
    // DELTA is held at zero; the covariance is (XᵀX)⁻¹.
    const WorkPositions wp = p.wpos();
    for (int i = 0; i < p.n; ++i) EXPECT_EQ(p.cell(wp.delta + i), 0.0);
    const long double det = p.n * sxx - sx * sx;
    EXPECT_NEAR(p.cell(wp.vcvbeta), static_cast<double>(p.n / det), 1e-7 * p.n / det);
}

// Twelve points of y = 3·exp(−0.7·x), x = 0, 0.25, ..., with an alternating disturbance of
// the given size, fitted from `start`.
FitProblem decay(double disturbance, std::vector<double> start) {
    FitProblem p;
    p.n = 12;
    p.np = 2;
    for (int i = 0; i < p.n; ++i) {
        p.x.push_back(0.25 * i);
        p.y.push_back(3.0 * std::exp(-0.7 * 0.25 * i) + disturbance * ((i % 3) - 1));
    }
    p.beta = std::move(start);
    return p;
}

TEST(Fit, LeastSquaresRecoversAnExponentialFromExactData) {
    FitProblem p = decay(0.0, {1.0, -0.1});
    p.job = 2;
    p.run(exponential);
    ASSERT_LT(p.info, 10);
    EXPECT_NEAR(p.beta[0], 3.0, 1e-8);
    EXPECT_NEAR(p.beta[1], -0.7, 1e-8);
}

// A least-squares fit with a full NQ by NQ EPSILON weight shared by the observations, with
// more responses than observations: the weighted closed form of a one-parameter model.
TEST(Fit, LeastSquaresWithFullResponseWeights) {
    constexpr int kN = 2, kNq = 6;
    FitProblem p;
    p.n = kN;
    p.nq = kNq;
    p.np = 1;
    p.x = {1.0, 2.0};
    p.y.resize(kN * kNq);
    for (int l = 0; l < kNq; ++l)
        for (int i = 0; i < kN; ++i) p.y[i + l * kN] = (l + 1) * p.x[i] * 0.8 + 0.01 * (i - l);
    // A symmetric positive definite weight: tridiagonal 2, −0.5.
    p.ldwe = 1;
    p.ld2we = kNq;
    p.we.assign(kNq * kNq, 0.0);
    for (int l = 0; l < kNq; ++l) {
        p.we[l + l * kNq] = 2.0;
        if (l + 1 < kNq) p.we[l + (l + 1) * kNq] = p.we[l + 1 + l * kNq] = -0.5;
    }
    p.beta = {1.0};
    p.job = 2;
    auto model = [](int n, int, int, int nq, int, int, int, const double* b, const double* xd,
                    const int*, const int*, int, int ieval, double* f, double*, double*, int&) {
        if (ieval % 10 >= 1)
            for (int l = 0; l < nq; ++l)
                for (int i = 0; i < n; ++i) f[i + l * n] = b[0] * (l + 1) * xd[i];
    };
    p.run(model);
    ASSERT_LT(p.info, 10);
    // b = Σ cᵢᵀ W yᵢ / Σ cᵢᵀ W cᵢ with cᵢ(l) = (l + 1)·xᵢ.
    long double num = 0, den = 0;
    for (int i = 0; i < kN; ++i)
        for (int l = 0; l < kNq; ++l)
            for (int k = 0; k < kNq; ++k) {
                const long double w = p.we[l + k * kNq];
                num += (l + 1) * p.x[i] * w * p.y[i + k * kN];
                den += (l + 1) * p.x[i] * w * (k + 1) * p.x[i];
            }
    EXPECT_NEAR(p.beta[0], static_cast<double>(num / den), 1e-10);
}

TEST(Fit, StoppingConditions) {
    // Sum-of-squares convergence by default; parameter convergence when SSTOL = 0; both with
    // the widest tolerances; the iteration limit.
    FitProblem ss = noisy_line(20, 2.0, 1.0, 1);
    ss.run(line);
    EXPECT_EQ(ss.info % 10, 1);

    FitProblem par = noisy_line(20, 2.0, 1.0, 1);
    par.sstol = 0.0;
    par.run(line);
    EXPECT_EQ(par.info, 2);

    FitProblem both = noisy_line(20, 2.0, 1.0, 1);
    both.job = 2;              // least squares: the step holds no DELTA part
    both.beta = {1.95, 1.02};  // close: the first step is short against the parameters
    both.sstol = 1.0;
    both.partol = 1.0;
    both.run(line);
    EXPECT_EQ(both.info, 3);

    FitProblem limit = decay(0.01, {1.0, 0.5});
    limit.maxit = 2;
    limit.run(exponential);
    EXPECT_EQ(limit.info, 4);
    EXPECT_EQ(limit.icell(limit.ipos().niter), 2);
}

TEST(Fit, NoIterationWhenMaxitIsZero) {
    // With derivatives re-evaluated at the end (C = 0) the covariance is still formed.
    FitProblem p = noisy_line(10, 2.0, 1.0, 2);
    p.maxit = 0;
    const std::vector<double> start = p.beta;
    p.run(line);
    EXPECT_EQ(p.info, 4);
    EXPECT_EQ(p.beta, start);
    const IworkPositions ip = p.ipos();
    EXPECT_EQ(p.icell(ip.niter), 0);
    EXPECT_EQ(p.icell(ip.qrpivot), 1);
    EXPECT_GT(p.cell(p.wpos().sdbeta), 0.0);

    // With the derivatives of the last iteration (C = 1) there is nothing to form it from:
    // no information on the parameters, a fixed one stays fixed.
    FitProblem q = noisy_line(10, 2.0, 1.0, 2);
    q.maxit = 0;
    q.job = 110;
    q.ifixb = {1, 0};
    q.run(line);
    EXPECT_EQ(q.info, 4);
    EXPECT_EQ(q.icell(ip.qrpivot), -2);
    EXPECT_EQ(q.icell(ip.qrpivot + 1), 0);
    EXPECT_EQ(q.cell(q.wpos().sdbeta), 0.0);
}

TEST(Fit, PerfectFitAtTheStart) {
    FitProblem p;
    p.n = 5;
    p.np = 2;
    for (int i = 0; i < p.n; ++i) p.x.push_back(i), p.y.push_back(2.0 * i + 1.0);
    p.beta = {2.0, 1.0};
    p.run(line);
    EXPECT_EQ(p.info, 1);
    EXPECT_EQ(p.icell(p.ipos().niter), 0);
    EXPECT_EQ(p.cell(p.wpos().lmavg), 0.0);
    EXPECT_EQ(p.beta[0], 2.0);
    EXPECT_EQ(p.icell(p.ipos().qrpivot), 1);  // covariance attempted and made
}

TEST(Fit, ModelRefusals) {
    // At the starting values: 52000, BETA unchanged.
    FitProblem start = noisy_line(10, 2.0, 1.0, 4);
    start.run(line_then([](int ieval, double*, int& istop) {
        if (ieval == 2) istop = 1;
    }));
    EXPECT_EQ(start.info, 52000);
    EXPECT_EQ(start.beta, (std::vector<double>{1.0, 1.0}));

    // While the reliable digits are estimated: 53000.
    FitProblem noise = noisy_line(10, 2.0, 1.0, 4);
    noise.run(line_then([](int ieval, double*, int& istop) {
        if (ieval == 3) istop = 1;
    }));
    EXPECT_EQ(noise.info, 53000);

    // A stop (ISTOP < 0) at a trial point, and an exception, end the fit with 51000.
    int calls = 0;
    FitProblem stop = noisy_line(10, 2.0, 1.0, 4);
    stop.run(line_then([&calls](int ieval, double*, int& istop) {
        if (ieval == 2 && ++calls == 2) istop = -1;
    }));
    EXPECT_EQ(stop.info, 51000);

    FitProblem thrown = noisy_line(10, 2.0, 1.0, 4);
    thrown.run(line_then([](int ieval, double*, int&) {
        if (ieval == 1) throw std::runtime_error("model failed");
    }));
    EXPECT_EQ(thrown.info, 51000);

    FitProblem empty = noisy_line(10, 2.0, 1.0, 4);
    empty.run(Fcn{});
    EXPECT_EQ(empty.info, 52000);
}

// The model refuses every trial point: each trial is rejected and shrinks the radius
// tenfold until the parameter test holds (+ 100 for the last refusal), or, with no
// parameter tolerance, until the trials of the iteration run out (60000).
TEST(Fit, RefusedTrialPointsShrinkTheRadius) {
    int evaluations = 0;
    auto refuseMoves = line_then([&evaluations](int ieval, double*, int& istop) {
        if (ieval == 2 && ++evaluations > 1) istop = 1;  // all but the starting values
    });
    FitProblem p = noisy_line(10, 2.0, 1.0, 6);
    p.run(refuseMoves);
    EXPECT_EQ(p.info, 102);
    EXPECT_EQ(p.beta, (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(p.icell(p.ipos().istop), 1);

    FitProblem q = noisy_line(10, 2.0, 1.0, 6);
    q.partol = 0.0;
    evaluations = 0;
    q.run(refuseMoves);
    EXPECT_EQ(q.info, 60100);  // the last call's ISTOP adds its digit
}

TEST(Fit, DeltaDerivativesInALeastSquaresFit) {
    FitProblem p = noisy_line(10, 2.0, 1.0, 8);
    p.job = 32;  // user derivatives, unchecked; least squares
    p.run(line_then([](int ieval, double* d2, int&) {
        if (ieval == 10) d2[0] = 1.0;  // not asked for
    }));
    EXPECT_EQ(p.info, 50300);
}

TEST(Fit, RankDeficiency) {
    // Only b1 + b2 is determined: one parameter is dropped (+ 10, status −1).
    FitProblem p = noisy_line(12, 2.0, 1.0, 9);
    p.np = 3;
    p.beta = {1.0, 0.5, 1.0};
    p.run([](int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
             const int*, int, int ieval, double* f, double*, double*, int&) {
        if (ieval % 10 >= 1)
            for (int i = 0; i < n; ++i) f[i] = (b[0] + b[1]) * xd[i] + b[2];
    });
    EXPECT_EQ(p.info / 10 % 10, 1);
    EXPECT_LT(p.info, 100);
    const IworkPositions ip = p.ipos();
    EXPECT_EQ(p.icell(ip.irank), 1);
    const int status[] = {p.icell(ip.qrpivot), p.icell(ip.qrpivot + 1), p.icell(ip.qrpivot + 2)};
    EXPECT_EQ(status[2], 1);
    EXPECT_EQ(status[0] + status[1], 0);  // one estimated, one dropped
    const WorkPositions wp = p.wpos();
    const int dropped = status[0] == -1 ? 0 : 1;
    EXPECT_EQ(p.cell(wp.sdbeta + dropped), 0.0);

    // A model that does not depend on its parameters: every one dropped (+ 20).
    FitProblem z = noisy_line(12, 2.0, 1.0, 9);
    z.run([](int n, int, int, int, int, int, int, const double*, const double* xd, const int*,
             const int*, int, int ieval, double* f, double*, double*, int&) {
        if (ieval % 10 >= 1)
            for (int i = 0; i < n; ++i) f[i] = xd[i];
    });
    EXPECT_EQ(z.info / 10 % 10, 2);
    EXPECT_EQ(z.icell(z.ipos().qrpivot), -1);
}

TEST(Fit, FixedParametersAndDeltas) {
    FitProblem p = noisy_line(15, 2.0, 1.0, 12);
    p.beta = {1.0, 0.75};
    p.ifixb = {1, 0};  // intercept fixed
    p.ldifx = p.n;
    p.ifixx.assign(p.n, 1);
    p.ifixx[3] = 0;  // DELTA(4) held at zero
    p.run(line);
    ASSERT_LT(p.info, 10);
    EXPECT_EQ(p.beta[1], 0.75);
    const WorkPositions wp = p.wpos();
    EXPECT_EQ(p.cell(wp.delta + 3), 0.0);
    const IworkPositions ip = p.ipos();
    EXPECT_EQ(p.icell(ip.qrpivot), 1);
    EXPECT_EQ(p.icell(ip.qrpivot + 1), 0);
    EXPECT_EQ(p.cell(wp.sdbeta + 1), 0.0);
    EXPECT_EQ(p.cell(wp.vcvbeta + 1), 0.0);  // VCVBETA(2,1)
    // The slope minimises the orthogonal distances with b2 fixed: the derivative of
    // Σ (y − b1·x − b2)² / (1 + b1²) over the free rows, plus (y − b1·x − b2)² at the fixed
    // row, vanishes.
    long double g = 0;
    const long double b1 = p.beta[0];
    for (int i = 0; i < p.n; ++i) {
        const long double r = p.y[i] - b1 * p.x[i] - 0.75;
        if (i == 3)
            g += -2 * r * p.x[i];
        else
            g += (-2 * r * p.x[i] * (1 + b1 * b1) - 2 * b1 * r * r) /
                 ((1 + b1 * b1) * (1 + b1 * b1));
    }
    EXPECT_NEAR(static_cast<double>(g), 0.0, 1e-5);
}

TEST(Fit, RestartContinuesFromWork) {
    FitProblem p = decay(0.01, {1.0, 0.5});
    p.maxit = 2;
    p.run(exponential);
    ASSERT_EQ(p.info, 4);

    FitProblem full = p;  // the same fit in one go
    full.beta = {1.0, 0.5};
    full.maxit = -1;
    full.work.clear();
    full.iwork.clear();
    full.run(exponential);
    ASSERT_LT(full.info, 10);

    const IworkPositions ip = p.ipos();
    const WorkPositions wp = p.wpos();
    const double partolCell = p.cell(wp.partol);
    p.job = 10000;
    p.maxit = 50;
    p.partol = -1.0;  // keeps the cell
    p.run(exponential);
    EXPECT_LT(p.info, 10);
    EXPECT_EQ(p.icell(ip.maxit), 52);  // NITER before the restart + MAXIT
    EXPECT_EQ(p.cell(wp.partol), partolCell);
    EXPECT_NEAR(p.beta[0], full.beta[0], 1e-7);
    EXPECT_NEAR(p.beta[1], full.beta[1], 1e-7);

    // A restart that allows no iteration returns INFO as passed, and a new tolerance is taken.
    p.maxit = 0;
    p.partol = 0.5;
    p.info = 7777;
    p.run(exponential);
    EXPECT_EQ(p.info, 7777);
    EXPECT_EQ(p.cell(wp.partol), 0.5);

    // The limit of a restart does not overflow.
    p.maxit = INT_MAX;
    p.run(exponential);
    EXPECT_EQ(p.icell(ip.maxit), INT_MAX);
}

TEST(Fit, RestartRefusesArraysTooSmall) {
    FitProblem p = noisy_line(10, 2.0, 1.0, 13);
    p.run(line);
    ASSERT_LT(p.info, 10);
    const std::vector<double> work = p.work;
    p.job = 10010;
    p.n = 11;  // LDX, LDY (= N in run()) fine, WORK too short for 11 observations
    p.x.push_back(5.0);
    p.y.push_back(11.0);
    p.run(line);
    EXPECT_EQ(p.info, 20001);
    EXPECT_EQ(p.work, work);
}

TEST(Fit, ArgumentErrorsLeaveEverythingUntouched) {
    FitProblem p = noisy_line(1, 2.0, 1.0, 14);  // one point for two parameters
    p.work.assign(p.wpos().lwork, 0.5);
    p.iwork.assign(p.ipos().liwork, 3);
    const std::vector<double> work = p.work;
    const std::vector<int> iwork = p.iwork;
    p.run(line);
    EXPECT_EQ(p.info, 10010);
    EXPECT_EQ(p.work, work);
    EXPECT_EQ(p.iwork, iwork);
    EXPECT_EQ(p.beta, (std::vector<double>{1.0, 1.0}));
}

// Points on and near a circle, fitted as the implicit model f = (x − a)² + (y − b)² − r².
FitProblem circle_points(int n, double noise, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> e(0.0, noise);
    FitProblem p;
    p.n = n;
    p.m = 2;
    p.np = 3;
    p.x.resize(2 * n);
    for (int i = 0; i < n; ++i) {
        const double t = 2 * M_PI * i / n + 0.3;
        p.x[i] = 1.0 + 2.0 * std::cos(t) + e(gen);
        p.x[i + n] = -0.5 + 2.0 * std::sin(t) + e(gen);
    }
    p.y = {0.0};
    p.beta = {0.8, -0.3, 1.5};
    p.job = 1;  // implicit
    return p;
}

// The geometric fit: centre and radius minimising Σ (‖pᵢ − c‖ − r)², by Gauss-Newton.
void geometric_circle(const FitProblem& p, double c[3]) {
    double a = p.beta[0], b = p.beta[1], r = p.beta[2];
    for (int it = 0; it < 100; ++it) {
        long double jtj[3][3] = {}, jtr[3] = {};
        for (int i = 0; i < p.n; ++i) {
            const double u = p.x[i] - a, v = p.x[i + p.n] - b, d = std::hypot(u, v);
            const double row[3] = {-u / d, -v / d, -1.0}, res = d - r;
            for (int j = 0; j < 3; ++j) {
                jtr[j] += row[j] * res;
                for (int k = 0; k < 3; ++k) jtj[j][k] += row[j] * row[k];
            }
        }
        // Solve the 3 by 3 system by Cramer's rule.
        auto det3 = [](long double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const long double d = det3(jtj);
        long double step[3];
        for (int k = 0; k < 3; ++k) {
            long double mk[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) mk[i][j] = j == k ? -jtr[i] : jtj[i][j];
            step[k] = det3(mk) / d;
        }
        a += static_cast<double>(step[0]);
        b += static_cast<double>(step[1]);
        r += static_cast<double>(step[2]);
    }
    c[0] = a, c[1] = b, c[2] = std::fabs(r);
}

TEST(Fit, ImplicitCircleThroughExactPoints) {
    FitProblem p = circle_points(16, 0.0, 1);
    p.run(circle);
    EXPECT_LT(p.info, 10);
    EXPECT_NEAR(p.beta[0], 1.0, 1e-6);
    EXPECT_NEAR(p.beta[1], -0.5, 1e-6);
    EXPECT_NEAR(std::fabs(p.beta[2]), 2.0, 1e-6);
}

TEST(Fit, ImplicitCircleIsTheGeometricFit) {
    FitProblem p = circle_points(30, 0.05, 2);
    double oracle[3];
    geometric_circle(p, oracle);
    p.run(circle);
    ASSERT_LT(p.info, 10);
    EXPECT_TRUE(p.info % 10 == 2 || p.info % 10 == 4) << p.info;
    EXPECT_NEAR(p.beta[0], oracle[0], 1e-5 * 2);
    EXPECT_NEAR(p.beta[1], oracle[1], 1e-5 * 2);
    EXPECT_NEAR(std::fabs(p.beta[2]), oracle[2], 1e-5 * 2);
    // The final penalty is a power of ten, at least 1000: 10, 100, 1000, ...
    const double penalty = std::pow(p.cell(p.wpos().wefact), 2);
    const double decades = std::log10(penalty);
    EXPECT_GE(decades, 3.0 - 1e-12);
    EXPECT_NEAR(decades, std::round(decades), 1e-12);
    // The final call computed the covariance.
    EXPECT_GT(p.cell(p.wpos().sdbeta), 0.0);
    EXPECT_EQ(p.icell(p.ipos().qrpivot), 1);
}

TEST(Fit, ImplicitContinuationStartsFromAGivenPenaltyAndSharesTheBudget) {
    FitProblem p = circle_points(30, 0.05, 3);
    p.we = {2000.0};
    p.run(circle);
    ASSERT_LT(p.info, 10);
    const double decades = std::log10(std::pow(p.cell(p.wpos().wefact), 2) / 2000.0);
    EXPECT_NEAR(decades, std::round(decades), 1e-12);  // 2000·10^k

    FitProblem q = circle_points(30, 0.05, 3);
    q.maxit = 3;
    q.run(circle);
    EXPECT_EQ(q.info % 10, 4);
    EXPECT_LE(q.icell(q.ipos().niter), 3);
}

}  // namespace
}  // namespace kalvent

namespace kalvent {
namespace {

// f(i) = b1·x1(i) + b2·x2(i) + b3.
void plane(int n, int, int, int, int, int, int, const double* b, const double* xd, const int*,
           const int*, int, int ieval, double* f, double*, double*, int&) {
    if (ieval % 10 >= 1)
        for (int i = 0; i < n; ++i) f[i] = b[0] * xd[i] + b[1] * xd[i + n] + b[2];
}

FitProblem noisy_plane() {
    FitProblem p;
    p.n = 14;
    p.m = 2;
    p.np = 3;
    for (int i = 0; i < p.n; ++i) p.x.push_back(0.5 * i + 0.02 * std::sin(3.0 * i));
    for (int i = 0; i < p.n; ++i) p.x.push_back(std::cos(0.7 * i) + 0.03 * std::cos(5.0 * i));
    for (int i = 0; i < p.n; ++i)
        p.y.push_back(1.5 * p.x[i] - 2.0 * p.x[i + p.n] + 0.5 + 0.04 * std::sin(11.0 * i));
    p.beta = {1.0, -1.0, 0.0};
    p.job = 10;
    return p;
}

// A DELTA entry held at zero stays at zero when a full DELTA weight block couples it to a
// free one: the fit equals the one whose weights keep only the diagonal of the block.
TEST(Fit, FixedDeltasStayUnderCoupledWeights) {
    FitProblem coupled = noisy_plane();
    coupled.ldwd = 1;
    coupled.ld2wd = 2;
    coupled.wd = {2.0, 0.8, 0.8, 1.5};  // shared 2 by 2 block
    coupled.ldifx = 1;
    coupled.ifixx = {1, 0};  // the second explanatory variable is exact
    coupled.run(plane);
    ASSERT_LT(coupled.info, 10);

    FitProblem diagonal = noisy_plane();
    diagonal.wd = {2.0, 1.5};  // shared diagonal
    diagonal.ldifx = 1;
    diagonal.ifixx = {1, 0};
    diagonal.run(plane);
    ASSERT_LT(diagonal.info, 10);

    const WorkPositions wp = coupled.wpos();
    for (int i = 0; i < coupled.n; ++i) EXPECT_EQ(coupled.cell(wp.delta + coupled.n + i), 0.0);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(coupled.beta[k], diagonal.beta[k], 1e-10);
    EXPECT_NEAR(coupled.cell(wp.wsumsq), diagonal.cell(wp.wsumsq), 1e-14);
    EXPECT_NEAR(coupled.cell(wp.sdbeta), diagonal.cell(wp.sdbeta), 1e-10);

    // Entries fixed one by one, under a block of each observation's own.
    FitProblem single = noisy_plane();
    single.ldwd = single.n;
    single.ld2wd = 2;
    single.wd.assign(single.n * 4, 0.0);
    for (int i = 0; i < single.n; ++i) {
        single.wd[i] = 2.0;
        single.wd[i + single.n] = single.wd[i + 2 * single.n] = -0.6;
        single.wd[i + 3 * single.n] = 1.0;
    }
    single.ldifx = single.n;
    single.ifixx.assign(2 * single.n, 1);
    single.ifixx[2] = single.ifixx[single.n + 5] = 0;
    single.run(plane);
    ASSERT_LT(single.info, 10);
    EXPECT_EQ(single.cell(wp.delta + 2), 0.0);
    EXPECT_EQ(single.cell(wp.delta + single.n + 5), 0.0);
    EXPECT_NE(single.cell(wp.delta + 3), 0.0);
}

}  // namespace
}  // namespace kalvent
