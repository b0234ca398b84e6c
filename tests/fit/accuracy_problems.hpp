// Problems with known minima for the accuracy of the C++ interface's defaults.
//
// Every problem is built backwards from its answer. Choose the parameters beta*, the fitted
// points X_i on the model and their weights; take errors eps_i of the responses with
//     sum_i wy_i · eps_i · df/dbeta(X_i; beta*) = 0          (one equation per parameter)
// (a wobble projected, in long double, onto the complement of those columns), and for an
// orthogonal-distance fit the matching errors of x, delta_i = -wy_i·f'(X_i)·eps_i / wx_i,
// which make (delta_i, eps_i) the closest way onto the curve at X_i. Then the data are
//     x_i = X_i - delta_i,   y_i = f(X_i; beta*) - eps_i,
// and beta* is a stationary point of the weighted sum of squares: at fixed beta each point's
// errors are optimal, and the gradient with respect to beta, 2·sum wy·eps·df/dbeta (the
// errors' own variation drops out there), vanishes. With errors small against the curvature
// it is the minimum. Its covariance follows from the exact derivatives at the minimum,
// again in long double:
//     C = S/(N - NP) · (sum_i g_i g_i' / (1/wy_i + f'(X_i)²/wx_i))^-1,   g_i = df/dbeta(X_i)
// (f' = 0 for ordinary least squares), the beta block of the inverse of the Gauss-Newton
// matrix of (beta, delta). The derivatives are written by hand here, independent of the
// dual numbers the interface uses.
//
// The only rounding between the construction and the fit is that of the data to double,
// which moves the minimum by about the condition number times 1e-16.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/principal_axis.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"

namespace kalvent::accuracy {

using Real = long double;
using RealVector = Eigen::Matrix<Real, Eigen::Dynamic, 1>;
using RealMatrix = Eigen::Matrix<Real, Eigen::Dynamic, Eigen::Dynamic>;

// ---------------------------------------------------------------------------------------
// Models: the templated form the interface differentiates, and exact derivatives by hand.

// y = b0·exp(-b1·x) + b2·exp(-b3·x): two decays, notoriously ill-conditioned.
struct TwoExponentials {
    static constexpr int np = 4;
    template <class T>
    T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] * exp(-b[1] * x[0]) + b[2] * exp(-b[3] * x[0]);
    }
    static void derivatives(const Real* b, Real x, Real* dbeta, Real& dx) {
        const Real e1 = std::exp(-b[1] * x), e3 = std::exp(-b[3] * x);
        dbeta[0] = e1;
        dbeta[1] = -b[0] * x * e1;
        dbeta[2] = e3;
        dbeta[3] = -b[2] * x * e3;
        dx = -b[0] * b[1] * e1 - b[2] * b[3] * e3;
    }
};

// y = b0·(x² + b1·x) / (x² + b2·x + b3): a rational model over x spanning decades.
struct Rational {
    static constexpr int np = 4;
    template <class T>
    T operator()(const T* b, const T* x) const {
        return b[0] * (x[0] * x[0] + b[1] * x[0]) / (x[0] * x[0] + b[2] * x[0] + b[3]);
    }
    static void derivatives(const Real* b, Real x, Real* dbeta, Real& dx) {
        const Real u = x * x + b[1] * x, v = x * x + b[2] * x + b[3];
        dbeta[0] = u / v;
        dbeta[1] = b[0] * x / v;
        dbeta[2] = -b[0] * u * x / (v * v);
        dbeta[3] = -b[0] * u / (v * v);
        dx = b[0] * ((2 * x + b[1]) * v - u * (2 * x + b[2])) / (v * v);
    }
};

// y = b0 + b1·sin(b2·x + b3): a sinusoid whose frequency and phase must be found.
struct Sinusoid {
    static constexpr int np = 4;
    template <class T>
    T operator()(const T* b, const T* x) const {
        using std::sin;
        return b[0] + b[1] * sin(b[2] * x[0] + b[3]);
    }
    static void derivatives(const Real* b, Real x, Real* dbeta, Real& dx) {
        const Real s = std::sin(b[2] * x + b[3]), c = std::cos(b[2] * x + b[3]);
        dbeta[0] = 1;
        dbeta[1] = s;
        dbeta[2] = b[1] * x * c;
        dbeta[3] = b[1] * c;
        dx = b[1] * b[2] * c;
    }
};

