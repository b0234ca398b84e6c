// Factorization of the EPSILON weights and check of the DELTA weights.
#include "engine/factor_weights.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/apply_weights.hpp"
#include "engine/dmprec.hpp"

namespace kalvent {
namespace {

constexpr int kN = 3;

struct Weights {
    std::vector<double> a;
    int ld, ld2;
};

struct Outcome {
    std::vector<double> wefact;
    int nnonzw = -1, info = 0;
};

// EPSILON weights we for NQ responses and DELTA weights wd for M variables.
Outcome factor(const Weights& we, int nq, const Weights& wd, int m, int npunfix = 1,
               bool orthofit = true) {
    Outcome o;
    o.wefact.assign(we.ld * we.ld2 * nq, 0.0);
    std::vector<double> mm(m * m, NAN);
    FitProblem p{};
    p.size = {kN, m, 0, nq};
    p.weights = {we.a.data(), we.ld, we.ld2, wd.a.data(), wd.ld, wd.ld2};
    factor_weights(p, npunfix, orthofit, mm.data(), o.wefact.data(), o.nnonzw, o.info);
    return o;
}

const Weights kUnitWd = {{-1.0}, 1, 1};

TEST(FactorWeights, ScalarWeightIsStoredAsANegativeRoot) {
    const Outcome o = factor({{-4.0}, 1, 1}, 2, kUnitWd, 1);
    EXPECT_EQ(o.info, 0);
    EXPECT_EQ(o.wefact[0], -2.0);
    EXPECT_EQ(o.nnonzw, kN);
    // Applied with apply_weights it multiplies every element by 2.
    std::vector<double> eps = {1, -2, 3, 0.5, 7, -1};
    apply_weights(kN, 2, {o.wefact.data(), 1, 1}, eps.data(), kN, eps.data(), kN);
    EXPECT_EQ(eps, (std::vector<double>{2, -4, 6, 1, 14, -2}));
}

TEST(FactorWeights, SharedDiagonalWeights) {
    Outcome o = factor({{0, 9}, 1, 1}, 2, kUnitWd, 1);
    EXPECT_EQ(o.info, 0);
    EXPECT_EQ(o.wefact, (std::vector<double>{0, 3}));
    EXPECT_EQ(o.nnonzw, kN);

    o = factor({{0, 0}, 1, 1}, 2, kUnitWd, 1);  // no weight at all
    EXPECT_EQ(o.nnonzw, 0);
    EXPECT_EQ(o.wefact, (std::vector<double>{0, 0}));
    EXPECT_EQ(o.info, 30020);

    o = factor({{4, -1}, 1, 1}, 2, kUnitWd, 1);  // negative
    EXPECT_EQ(o.info, 30010);
    EXPECT_EQ(o.nnonzw, kN);                      // counted as soon as one weight was positive
    o = factor({{4, NAN}, 1, 1}, 2, kUnitWd, 1);  // not a number: refused, not taken as 0
    EXPECT_EQ(o.info, 30010);
}

TEST(FactorWeights, SharedMatrixWeights) {
    // (1, 1; 1, 1) is singular but semidefinite: R = (1, 1; 0, 0).
    Outcome o = factor({{1, 77, 1, 1}, 1, 2}, 2, kUnitWd, 1);
    EXPECT_EQ(o.info, 0);
    EXPECT_EQ(o.wefact, (std::vector<double>{1, 0, 1, 0}));
    EXPECT_EQ(o.nnonzw, kN);

    // Second pivots 1 - t² of about -4.4e-16 (accepted, zero pivot) and -1e-10 (refused).
    const double t = 1.0 + dmprec();
    o = factor({{1, 0, t, 1}, 1, 2}, 2, kUnitWd, 1);
    EXPECT_EQ(o.info, 0);
    EXPECT_EQ(o.wefact[3], 0.0);
    const double t10 = std::sqrt(1.0 + 1e-10);
    o = factor({{1, 0, t10, 1}, 1, 2}, 2, kUnitWd, 1);
    EXPECT_EQ(o.info, 30010);
    EXPECT_EQ(o.nnonzw, 0);
}

TEST(FactorWeights, PerObservationWeightsCountTheWeightedObservations) {
    // Diagonal, NQ = 2, rows (1, 0), (0, 0), (0, 16).
    Outcome o = factor({{1, 0, 0, 0, 0, 16}, kN, 1}, 2, kUnitWd, 1, 2);
    EXPECT_EQ(o.info, 0);
    EXPECT_EQ(o.nnonzw, 2);
    EXPECT_EQ(o.wefact, (std::vector<double>{1, 0, 0, 0, 0, 4}));
    o = factor({{1, 0, 0, 0, 0, 16}, kN, 1}, 2, kUnitWd, 1, 3);
    EXPECT_EQ(o.info, 30020);
    o = factor({{1, 0, 0, 0, -1, 16}, kN, 1}, 2, kUnitWd, 1, 3);
    EXPECT_EQ(o.info, 30010);  // never combined with 30020

    // Full 1 by 1 blocks (LD2WE = NQ = 1): observation 2 unweighted.
    o = factor({{4, 0, 9}, kN, 1}, 1, kUnitWd, 1);
    EXPECT_EQ(o.nnonzw, 2);
    // Full 2 by 2 blocks: observation i's block in WE(i, ·, ·).
    std::vector<double> we(kN * 2 * 2, 0.0);
    const auto at = [](int i, int j, int k) { return (i - 1) + (j - 1) * kN + (k - 1) * kN * 2; };
    we[at(1, 1, 1)] = 4;
    we[at(1, 1, 2)] = 2;
    we[at(1, 2, 2)] = 5;  // R = (2, 1; 0, 2)
    we[at(3, 1, 1)] = 0;
    we[at(3, 1, 2)] = 0;
    we[at(3, 2, 2)] = 9;  // R = (0, 0; 0, 3)
    o = factor({we, kN, 2}, 2, kUnitWd, 1);
    EXPECT_EQ(o.info, 0);
    EXPECT_EQ(o.nnonzw, 2);
    EXPECT_EQ(o.wefact[at(1, 1, 1)], 2.0);
    EXPECT_EQ(o.wefact[at(1, 1, 2)], 1.0);
    EXPECT_EQ(o.wefact[at(1, 2, 1)], 0.0);
    EXPECT_EQ(o.wefact[at(1, 2, 2)], 2.0);
    EXPECT_EQ(o.wefact[at(3, 2, 2)], 3.0);
}

TEST(FactorWeights, DeltaWeightsMustBePositiveDefinite) {
    const Weights we = {{-1.0}, 1, 1};
    struct Case {
        const char* name;
        Weights wd;
        int m;
        int info;
    };
    const Case cases[] = {
        {"scalar, never checked", {{-1.0}, 1, 1}, 2, 0},
        {"shared diagonal", {{1, 2}, 1, 1}, 2, 0},
        {"shared diagonal with a zero", {{1, 0}, 1, 1}, 2, 30001},
        {"shared matrix with a zero diagonal", {{1, 0, 0, 0}, 1, 2}, 2, 30001},
        {"shared matrix, definite", {{2, 0, 1, 2}, 1, 2}, 2, 0},
        {"per observation, zero in row 3", {{1, 1, 0}, kN, 1}, 1, 30001},
        {"not a number", {{NAN}, 1, 1}, 1, 30001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(factor(we, 1, c.wd, c.m).info, c.info);
    }
    // Least squares: WD is not looked at.
    EXPECT_EQ(factor(we, 1, {{1, 0}, 1, 1}, 2, 1, false).info, 0);
    // Combined codes.
    EXPECT_EQ(factor({{-1.0, 0}, 1, 1}, 1, {{0.0}, 1, 1}, 1).info, 30001);
    EXPECT_EQ(factor({{2, -1}, 1, 1}, 2, {{0.0}, 1, 1}, 1).info, 30011);
    EXPECT_EQ(factor({{0, 0}, 1, 1}, 2, {{0.0}, 1, 1}, 1).info, 30021);
}

}  // namespace
}  // namespace kalvent
