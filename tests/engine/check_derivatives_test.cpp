// Derivative check: assessment codes, relative differences, summaries, skip rules, the
// order of the probes and the handling of a refusal of the model routine.
#include "engine/check_derivatives.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/check_one_derivative.hpp"
#include "engine/test_models.hpp"

namespace kalvent {
namespace {

using testmodels::JacobianProblem;
using testmodels::ModelRoutine;
using testmodels::SmoothModel;

constexpr double kEps = 0x1p-52;
constexpr int kUntouched = 99;  // a cell the check must not write

// A check of the derivatives of p at row chkrow, with its own result arrays.
struct Check {
    JacobianProblem p;
    int chkrow = 1;
    bool orthofit = true;
    double eta = kEps;
    std::vector<double> chkdiff;
    std::vector<int> chkmsgbeta, chkmsgdelta;
    int chkdigits = -1, istop = 0, nfev = 0, njev = 0, info = 0;

    explicit Check(JacobianProblem problem) : p(std::move(problem)) {
        chkdiff.assign(p.nq * (p.np + p.m), std::numeric_limits<double>::quiet_NaN());
        chkmsgbeta.assign(p.nq * p.np + 1, kUntouched);
        chkmsgdelta.assign(p.nq * p.m + 1, kUntouched);
    }