// y = b0·x + b1.
struct Line {
    static constexpr int np = 2;
    template <class T>
    T operator()(const T* b, const T* x) const {
        return b[0] * x[0] + b[1];
    }
    static void derivatives(const Real* b, Real x, Real* dbeta, Real& dx) {
        dbeta[0] = x;
        dbeta[1] = 1;
        dx = b[0];
    }
};

// y = b0·exp(b1·x).
struct Exponential {
    static constexpr int np = 2;
    template <class T>
    T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] * exp(b[1] * x[0]);
    }
    static void derivatives(const Real* b, Real x, Real* dbeta, Real& dx) {
        const Real e = std::exp(b[1] * x);
        dbeta[0] = e;
        dbeta[1] = b[0] * x * e;
        dx = b[0] * b[1] * e;
    }
};

// y = b0·x / (b1 + x): saturation, over x spanning decades.
struct Saturation {
    static constexpr int np = 2;
    template <class T>
    T operator()(const T* b, const T* x) const {
        return b[0] * x[0] / (b[1] + x[0]);
    }
    static void derivatives(const Real* b, Real x, Real* dbeta, Real& dx) {
        const Real v = b[1] + x;
        dbeta[0] = x / v;
        dbeta[1] = -b[0] * x / (v * v);
        dx = b[0] * b[1] / (v * v);
    }
};

// ---------------------------------------------------------------------------------------
// A problem, its data and its known answer.
struct KnownMinimum {
    std::string name;
    Method method = Method::odr;
    Eigen::VectorXd x, y;
    Eigen::VectorXd wx, wy;  // per point; empty: unit weights
    Eigen::VectorXd start;
    Eigen::VectorXd beta;     // the minimum
    Eigen::VectorXd sd_beta;  // its standard deviations; empty for exact data
    bool well_conditioned = false;
    // The fit of the problem with `options` (see problem_options): the compile-time model,
    // and the same model as a DynamicModel of values only (differences for derivatives).
    std::function<Result(const Options& options)> run, run_values_only;
    // Iterations of the same fit through the classic short call dodr with every control at
    // its default (forward differences, the engine's tolerances and scales).
    std::function<int()> classic_iterations;
};

// A compile-time model as a DynamicModel that gives values only.
template <class Model>
DynamicModel values_only() {
    DynamicModel d;
    d.np = Model::np;
    d.m = 1;
    d.nq = 1;
    d.evaluate = [](const ModelEvaluation& e) {
        for (int i = 0; i < e.n; ++i) e.f[i] = Model{}(e.beta, &e.x[i]);
        return true;
    };
    return d;
}

// The iterations dodr takes on a problem with every control defaulted (JOB 0 for an
// orthogonal-distance fit, 2 for least squares), or -1 when it ends otherwise than
// converged.
template <class Model>
int dodr_iterations(Method method, const Eigen::VectorXd& x, const Eigen::VectorXd& y,
                    const Eigen::VectorXd& wx, const Eigen::VectorXd& wy,
                    const Eigen::VectorXd& start) {
    const int n = static_cast<int>(x.size()), np = Model::np;
    const int job = method == Method::least_squares ? 2 : 0;
    const double unit[] = {-1.0};
    const double* we = wy.size() != 0 ? wy.data() : unit;
    const double* wd = wx.size() != 0 ? wx.data() : unit;
    const int ldwe = wy.size() != 0 ? n : 1, ldwd = wx.size() != 0 ? n : 1;
    const int ldwe2 = 1, ldwd2 = 1;
    std::vector<double> work(static_cast<std::size_t>(
        work_positions(n, 1, np, 1, ldwe, ldwe2, job).lwork));
    const IworkPositions ip = iwork_positions(1, np, 1);
    std::vector<int> iwork(static_cast<std::size_t>(ip.liwork));
    Eigen::VectorXd beta = start;
    const Fcn model = [](int nn, int, int, int, int, int, int, const double* b, const double* xd,
                         const int*, const int*, int, int ieval, double* f, double*, double*,
                         int& istop) {
        if (ieval % 10 >= 1)
            for (int i = 0; i < nn; ++i) f[i] = Model{}(b, &xd[i]);
        istop = 0;
    };
    int info = 0;
    dodr(model, n, 1, np, 1, beta.data(), y.data(), n, x.data(), n, we, ldwe, ldwe2, wd, ldwd,
         ldwd2, job, 0, 0, 0, work.data(), static_cast<int>(work.size()), iwork.data(),
         static_cast<int>(iwork.size()), info);
    return info >= 1 && info <= 3 ? iwork[ip.niter - 1] : -1;
}

