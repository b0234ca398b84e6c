// Smooth test models with analytic derivatives, and a model routine that wraps them.
//
// The Jacobian and noise-estimate tests compare the engine's difference quotients with the
// analytic derivatives of these models and count, record or refuse the model calls.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

#include "engine/default_delta_scales.hpp"
#include "engine/default_parameter_scales.hpp"
#include "engine/difference_jacobian.hpp"
#include "engine/zero_fixed_entries.hpp"
#include "kalvent/odr.hpp"

namespace kalvent::testmodels {

// The model values of one observation: value(l, b, x) with x(j) = X+DELTA(i, j), and its
// analytic derivatives dbeta(l, k, b, x) and dx(l, j, b, x); indices l, k, j are 1-based.
struct SmoothModel {
    int m, np, nq;
    std::function<double(int, const double*, const double*)> value;
    std::function<double(int, int, const double*, const double*)> dbeta;
    std::function<double(int, int, const double*, const double*)> dx;
};

// f = b1·x + b2.
inline SmoothModel straight_line() {
    return {1,
            2,
            1,
            [](int, const double* b, const double* x) { return b[0] * x[0] + b[1]; },
            [](int, int k, const double*, const double* x) { return k == 1 ? x[0] : 1.0; },
            [](int, int, const double* b, const double*) { return b[0]; }};
}

// f = b1·exp(b2·x).
inline SmoothModel exponential() {
    return {1,
            2,
            1,
            [](int, const double* b, const double* x) { return b[0] * std::exp(b[1] * x[0]); },
            [](int, int k, const double* b, const double* x) {
                const double e = std::exp(b[1] * x[0]);
                return k == 1 ? e : b[0] * x[0] * e;
            },
            [](int, int, const double* b, const double* x) {
                return b[0] * b[1] * std::exp(b[1] * x[0]);
            }};
}

// Two responses of two explanatory variables and three parameters:
//   f1 = b1·x1 + b2·x2²,  f2 = b3·x2·exp(b1·x1).
inline SmoothModel two_responses() {
    return {2,
            3,
            2,
            [](int l, const double* b, const double* x) {
                return l == 1 ? b[0] * x[0] + b[1] * x[1] * x[1]
                              : b[2] * x[1] * std::exp(b[0] * x[0]);
            },
            [](int l, int k, const double* b, const double* x) {
                const double e = std::exp(b[0] * x[0]);
                if (l == 1) return k == 1 ? x[0] : k == 2 ? x[1] * x[1] : 0.0;
                return k == 1 ? b[2] * x[1] * x[0] * e : k == 2 ? 0.0 : x[1] * e;
            },
            [](int l, int j, const double* b, const double* x) {
                const double e = std::exp(b[0] * x[0]);
                if (l == 1) return j == 1 ? b[0] : 2.0 * b[1] * x[1];
                return j == 1 ? b[2] * x[1] * b[0] * e : b[2] * e;
            }};
}

// A smooth model at explanatory values x (column by column) and parameters beta: the cases
// on which the difference Jacobians are compared with the analytic derivatives.
struct SmoothCase {
    const char* name;
    SmoothModel model;
    std::vector<double> x, beta;
};

inline std::vector<SmoothCase> smooth_cases() {
    return {
        {"straight line", straight_line(), {0.7, 1.3, -2.1, 3.4, 5.2}, {2.5, -1.5}},
        {"exponential", exponential(), {1.5, 2.0, -1.8, 2.5, 3.0}, {1.7, 0.8}},
        {"two responses",
         two_responses(),
         {2.0, 2.5, -1.8, 3.0, 1.2, -1.1, 1.3, 1.4},
         {0.9, 1.4, 0.5}},
    };
}

// A model routine around a SmoothModel. It honours the IEVAL digits (units: F, tens:
// DFDBETA, hundreds: DFDDELTA), counts its calls, records what every call saw, and can
// refuse one call.
struct ModelRoutine {
    SmoothModel model;
    int calls = 0;
    int stopAt = 0;  // the call (1-based) that sets ISTOP = stopValue; 0: none
    int stopValue = 1;
    bool alwaysWriteDelta = false;  // writes DFDDELTA even when IEVAL does not ask for it
    std::vector<int> ievals;
    std::vector<std::vector<double>> betas;  // BETA of every call
    std::vector<std::vector<double>> xs;     // X+DELTA of every call, column-major N by M

