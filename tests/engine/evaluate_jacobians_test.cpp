// Jacobian evaluation: method choice, user derivatives, weighting, packing, INFO 50300.
#include "engine/evaluate_jacobians.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "engine/dwinf.hpp"
#include "engine/test_models.hpp"

namespace kalvent {
namespace {

using testmodels::JacobianProblem;
using testmodels::ModelRoutine;

// Each test drives evaluate_jacobians on a small analytic model and compares the derivative arrays
// and counters with values worked out independently. A problem object owns the data, the
// derivative areas, NFEV and ISTOP, while NJEV and INFO come back in a separate counter struct.
// Most tests go through one helper that packs the free parameters, attaches the weight factor and
// makes the call. The least-squares test instead lays out its own WORK array, because it depends
// on two areas sharing storage. Expected values are mostly compared exactly, so the order of
// arithmetic in the weighting matters.
struct Weights {
    std::vector<double> wefact;
    int ldwe, ld2we;
};

struct Counts {
    int njev = 0, info = 0;
};

// Runs evaluate_jacobians on p with BETACUR packed from p.beta (or from betacur when given).
void run_devjac(JacobianProblem& p, const Fcn& fcn, bool userderiv, bool centraldiff, bool orthofit,
                const Weights& w, Counts& c, std::vector<double> betacur = {}) {
    if (betacur.empty()) {
        for (int k = 1; k <= p.np; ++k) {
            // A negative first IFIXB entry means every parameter is free; otherwise a zero entry
            // drops its parameter. With IFIXB = (1, 0, 1) and BETA = (0.9, 1.4, 0.5), BETACUR
            // becomes (0.9, 0.5).
            if (p.ifixb[0] < 0 || p.ifixb[k - 1] != 0) betacur.push_back(p.beta[k - 1]);
        }
    }
    FitProblem problem = p.problem(fcn);
    problem.weights.ldwe = w.ldwe;
    problem.weights.ld2we = w.ld2we;
    WorkAreas wa = p.areas();
    wa.betacur = betacur.data();
    // WorkAreas keeps a bare pointer, so this copy has to live until the call below returns.
    std::vector<double> wefact = w.wefact;
    wa.wefact = wefact.data();
    const DifferenceScheme scheme =
        centraldiff ? DifferenceScheme::central : DifferenceScheme::forward;
    evaluate_jacobians(problem, {userderiv, {scheme, orthofit, p.ldscaledelta, p.neta}}, wa,
                       p.beta.data(), c.njev, p.nfev, p.istop, c.info);
}

JacobianProblem two_response_problem() {
    return JacobianProblem(testmodels::two_responses(), {2.0, 2.5, -1.8, 3.0, 1.2, -1.1, 1.3, 1.4},
                           {0.9, 1.4, 0.5});
}

TEST(EvaluateJacobians, ChoosesTheMethodAndCountsItsCalls) {
    struct Case {
        bool user, central, ortho;
        // User derivatives raise NJEV and leave NFEV at 0; differences do the reverse. In IEVAL
        // the tens digit asks for BETA derivatives and the hundreds digit for DELTA derivatives,
        // so least squares asks for 10 and not 110.
        int calls, nfev, njev, ieval;
    };
    // Two responses, NP = 3, M = 2: forward 3 + 2 calls, central twice that, user one.
    const Case cases[] = {{false, false, true, 5, 5, 0, 1},
                          {false, true, true, 10, 10, 0, 1},
                          {true, false, true, 1, 0, 1, 110},
                          {true, true, false, 1, 0, 1, 10},
                          {false, false, false, 3, 3, 0, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << k.user << k.central << k.ortho);
        JacobianProblem p = two_response_problem();
        ModelRoutine r(p.model);
        Counts c;
        // The factor -1 multiplies by 1, so weighting plays no part in the counts.
        run_devjac(p, r.fcn(), k.user, k.central, k.ortho, {{-1.0}, 1, 1}, c);
        EXPECT_EQ(r.calls, k.calls);
        EXPECT_EQ(p.nfev, k.nfev);
        EXPECT_EQ(c.njev, k.njev);
        EXPECT_EQ(r.ievals.front(), k.ieval);
        EXPECT_EQ(c.info, 0);
    }
}

TEST(EvaluateJacobians, UserDerivativesArePackedWeightedAndMasked) {
    JacobianProblem p = two_response_problem();
    p.ifixb = {1, 0, 1};
    // With LDIFX = N = 4 each observation has its own mask entry, stored by columns: index 7 is
    // row 4 of column 2.
    p.ldifx = p.n;
    p.ifixx = {1, 0, 1, 1, 1, 1, 1, 0};  // DELTA(2,1) and DELTA(4,2) fixed
    // BETACUR carries the free parameters; BETA's fixed entry keeps its value.
    const std::vector<double> betacur = {p.beta[0], p.beta[2]};
    // These stale values must be overwritten from BETACUR, which shows that unpacking happens
    // before the model is called.
    p.beta[0] = p.beta[2] = 99.0;
    for (double& v : p.xplusdelta) v = -7.0;  // recomputed as X + DELTA
    ModelRoutine r(p.model);
    Counts c;
    run_devjac(p, r.fcn(), true, false, true, {{-2.0}, 1, 1}, c, betacur);
    ASSERT_EQ(p.istop, 0);
    EXPECT_EQ(p.beta, (std::vector<double>{0.9, 1.4, 0.5}));
    EXPECT_EQ(p.xplusdelta, p.x);
    EXPECT_EQ(c.njev, 1);
    // WE = 4, factored as WEFACT = -2: every derivative is doubled.
    for (int l = 1; l <= p.nq; ++l) {
        for (int i = 1; i <= p.n; ++i) {
            EXPECT_EQ(p.jb(i, 1, l), 2.0 * p.analytic_beta(i, 1, l));
            EXPECT_EQ(p.jb(i, 2, l), 2.0 * p.analytic_beta(i, 3, l));  // parameter 3, packed
            // Only the first two columns are packed and weighted. Column 3 keeps the raw
            // derivative of parameter 3, without the factor 2.
            EXPECT_EQ(p.jb(i, 3, l), p.analytic_beta(i, 3, l));        // behind NPUNFIX
            for (int j = 1; j <= p.m; ++j) {
                const bool fixed = (i == 2 && j == 1) || (i == 4 && j == 2);
                EXPECT_EQ(p.jd(i, j, l), fixed ? 0.0 : 2.0 * p.analytic_delta(i, j, l));
            }
        }
    }
}

TEST(EvaluateJacobians, MatrixWeightsApplyTheFactorToEveryObservationInPlace) {
    // Shared upper-triangular factor R = (2, 0.5; 0, 3) as WEFACT(1, j, k).
    const Weights w{{2.0, 0.0, 0.5, 3.0}, 1, 2};
    JacobianProblem p = two_response_problem();
    p.ifixb = {1, 0, 1};
    JacobianProblem unweighted = two_response_problem();
    unweighted.ifixb = p.ifixb;
    ModelRoutine r(p.model), ru(p.model);
    Counts c;
    run_devjac(p, r.fcn(), false, false, true, w, c);
    unweighted.forward(ru);
    // Response 1 needs the unweighted response 2, so an in-place product must finish row 1 before
    // it overwrites row 2. For (a1, a2) = (1, 4) the result is (4, 12); reading the overwritten 12
    // would give 8 in row 1.
    const auto weighted = [&](double a1, double a2, int row) {
        return row == 1 ? 2.0 * a1 + 0.5 * a2 : 3.0 * a2;
    };
    // The weighted array is indexed by packed column and the reference by original parameter
    // number, so packed column 2 is compared with parameter 3.
    const int free[] = {1, 3};
    for (int i = 1; i <= p.n; ++i) {
        for (int k2 = 1; k2 <= 2; ++k2) {
            const int k = free[k2 - 1];
            for (int l = 1; l <= 2; ++l) {
                EXPECT_EQ(p.jb(i, k2, l),
                          weighted(unweighted.jb(i, k, 1), unweighted.jb(i, k, 2), l));
            }
        }
        for (int j = 1; j <= p.m; ++j) {
            for (int l = 1; l <= 2; ++l) {
                EXPECT_EQ(p.jd(i, j, l),
                          weighted(unweighted.jd(i, j, 1), unweighted.jd(i, j, 2), l));
            }
        }
    }
}

TEST(EvaluateJacobians, DeltaDerivativesInLeastSquaresGiveInfo50300) {
    // A least-squares WORK layout: JACDELTA has no area of its own and stands at DELTA.
    constexpr int kN = 4, kM = 1, kNp = 2, kNq = 1;
    const WorkPositions wp = dwinf(kN, kM, kNp, kNq, 1, 1, false);
    // The whole test rests on this overlap: without it, derivatives written for DELTA would not
    // land on DELTA itself.
    ASSERT_EQ(wp.jacdelta, wp.delta);
    for (bool writesDelta : {true, false}) {
        SCOPED_TRACE(writesDelta);
        JacobianProblem p(testmodels::straight_line(), {1.0, 2.0, 3.0, 4.0}, {2.0, 1.0});
        // Zero filling makes DELTA start at zero in both rounds.
        std::vector<double> work(wp.lwork, 0.0);
        ModelRoutine r(p.model);
        r.alwaysWriteDelta = writesDelta;
        Counts c;
        std::vector<double> betacur = p.beta;
        const Fcn fcn = r.fcn();
        FitProblem problem = p.problem(fcn);
        problem.fixed.ldifx = 1;
        problem.steps.ldstpd = 1;
        problem.weights.ldwe = problem.weights.ld2we = 1;
        std::vector<int> iwork(diwinf(kM, kNp, kNq).liwork, 0);
        WorkAreas wa = work_areas(wp, diwinf(kM, kNp, kNq), work.data(), iwork.data());
        std::vector<double> wefact{-3.0};
        // These four arrays live outside WORK, so they are attached after work_areas has set the
        // other pointers.
        wa.betacur = betacur.data();
        wa.scalebeta = p.scalebeta.data();
        wa.scaledelta = p.scaledelta.data();
        wa.wefact = wefact.data();
        evaluate_jacobians(problem, {true, {DifferenceScheme::forward, false, 1, p.neta}}, wa,
                           p.beta.data(), c.njev, p.nfev, p.istop, c.info);
        // The refusal is reported through INFO alone; ISTOP stays 0 because the model itself did
        // not object.
        EXPECT_EQ(p.istop, 0);
        EXPECT_EQ(c.info, writesDelta ? 50300 : 0);
        // Unweighted when refused, weighted by 3 (WEFACT = -3, for WE = 9) otherwise.
        const double factor = writesDelta ? 1.0 : 3.0;
        for (int i = 1; i <= kN; ++i) {
            // Positions in WORK count from 1, hence the -1. Only the first column, the derivatives
            // for parameter 1, is compared.
            EXPECT_EQ(work[wp.jacbeta - 1 + (i - 1)], factor * p.analytic_beta(i, 1, 1));
        }
    }
}

TEST(EvaluateJacobians, AStopOrAnExceptionEndsTheEvaluationUnweighted) {
    JacobianProblem p = two_response_problem();
    ModelRoutine r(p.model);
    r.stopAt = 1;
    r.stopValue = -3;
    Counts c;
    run_devjac(p, r.fcn(), true, false, true, {{-4.0}, 1, 1}, c);
    EXPECT_EQ(p.istop, -3);
    // A call that the model stops is not counted as a Jacobian evaluation.
    EXPECT_EQ(c.njev, 0);
    EXPECT_EQ(c.info, 0);

    JacobianProblem q = two_response_problem();
    // The exception must not escape evaluate_jacobians: it is turned into ISTOP = -1, and the
    // failed call is left out of NFEV.
    const Fcn throwing = [](int, int, int, int, int, int, int, const double*, const double*,
                            const int*, const int*, int, int, double*, double*, double*,
                            int&) { throw std::runtime_error("model failure"); };
    run_devjac(q, throwing, false, true, true, {{-4.0}, 1, 1}, c);
    EXPECT_EQ(q.istop, -1);
    EXPECT_EQ(q.nfev, 0);
}

}  // namespace
}  // namespace kalvent