// The options of a problem on top of `base`: its method and its weights.
inline Options problem_options(const KnownMinimum& p, Options base) {
    base.method = p.method;
    if (p.wy.size() != 0) base.weight_y = Weights::diagonal(p.wy);
    if (p.wx.size() != 0) base.weight_x = Weights::diagonal(p.wx);
    return base;
}

// What a problem is built from (see the top of this file).
struct Design {
    std::string name;
    Method method = Method::odr;
    std::vector<Real> beta;
    std::vector<Real> fitted_x;  // X_i; errors are zero where X_i = 0, so zeros stay exact
    std::vector<Real> wx, wy;    // empty: unit
    Real wobble = 0;             // size of the errors before projection; 0: exact data
    std::vector<double> start;
    bool well_conditioned = false;
};

// The wobble the errors are projected from: deterministic, without pattern in x.
inline Real wobble_at(int i) {
    return std::sin(Real(1.7) * i + Real(0.3)) + Real(0.5) * std::cos(Real(4.1) * i);
}

// The three ways of fitting a problem (KnownMinimum::run, run_values_only,
// classic_iterations), holding copies of its data.
template <class Model>
void attach_runs(KnownMinimum& p) {
    constexpr int np = Model::np;
    p.run = [x = p.x, y = p.y, start = p.start](const Options& options) {
        return fit<np, 1>(Model{}, x, y, start, options);
    };
    p.run_values_only = [x = p.x, y = p.y, start = p.start](const Options& options) {
        return fit(values_only<Model>(), x, y, start, options);
    };
    p.classic_iterations = [p] {
        return dodr_iterations<Model>(p.method, p.x, p.y, p.wx, p.wy, p.start);
    };
}

template <class Model>
KnownMinimum construct(const Design& d) {
    constexpr int np = Model::np;
    const int n = static_cast<int>(d.fitted_x.size());
    const bool odr = d.method == Method::odr;
    auto weight = [](const std::vector<Real>& w, int i) { return w.empty() ? Real(1) : w[i]; };

    RealMatrix g(n, np);
    RealVector h(n), f(n);
    for (int i = 0; i < n; ++i) {
        Real dbeta[np], dx = 0;
        Model::derivatives(d.beta.data(), d.fitted_x[i], dbeta, dx);
        for (int k = 0; k < np; ++k) g(i, k) = dbeta[k];
        h[i] = odr ? dx : 0;
        const Real xi = d.fitted_x[i];
        f[i] = Model{}(d.beta.data(), &xi);
    }

    // eps: the wobble without its components along the columns wy·g, over the points with
    // X_i != 0 (the others keep zero errors).
    std::vector<int> free_points;
    for (int i = 0; i < n; ++i)
        if (!(odr && d.fitted_x[i] == 0)) free_points.push_back(i);
    const int nf = static_cast<int>(free_points.size());
    RealMatrix a(nf, np);
    RealVector v(nf);
    for (int r = 0; r < nf; ++r) {
        const int i = free_points[r];
        for (int k = 0; k < np; ++k) a(r, k) = weight(d.wy, i) * g(i, k);
        v[r] = d.wobble * wobble_at(i);
    }
    const RealVector projected = v - a * a.colPivHouseholderQr().solve(v);
    RealVector eps = RealVector::Zero(n), delta = RealVector::Zero(n);
    for (int r = 0; r < nf; ++r) eps[free_points[r]] = projected[r];
    if (odr)
        for (int i = 0; i < n; ++i) delta[i] = -weight(d.wy, i) * h[i] * eps[i] / weight(d.wx, i);

    KnownMinimum p;
    p.name = d.name;
    p.method = d.method;
    p.x.resize(n);
    p.y.resize(n);
    Real sum_of_squares = 0;
    RealMatrix normal = RealMatrix::Zero(np, np);
    for (int i = 0; i < n; ++i) {
        p.x[i] = static_cast<double>(d.fitted_x[i] - delta[i]);
        p.y[i] = static_cast<double>(f[i] - eps[i]);
        sum_of_squares += weight(d.wy, i) * eps[i] * eps[i] + weight(d.wx, i) * delta[i] * delta[i];
        const Real q = 1 / (1 / weight(d.wy, i) + (odr ? h[i] * h[i] / weight(d.wx, i) : 0));
        normal += q * g.row(i).transpose() * g.row(i);
    }
    if (!d.wx.empty()) {
        p.wx.resize(n);
        for (int i = 0; i < n; ++i) p.wx[i] = static_cast<double>(d.wx[i]);
    }
    if (!d.wy.empty()) {
        p.wy.resize(n);
        for (int i = 0; i < n; ++i) p.wy[i] = static_cast<double>(d.wy[i]);
    }
    p.start = Eigen::Map<const Eigen::VectorXd>(d.start.data(), np);
    p.beta.resize(np);
    for (int k = 0; k < np; ++k) p.beta[k] = static_cast<double>(d.beta[k]);
    if (d.wobble != 0) {
        const RealMatrix cov = sum_of_squares / (n - np) * normal.inverse();
        p.sd_beta.resize(np);
        for (int k = 0; k < np; ++k) p.sd_beta[k] = static_cast<double>(std::sqrt(cov(k, k)));
    }
    p.well_conditioned = d.well_conditioned;
    attach_runs<Model>(p);
    return p;
}