    explicit ModelRoutine(SmoothModel mdl) : model(std::move(mdl)) {}

    Fcn fcn() {
        return [this](int n, int m, int np, int nq, int ldrow, int ldcolm, int ldcolnp,
                      const double* beta, const double* xpd, const int*, const int*, int, int ieval,
                      double* f, double* dfdbeta, double* dfddelta, int& istop) {
            ++calls;
            ievals.push_back(ieval);
            betas.emplace_back(beta, beta + np);
            xs.emplace_back();
            for (int j = 0; j < m; ++j) {
                for (int i = 0; i < n; ++i) xs.back().push_back(xpd[i + j * ldrow]);
            }
            if (calls == stopAt) {
                istop = stopValue;
                return;
            }
            for (int i = 0; i < n; ++i) {
                double row[8];
                for (int j = 0; j < m; ++j) row[j] = xpd[i + j * ldrow];
                for (int l = 1; l <= nq; ++l) {
                    const std::ptrdiff_t lo = static_cast<std::ptrdiff_t>(l - 1) * ldrow;
                    if (ieval % 10 >= 1) f[i + lo] = model.value(l, beta, row);
                    if ((ieval / 10) % 10 >= 1) {
                        for (int k = 1; k <= np; ++k) {
                            dfdbeta[i + (k - 1) * ldrow + lo * ldcolnp] =
                                model.dbeta(l, k, beta, row);
                        }
                    }
                    if ((ieval / 100) % 10 >= 1 || alwaysWriteDelta) {
                        for (int j = 1; j <= m; ++j) {
                            dfddelta[i + (j - 1) * ldrow + lo * ldcolm] = model.dx(l, j, beta, row);
                        }
                    }
                }
            }
        };
    }
};

// A Jacobian problem at X + DELTA with DELTA = 0, default scales and default steps, every
// output and scratch array filled with not-a-number so that an entry left unwritten shows.
struct JacobianProblem {
    SmoothModel model;
    int n, m, np, nq;
    std::vector<double> x, beta, delta, xplusdelta, scalebeta, scaledelta;
    std::vector<double> stpb{-1.0}, stpd{-1.0};
    std::vector<int> ifixb{-1}, ifixx{-1};
    int ldifx = 1, ldstpd = 1, ldscaledelta;
    int neta = 16;
    std::vector<double> fpredsave, stepdelta, scratch1, scratch2, scratch3, scratch6;
    std::vector<double> jacbeta, jacdelta;
    int nfev = 0, istop = 0;

    // x holds X column by column (N·M values); b the parameters.
    JacobianProblem(SmoothModel mdl, std::vector<double> xv, std::vector<double> b)
        : model(std::move(mdl)),
          n(static_cast<int>(xv.size()) / model.m),
          m(model.m),
          np(model.np),
          nq(model.nq),
          x(std::move(xv)),
          beta(std::move(b)) {
        const double nan = std::numeric_limits<double>::quiet_NaN();
        delta.assign(n * m, 0.0);
        xplusdelta = x;
        scalebeta.resize(np);
        default_parameter_scales(np, beta.data(), scalebeta.data());
        scaledelta.resize(n * m);
        default_delta_scales(n, m, x.data(), n, scaledelta.data(), n);
        ldscaledelta = n;
        fpredsave.resize(n * nq);
        for (int i = 1; i <= n; ++i) {
            for (int l = 1; l <= nq; ++l) fpredsave[(i - 1) + (l - 1) * n] = value(i, l);
        }
        stepdelta.assign(n, nan);
        scratch1.assign(n * m * nq, nan);
        scratch2.assign(n * nq, nan);
        scratch3.assign(np, nan);
        scratch6.assign(n * np * nq, nan);
        jacbeta.assign(n * np * nq, nan);
        jacdelta.assign(n * m * nq, nan);
    }

