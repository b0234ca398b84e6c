// The inline order-1 forms of the small kernels (dfctr_order1, dsolve_order1,
// weight_one_column) and the M = NQ = 1 path of the trial step must give bit for bit what the
// general routines give: the general routine is the oracle, on ordinary and extreme values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/apply_weights.hpp"
#include "engine/dfctr.hpp"
#include "engine/dsolve.hpp"
#include "step_problem.hpp"

namespace kalvent {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
const double kValues[] = {2.25, 1e-310, 0.0, -0.0, -3.0, 1e300, kInf, -kInf, kNan, 7.0 / 3.0};

bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Order1Kernels, FactorAgreesWithDfctr) {
    for (double a : kValues) {
        SCOPED_TRACE(a);
        double general = a;
        int info = -1;
        dfctr(false, &general, 1, 1, info);
        double inline1 = a;
        EXPECT_EQ(dfctr_order1(inline1), info);
        EXPECT_TRUE(same_bits(inline1, general));
    }
}

TEST(Order1Kernels, SolveAgreesWithDsolveInEveryCase) {
    for (double t : kValues)
        for (double b : kValues)
            for (int tricase = 1; tricase <= 4; ++tricase) {
                SCOPED_TRACE(testing::Message() << t << " " << b << " case " << tricase);
                double general = b;
                dsolve(1, &t, 1, &general, 1, tricase);
                EXPECT_TRUE(same_bits(dsolve_order1(t, b), general));
            }
}

TEST(Order1Kernels, WeightAgreesWithDwghtInEveryShape) {
    constexpr int kRows = 3;
    const double a[kRows] = {1.5, -0.0, kInf};
    struct Shape {
        const char* name;
        std::vector<double> w;
        int ld, ld2;
    };
    const Shape shapes[] = {
        {"scalar", {-2.5}, 1, 1},          {"shared", {0.75}, 1, 1},
        {"shared zero", {0.0}, 1, 1},      {"per row", {0.5, 2.0, 0.0}, kRows, 1},
        {"shared, diagonal", {0.0}, 1, 0}, {"per row, diagonal", {0.5, 2.0, 0.0}, kRows, 0},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.name);
        double general[kRows];
        apply_weights(kRows, 1, {s.w.data(), s.ld, s.ld2}, a, kRows, general, kRows);
        for (int i = 1; i <= kRows; ++i)
            EXPECT_TRUE(same_bits(weight_one_column(kRows, s.w.data(), s.ld, s.ld2, i, a[i - 1]),
                                  general[i - 1]));
    }
}

// Where the M = NQ = 1 step stops before its DELTA step (factorization only, E_i not
// positive definite), STEPDELTA holds W·DELTA, as its contract says.
TEST(Order1Kernels, ScalarStepLeavesTheWeightedDeltaWhereItStops) {
    using test::ScaleShape;
    using test::StepProblem;
    using test::StepShape;
    using test::WdShape;
    const StepShape shape{"", 1, 1, true, WdShape::ObsDiag, ScaleShape::PerObs, false};
    for (bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "E_4 not positive definite" : "factorization only");
        StepProblem p(shape, 7, 3, 3, 31);
        if (failing) p.wd[3] = 0.0;  // observation 4: E_4 = 0 at α = 0
        p.call_dodstp(0.0, 1e-12, !failing);
        EXPECT_EQ(p.stepinfo, failing ? 60000 : 0);
        std::vector<double> want(static_cast<std::size_t>(p.n));
        apply_weights(p.n, 1, {p.wd.data(), p.ldwd, p.ld2wd}, p.at(p.w.delta), p.n, want.data(),
                      p.n);
        for (int i = 1; i <= p.n; ++i) EXPECT_TRUE(same_bits(p.stepdelta(i, 1), want[i - 1]));
    }
}

}  // namespace
}  // namespace kalvent