// The principal axis of unit-weight points: the orthogonal-distance line in closed form
// (common/principal_axis.hpp), with its covariance from the fitted points (in long double).
inline KnownMinimum principal_axis_problem(std::string name, const std::vector<double>& xs,
                                           const std::vector<double>& ys,
                                           std::vector<double> start) {
    const int n = static_cast<int>(xs.size());
    const testkit::PrincipalAxis axis = testkit::principal_axis(xs, ys);
    const Real slope = axis.slope, intercept = axis.intercept;
    const Real w = 1 / (1 + slope * slope);  // effective weight of every point
    Real sum_of_squares = 0;
    RealMatrix normal = RealMatrix::Zero(2, 2);
    for (int i = 0; i < n; ++i) {
        const Real r = ys[i] - slope * xs[i] - intercept;
        const Real fitted_x = xs[i] + slope * w * r;
        sum_of_squares += w * r * r;
        RealVector g(2);
        g << fitted_x, 1;
        normal += w * g * g.transpose();
    }
    const RealMatrix cov = sum_of_squares / (n - 2) * normal.inverse();

    KnownMinimum p;
    p.name = std::move(name);
    p.x = Eigen::Map<const Eigen::VectorXd>(xs.data(), n);
    p.y = Eigen::Map<const Eigen::VectorXd>(ys.data(), n);
    p.start = Eigen::Map<const Eigen::VectorXd>(start.data(), 2);
    p.beta = Eigen::Vector2d(static_cast<double>(slope), static_cast<double>(intercept));
    p.sd_beta = Eigen::Vector2d(static_cast<double>(std::sqrt(cov(0, 0))),
                                static_cast<double>(std::sqrt(cov(1, 1))));
    p.well_conditioned = true;
    attach_runs<Line>(p);
    return p;
}

// ---------------------------------------------------------------------------------------
// The corpus.

inline std::vector<Real> evenly(int n, Real from, Real to) {
    std::vector<Real> v(n);
    for (int i = 0; i < n; ++i) v[i] = from + (to - from) * i / (n - 1);
    return v;
}

inline std::vector<Real> by_decades(int n, Real from, Real to) {
    std::vector<Real> v(n);
    for (int i = 0; i < n; ++i) v[i] = from * std::pow(to / from, Real(i) / (n - 1));
    return v;
}