    void run(ModelRoutine& r) {
        // In a least-squares fit the model's DFDDELTA argument is the DELTA area itself.
        const Fcn fcn = r.fcn();
        WorkAreas wa = p.areas();
        wa.jacdelta = orthofit ? p.jacdelta.data() : p.delta.data();
        wa.fpred = p.fpredsave.data();
        wa.chkmsgbeta = chkmsgbeta.data();
        wa.chkmsgdelta = chkmsgdelta.data();
        wa.chkdiff = chkdiff.data();
        const CheckSettings settings{chkrow, orthofit, eta, p.neta, kEps, p.ldscaledelta};
        CheckOutcome out{chkdigits, istop, info};
        check_derivatives(p.problem(fcn), settings, wa, p.beta.data(), nfev, njev, out);
        chkdigits = out.chkdigits;
        istop = out.istop;
        info = out.info;
    }
    int code_beta(int l, int k) const { return chkmsgbeta[l + (k - 1) * p.nq]; }
    int code_delta(int l, int j) const { return chkmsgdelta[l + (j - 1) * p.nq]; }
    double diff(int l, int col) const { return chkdiff[(l - 1) + (col - 1) * p.nq]; }
};

// f = b1·x + b2 with the supplied derivatives scaled: d/db1 by fb1, d/db2 by fb2, d/dx by fx.
SmoothModel line_with(double fb1, double fb2, double fx) {
    SmoothModel s = testmodels::straight_line();
    s.dbeta = [fb1, fb2](int, int k, const double*, const double* x) {
        return k == 1 ? fb1 * x[0] : fb2;
    };
    s.dx = [fx](int, int, const double* b, const double*) { return fx * b[0]; };
    return s;
}

JacobianProblem line_problem(SmoothModel s) {
    return JacobianProblem(std::move(s), {1.5, 2.0, 3.0}, {2.0, 0.5});
}

// What a probe call moved, compared with the unmoved point: 'b' and the parameter, 'x' and
// the column (row chkrow), or '?' for anything else.
struct Moved {
    char kind;
    int index;
    bool operator==(const Moved&) const = default;
};
std::vector<Moved> probes(const ModelRoutine& r, const JacobianProblem& p, int chkrow) {
    std::vector<Moved> out;
    for (std::size_t c = 0; c < r.betas.size(); ++c) {
        if (r.ievals[c] != 3) continue;
        Moved mv{'?', 0};
        int changes = 0;
        for (int k = 1; k <= p.np; ++k) {
            if (r.betas[c][k - 1] != p.beta[k - 1]) mv = {'b', k}, ++changes;
        }
        for (int j = 1; j <= p.m; ++j) {
            for (int i = 1; i <= p.n; ++i) {
                const double seen = r.xs[c][(i - 1) + (j - 1) * p.n];
                if (seen == p.x[(i - 1) + (j - 1) * p.n]) continue;
                ++changes;
                if (i == chkrow) mv = {'x', j};
            }
        }
        out.push_back(changes == 1 ? mv : Moved{'?', changes});
    }
    return out;
}

TEST(CheckDerivatives, CorrectDerivativesAreVerifiedThreeTimesEach) {
    Check c(line_problem(testmodels::straight_line()));
    ModelRoutine r(c.p.model);
    const std::vector<double> beta0 = c.p.beta, xpd0 = c.p.xplusdelta;
    c.run(r);
    EXPECT_EQ(c.istop, 0);
    EXPECT_EQ(c.info, 0);
    // ETA = 2^-52: CHKTOL = 2^-13, 0.5 + 13·log10(2) = 4.41 digits.
    EXPECT_EQ(c.chkdigits, 4);
    EXPECT_EQ(c.chkmsgbeta[0], kSummaryVerified);
    EXPECT_EQ(c.chkmsgdelta[0], kSummaryVerified);
    EXPECT_EQ(c.code_beta(1, 1), kCheckVerified);
    EXPECT_EQ(c.code_beta(1, 2), kCheckVerified);
    EXPECT_EQ(c.code_delta(1, 1), kCheckVerified);
    for (int col = 1; col <= 3; ++col) EXPECT_LE(c.diff(1, col), 1e-6);
    // One derivative call (IEVAL 110), then three agreeing attempts per derivative.
    EXPECT_EQ(r.ievals.front(), 110);
    EXPECT_EQ(c.njev, 1);
    EXPECT_EQ(r.calls, 1 + 9);
    EXPECT_EQ(c.nfev, 9);
    EXPECT_EQ(probes(r, c.p, 1), (std::vector<Moved>{{'b', 1},
                                                     {'b', 1},
                                                     {'b', 1},
                                                     {'b', 2},
                                                     {'b', 2},
                                                     {'b', 2},
                                                     {'x', 1},
                                                     {'x', 1},
                                                     {'x', 1}}));
    EXPECT_EQ(c.p.beta, beta0);
    EXPECT_EQ(c.p.xplusdelta, xpd0);
}

TEST(CheckDerivatives, ProbesResponseByResponseParametersBeforeDelta) {
    // f1 = b1·x1 + b2·x2², f2 = b3·x2·exp(b1·x1): f1 does not depend on b3 and f2 not on
    // b2, so those supplied zeros are "both zero" (code 1).
    Check c(JacobianProblem(testmodels::two_responses(), {0.5, 1.1, 1.5, 0.7}, {0.7, 1.2, -0.8}));
    c.chkrow = 2;
    ModelRoutine r(c.p.model);
    c.run(r);
    std::vector<Moved> want;
    for (int l = 1; l <= 2; ++l) {
        for (Moved mv : {Moved{'b', 1}, Moved{'b', 2}, Moved{'b', 3}, Moved{'x', 1}, Moved{'x', 2}})
            want.insert(want.end(), 3, mv);
    }
    EXPECT_EQ(probes(r, c.p, 2), want);
    EXPECT_EQ(c.code_beta(1, 3), kCheckBothZero);
    EXPECT_EQ(c.code_beta(2, 2), kCheckBothZero);
    EXPECT_EQ(c.diff(1, 3), 0.0);
    for (int l = 1; l <= 2; ++l) {
        for (int k = 1; k <= 3; ++k) {
            if ((l == 1 && k == 3) || (l == 2 && k == 2)) continue;
            EXPECT_EQ(c.code_beta(l, k), kCheckVerified) << l << ' ' << k;
        }
        for (int j = 1; j <= 2; ++j) EXPECT_EQ(c.code_delta(l, j), kCheckVerified);
    }
    EXPECT_EQ(c.chkmsgbeta[0], kSummaryQuestionable);
    EXPECT_EQ(c.chkmsgdelta[0], kSummaryVerified);
}

TEST(CheckDerivatives, AssessesWrongDerivatives) {
    struct Case {
        const char* what;
        double fb1, fb2, fx;
        int col, code;  // the derivative examined: CHKDIFF column and its code
        double rd;      // its relative difference (NaN: not examined)
        int sumbeta, sumdelta;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // Twice the true slope of a linear model: nothing explains it.
        {"parameter twice", 2.0, 1.0, 1.0, 1, kCheckWrong, 0.5, 2, 0},
        {"delta twice", 1.0, 1.0, 2.0, 3, kCheckWrong, 0.5, 0, 2},
        // Three per cent above: at least two digits in common.
        {"parameter 3%", 1.03, 1.0, 1.0, 1, kCheckTwoDigits, 0.03 / 1.03, 1, 0},
        {"delta 3%", 1.0, 1.0, 1.03, 3, kCheckTwoDigits, 0.03 / 1.03, 0, 1},
        // A supplied zero where the derivative is 1 at f0 = 3.5: clearly not zero.
        {"zero, not flat", 1.0, 0.0, 1.0, 2, kCheckZeroAndNot, nan, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Check c(line_problem(line_with(k.fb1, k.fb2, k.fx)));
        ModelRoutine r(c.p.model);
        c.run(r);
        const int code = k.col <= 2 ? c.code_beta(1, k.col) : c.code_delta(1, k.col - 2);
        EXPECT_EQ(code, k.code);
        // The finite-precision probe works at the noise level: rd within CHKTOL = 2^-13.
        if (!std::isnan(k.rd)) {
            EXPECT_NEAR(c.diff(1, k.col), k.rd, 0x1p-13);
        }
        EXPECT_EQ(c.chkmsgbeta[0], k.sumbeta);
        EXPECT_EQ(c.chkmsgdelta[0], k.sumdelta);
        // Every other derivative is right.
        for (int col = 1; col <= 3; ++col) {
            if (col == k.col) continue;
            EXPECT_EQ(col <= 2 ? c.code_beta(1, col) : c.code_delta(1, 1), kCheckVerified);
        }
    }
}

TEST(CheckDerivatives, CurvatureExplainsADisagreement) {
    // f = a·u + 1e6·u², u = b − 1e-3, checked at b = 1e-3 with three reliable digits (ETA =
    // 1e-3, CHKTOL = 0.18) and a supplied slope 2·a. Against a slope of 1 the curvature over
    // the typical size 1e-3 of b spoils the quotients: code 4 (curvature or scale); against
    // a slope of 1e-3 it explains the difference at the curvature step: code 5.
    struct Case {
        double a;
        int code;
    };
    for (const Case& k : {Case{1.0, kCheckCurvatureOrScale}, Case{1e-3, kCheckCurvature}}) {
        SCOPED_TRACE(k.a);
        const double a = k.a;
        SmoothModel s{1,
                      1,
                      1,
                      [a](int, const double* b, const double*) {
                          const double u = b[0] - 1e-3;
                          return a * u + 1e6 * u * u;
                      },
                      [a](int, int, const double*, const double*) { return 2.0 * a; },
                      [](int, int, const double*, const double*) { return 0.0; }};
        Check c(JacobianProblem(s, {1.0, 2.0}, {1e-3}));
        c.p.ifixx = {0};
        c.p.neta = 3;
        c.eta = 1e-3;
        ModelRoutine r(c.p.model);
        c.run(r);
        EXPECT_EQ(c.chkdigits, 1);
        EXPECT_EQ(c.code_beta(1, 1), k.code);
        EXPECT_EQ(c.chkmsgbeta[0], kSummaryQuestionable);
        EXPECT_EQ(r.calls, 1 + 15);  // every attempt ends in the full curvature analysis
    }
}

TEST(CheckDerivatives, ZeroAnalysisTellsApproximatelyZeroFromNotZero) {
    // f = b1·x + b2 + b3 with b3 = 1e7: the supplied zero for d/db2 (truly 1) is small
    // against f0 ≈ 1e7 over the typical size 0.5 of b2 (rd·t = 0.5 <= 1e7·2^(-52/3)): code 2.
    SmoothModel s{1,
                  3,
                  1,
                  [](int, const double* b, const double* x) { return b[0] * x[0] + b[1] + b[2]; },
                  [](int, int k, const double*, const double* x) {
                      return k == 1 ? x[0] : k == 2 ? 0.0 : 1.0;
                  },
                  [](int, int, const double* b, const double*) { return b[0]; }};
    Check c(JacobianProblem(s, {1.5, 2.0, 3.0}, {2.0, 0.5, 1e7}));
    ModelRoutine r(c.p.model);
    c.run(r);
    EXPECT_EQ(c.code_beta(1, 2), kCheckZeroAndSmall);

    // A model flat in b2 with a supplied derivative 2: the difference quotient is exactly 0.
    SmoothModel flat = s;
    flat.value = [](int, const double* b, const double* x) { return b[0] * x[0] + b[2]; };
    flat.dbeta = [](int, int k, const double*, const double* x) {
        return k == 1 ? x[0] : k == 2 ? 2.0 : 1.0;
    };
    Check f(JacobianProblem(flat, {1.5, 2.0, 3.0}, {2.0, 0.5, 1.0}));
    ModelRoutine rf(f.p.model);
    f.run(rf);
    EXPECT_EQ(f.code_beta(1, 2), kCheckZeroAndNot);
    EXPECT_EQ(f.diff(1, 2), 2.0);  // |0 − 2|, absolute when one of them is zero
}

TEST(CheckDerivatives, FixedVariablesAreNotChecked) {
    struct Case {
        std::vector<int> ifixb, ifixx;
        int ldifx;
        bool b1checked, x1checked;
    };
    // Row 2 is the check row; IFIXX per observation (LDIFX = N) never skips a column.
    const Case cases[] = {{{0, 1}, {-1}, 1, false, true},
                          {{-1}, {0}, 1, true, false},
                          {{-1}, {1, 0, 1}, 3, true, true}};
    for (const Case& k : cases) {
        Check c(line_problem(testmodels::straight_line()));
        c.chkrow = 2;
        c.p.ifixb = k.ifixb;
        c.p.ifixx = k.ifixx;
        c.p.ldifx = k.ldifx;
        ModelRoutine r(c.p.model);
        c.run(r);
        EXPECT_EQ(c.code_beta(1, 1), k.b1checked ? kCheckVerified : kCheckUnchecked);
        EXPECT_EQ(c.code_delta(1, 1), k.x1checked ? kCheckVerified : kCheckUnchecked);
        EXPECT_EQ(std::isnan(c.diff(1, 1)), !k.b1checked);
        EXPECT_EQ(std::isnan(c.diff(1, 3)), !k.x1checked);
        int calls = 0;
        for (const Moved& mv : probes(r, c.p, 2)) {
            ++calls;
            EXPECT_FALSE(mv.kind == 'b' && mv.index == 1 && !k.b1checked);
            EXPECT_FALSE(mv.kind == 'x' && !k.x1checked);
            EXPECT_NE(mv.kind, '?');
        }
        EXPECT_EQ(calls, 3 * (1 + k.b1checked + k.x1checked));
        EXPECT_EQ(c.chkmsgbeta[0], kSummaryVerified);
        EXPECT_EQ(c.chkmsgdelta[0], kSummaryVerified);
    }
}

TEST(CheckDerivatives, LeastSquaresChecksOnlyParametersAndGuardsDelta) {
    Check c(line_problem(testmodels::straight_line()));
    c.orthofit = false;
    ModelRoutine r(c.p.model);
    c.run(r);
    EXPECT_EQ(r.ievals.front(), 10);
    EXPECT_EQ(c.info, 0);
    EXPECT_EQ(c.chkmsgbeta[0], kSummaryVerified);
    EXPECT_EQ(c.chkmsgdelta[0], kSummaryVerified);
    EXPECT_EQ(c.chkmsgdelta[1], kUntouched);
    EXPECT_TRUE(std::isnan(c.diff(1, 3)));
    EXPECT_EQ(r.calls, 1 + 6);

    // A model that writes DFDDELTA although the fit is least squares writes into DELTA.
    Check w(line_problem(testmodels::straight_line()));
    w.orthofit = false;
    ModelRoutine rw(w.p.model);
    rw.alwaysWriteDelta = true;
    w.run(rw);
    EXPECT_EQ(w.info, 50300);
    EXPECT_EQ(rw.calls, 1);  // no probe follows
    EXPECT_EQ(w.chkmsgbeta[0], kUntouched);
    EXPECT_EQ(w.chkmsgdelta[0], kUntouched);
}

TEST(CheckDerivatives, RefusalOfTheModelInterruptsTheCheck) {
    // Call 1 supplies the derivatives; calls 2 to 4 check b1, 5 to 7 b2.
    {
        Check c(line_problem(testmodels::straight_line()));
        ModelRoutine r(c.p.model);
        r.stopAt = 1;
        c.run(r);
        EXPECT_EQ(c.istop, 1);
        EXPECT_EQ(c.njev, 0);
        EXPECT_EQ(c.chkmsgbeta[0], kUntouched);
        EXPECT_EQ(c.chkmsgdelta[0], kUntouched);
    }
    {
        Check c(line_problem(testmodels::straight_line()));
        ModelRoutine r(c.p.model);
        r.stopAt = 6;
        r.stopValue = -2;
        c.run(r);
        EXPECT_EQ(c.istop, -2);
        EXPECT_EQ(c.njev, 1);
        EXPECT_EQ(c.nfev, 4);
        EXPECT_EQ(c.chkmsgbeta[0], kSummaryNotChecked);
        EXPECT_EQ(c.chkmsgdelta[0], kSummaryNotChecked);
        EXPECT_EQ(c.code_beta(1, 1), kCheckVerified);  // stored before the refusal
        EXPECT_EQ(c.code_beta(1, 2), kUntouched);
        EXPECT_NE(c.p.beta[1], 0.5);  // b2 keeps the value the model refused
        EXPECT_EQ(c.p.beta[1], r.betas.back()[1]);
    }
}

TEST(CheckDerivatives, ProbeStepsThatRoundToZeroAreSkipped) {
    // f = x − 1 at x = 1, so f0 = 0 and f1 = s at the step s of each attempt; the supplied
    // derivative 2 is twice the true one. The finite-precision step s3 = s·ETA/(2·CHKTOL) is
    // far below the spacing of doubles at 1: 1 + s3 rounds to 1 and that probe is skipped
    // in all three attempts. Each attempt makes its own probe, two for the curvature and
    // one at s2: 12 probes, and rd comes from the s2 probes alone.
    SmoothModel s{1,
                  1,
                  1,
                  [](int, const double*, const double* x) { return x[0] - 1.0; },
                  [](int, int, const double*, const double*) { return 0.0; },
                  [](int, int, const double*, const double*) { return 2.0; }};
    Check c(JacobianProblem(s, {1.0, 2.0}, {3.0}));
    c.p.ifixb = {0};
    ModelRoutine r(c.p.model);
    c.run(r);
    EXPECT_EQ(r.calls, 1 + 12);
    EXPECT_EQ(c.code_delta(1, 1), kCheckWrong);
    EXPECT_NEAR(c.diff(1, 2), 0.5, 1e-12);
    for (const auto& xs : r.xs) EXPECT_TRUE(std::isfinite(xs[0]));
}

TEST(CheckDerivatives, ZeroCurvatureSkipsTheCurvatureStep) {
    // A model that is 0 except on (1, 1 + 1e-8), where it is 1e-3, checked at x = 1 with a
    // supplied derivative 1. Attempts 1 and 3 probe inside the bump, their curvature probes
    // at 1 ± sc fall outside: κ = 0 and no s2 probe follows (it would be infinite). Attempt 2
    // probes outside: zero analysis, code 3. Probes: 4 + 2 + 4.
    SmoothModel s{1,
                  1,
                  1,
                  [](int, const double*, const double* x) {
                      return x[0] > 1.0 && x[0] < 1.0 + 1e-8 ? 1e-3 : 0.0;
                  },
                  [](int, int, const double*, const double*) { return 0.0; },
                  [](int, int, const double*, const double*) { return 1.0; }};
    Check c(JacobianProblem(s, {1.0, 2.0}, {3.0}));
    c.p.ifixb = {0};
    ModelRoutine r(c.p.model);
    c.run(r);
    EXPECT_EQ(r.calls, 1 + 10);
    EXPECT_EQ(c.code_delta(1, 1), kCheckZeroAndNot);
    EXPECT_EQ(c.diff(1, 2), 1.0);
    for (const auto& xs : r.xs) EXPECT_LT(std::fabs(xs[0] - 1.0), 1e-3);
}

TEST(CheckStep, IsTheExactStepOrZeroWhenItCannotBeProbed) {
    EXPECT_EQ(check_step(1.0, 0x1p-40), 0x1p-40);
    EXPECT_EQ(check_step(-3.0, 0.5), -0.5);
    EXPECT_EQ(check_step(1.0, 1e-20), 0.0);  // 1 + 1e-20 rounds to 1
    EXPECT_EQ(check_step(0.0, 0.0), 0.0);
    EXPECT_EQ(check_step(1.0, std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_EQ(check_step(1.0, std::numeric_limits<double>::quiet_NaN()), 0.0);
    // The step is formed so that v + s is the value the model sees.
    const double v = 0.1, s = check_step(v, 1e-10);
    EXPECT_EQ(v + s, v + 1e-10);
}

}  // namespace
}  // namespace kalvent