    std::vector<double> row(int i) const {
        std::vector<double> r(m);
        for (int j = 1; j <= m; ++j) r[j - 1] = x[(i - 1) + (j - 1) * n];
        return r;
    }
    double value(int i, int l) const { return model.value(l, beta.data(), row(i).data()); }
    double analytic_beta(int i, int k, int l) const {
        return model.dbeta(l, k, beta.data(), row(i).data());
    }
    double analytic_delta(int i, int j, int l) const {
        return model.dx(l, j, beta.data(), row(i).data());
    }
    double& jb(int i, int k, int l) { return jacbeta[(i - 1) + (k - 1) * n + (l - 1) * n * np]; }
    double& jd(int i, int j, int l) { return jacdelta[(i - 1) + (j - 1) * n + (l - 1) * n * m]; }

    void forward(ModelRoutine& r, bool orthofit = true) {
        run(DifferenceScheme::forward, r, orthofit);
    }
    void central(ModelRoutine& r, bool orthofit = true) {
        run(DifferenceScheme::central, r, orthofit);
    }
    void run(DifferenceScheme scheme, ModelRoutine& r, bool orthofit) {
        const Fcn fcn = r.fcn();
        difference_jacobian(problem(fcn), {scheme, orthofit, ldscaledelta, neta}, areas(),
                            beta.data(), nfev, istop);
    }

    // The problem of the engine's routines for this one (X with leading dimension N; no Y,
    // no weights: the routines that read them get their own).
    FitProblem problem(const Fcn& fcn) const {
        FitProblem p{};
        p.fcn = &fcn;
        p.size = {n, m, np, nq};
        p.data.x = x.data();
        p.data.ldx = n;
        p.fixed = {ifixb.data(), ifixx.data(), ldifx};
        p.steps = {stpb.data(), stpd.data(), ldstpd};
        return p;
    }

    // The work areas of the engine's routines over this problem's arrays (others null).
    WorkAreas areas() {
        WorkAreas wa{};
        wa.delta = delta.data();
        wa.xplusdelta = xplusdelta.data();
        wa.scalebeta = scalebeta.data();
        wa.scaledelta = scaledelta.data();
        wa.fpredsave = fpredsave.data();
        wa.stepdelta = stepdelta.data();
        wa.scratch1 = scratch1.data();
        wa.scratch2 = scratch2.data();
        wa.scratch3 = scratch3.data();
        wa.scratch6 = scratch6.data();
        wa.jacbeta = jacbeta.data();
        wa.jacdelta = jacdelta.data();
        return wa;
    }
};

// Checks every free entry of the unweighted Jacobians against the analytic derivatives.
// A difference quotient of f with respect to v loses accuracy by the condition
// |f| / (|v|·|f'|) of the entry (rounding of f against the change f'·s), so the allowed
// relative error is tol·max(1, condition); an analytic zero must come out exactly zero,
// since the model then does not depend on that variable at all.
// Fixed entries are skipped (their zeros are checked on their own).
inline void expect_jacobians_close(JacobianProblem& p, double tol, bool orthofit = true) {
    for (int l = 1; l <= p.nq; ++l) {
        for (int i = 1; i <= p.n; ++i) {
            const double f = std::abs(p.value(i, l));
            for (int k = 1; k <= p.np; ++k) {
                if (p.ifixb[0] >= 0 && p.ifixb[k - 1] == 0) continue;
                const double want = p.analytic_beta(i, k, l);
                const double got = p.jb(i, k, l);
                if (want == 0.0) {
                    EXPECT_EQ(got, 0.0) << "beta " << i << ' ' << k << ' ' << l;
                    continue;
                }
                const double cond = f / (std::abs(p.beta[k - 1]) * std::abs(want));
                EXPECT_LE(std::abs(got - want) / std::abs(want), tol * std::max(1.0, cond))
                    << "beta " << i << ' ' << k << ' ' << l;
            }
            for (int j = 1; orthofit && j <= p.m; ++j) {
                if (!delta_free(p.n, p.ifixx.data(), p.ldifx, i, j)) continue;
                const double want = p.analytic_delta(i, j, l);
                const double got = p.jd(i, j, l);
                if (want == 0.0) {
                    EXPECT_EQ(got, 0.0) << "delta " << i << ' ' << j << ' ' << l;
                    continue;
                }
                const double v = std::abs(p.x[(i - 1) + (j - 1) * p.n]);
                const double cond = f / (v * std::abs(want));
                EXPECT_LE(std::abs(got - want) / std::abs(want), tol * std::max(1.0, cond))
                    << "delta " << i << ' ' << j << ' ' << l;
            }
        }
    }
}

}  // namespace kalvent::testmodels