inline std::vector<KnownMinimum> corpus() {
    std::vector<KnownMinimum> c;

    // Ordinary least squares, ill-conditioned, started far from the minimum.
    c.push_back(construct<TwoExponentials>({"two exponentials, least squares",
                                            Method::least_squares,
                                            {3, 1.2L, 1, 0.15L},
                                            evenly(40, 0, 12),
                                            {},
                                            {},
                                            0.002L,
                                            {1, 3, 2, 0.05},
                                            false}));
    c.push_back(construct<Rational>({"rational, least squares, x over 3 decades",
                                     Method::least_squares,
                                     {0.2L, 0.2L, 0.125L, 0.14L},
                                     by_decades(25, 0.02L, 20),
                                     {},
                                     {},
                                     0.0005L,
                                     {0.25, 0.39, 0.415, 0.39},
                                     false}));
    c.push_back(construct<Sinusoid>({"sinusoid, least squares",
                                     Method::least_squares,
                                     {0.5L, 2, 1.3L, 0.4L},
                                     evenly(50, 0, 10),
                                     {},
                                     {},
                                     0.05L,
                                     {0, 1, 1.2, 0},
                                     false}));

    c.push_back(construct<Sinusoid>({"sinusoid, least squares, x far from zero",
                                     Method::least_squares,
                                     {-1, 0.8L, 0.25L, 1.1L},
                                     evenly(80, 2000, 2040),
                                     {},
                                     {},
                                     0.02L,
                                     {0, 1, 0.2499, 0.8},
                                     false}));

    // Orthogonal distance, with errors in x and y.
    {
        // Relative errors: per-point weights 1/(0.01·x)² and 1/(0.02·y)², spanning 8 decades.
        Design d{"weighted line, per-point x and y weights, x over 4 decades",
                 Method::odr, {1.5L, 0.25L}, by_decades(20, 0.01L, 100), {}, {}, 0.02L,
                 {1, 1}, true};
        for (Real x : d.fitted_x) {
            const Real sx = Real(0.01) * x, sy = Real(0.02) * (1.5L * x + 0.25L);
            d.wx.push_back(1 / (sx * sx));
            d.wy.push_back(1 / (sy * sy));
        }
        c.push_back(construct<Line>(d));
    }
    {
        // Unit weights, x far from zero (1000 to 1010): the principal axis.
        std::vector<double> xs, ys;
        for (int i = 0; i < 30; ++i) {
            xs.push_back(1000 + i / 3.0 + 0.05 * std::cos(2.3 * i));
            ys.push_back(-2 + 0.7 * (i / 3.0) + 0.08 * std::sin(1.3 * i + 0.2));
        }
        c.push_back(principal_axis_problem("principal axis, x far from zero", xs, ys, {1, 1}));
    }
    {
        // Unit weights, several x exactly zero.
        std::vector<double> xs, ys;
        for (int i = 0; i < 24; ++i) {
            xs.push_back(i % 6 == 0 ? 0.0 : 0.25 * i + 0.03 * std::sin(3.1 * i));
            ys.push_back(0.5 - 1.2 * xs.back() + 0.1 * std::cos(1.9 * i));
        }
        c.push_back(principal_axis_problem("principal axis, zeros in x", xs, ys, {-0.1, 0.1}));
    }
    c.push_back(construct<Exponential>({"exponential, x from exact zeros to 4",
                                        Method::odr,
                                        {2, 0.5L},
                                        evenly(41, 0, 4),
                                        {},
                                        {},
                                        0.02L,
                                        {1, 0.3},
                                        true}));
    {
        Design d{"saturation, per-point weights, zero and x over 4 decades",
                 Method::odr, {3, 0.4L}, by_decades(30, 0.01L, 100), {}, {}, 0.01L,
                 {1, 5}, true};
        d.fitted_x.insert(d.fitted_x.begin(), 0);
        for (Real x : d.fitted_x) {
            d.wx.push_back(1 / ((0.001L + 0.02L * x) * (0.001L + 0.02L * x)));
            d.wy.push_back(100);
        }
        c.push_back(construct<Saturation>(d));
    }
    c.push_back(construct<Sinusoid>({"sinusoid, x far from zero",
                                     Method::odr,
                                     {10, 2, 0.5L, 0.3L},
                                     evenly(60, 500, 530),
                                     {},
                                     {},
                                     0.05L,
                                     {9, 1, 0.499, 0.5},
                                     false}));
    return c;
}

}  // namespace kalvent::accuracy
