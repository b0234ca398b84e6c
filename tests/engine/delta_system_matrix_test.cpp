// The DELTA matrix of one observation: every weight shape with every scale shape.
#include "engine/delta_system_matrix.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kalvent {
namespace {

constexpr int kN = 3;
constexpr int kM = 2;
constexpr double kLmpar = 0.5;

// The step problem of N observations and M explanatory variables with the DELTA weights wd
// and the DELTA scales scd in their shapes (the only parts of it the matrix reads).
StepSystem system_of(int n, int m, const double* wd, int ldwd, int ld2wd, const double* scd,
                     int ldscd) {
    StepSystem sys{};
    sys.n = n;
    sys.m = m;
    sys.wd = wd;
    sys.ldwd = ldwd;
    sys.ld2wd = ld2wd;
    sys.scaledelta = scd;
    sys.ldscaledelta = ldscd;
    return sys;
}

struct Case {
    const char* name;
    std::vector<double> wd;
    int ldwd, ld2wd;
    double want[kM][kM];  // W of observation 2, before the scale term
};

TEST(DeltaSystemMatrix, WeightPlusScaledParameterForEveryShape) {
    // Observation 2 of N = 3, M = 2.
    const Case cases[] = {
        {"scalar", {-3.0, 99, 99, 99}, 1, 1, {{3.0, 0.0}, {0.0, 3.0}}},
        {"shared diagonal", {2.0, 5.0}, 1, 1, {{2.0, 0.0}, {0.0, 5.0}}},
        // wd(1, j, k), j, k = 1..2, column-major over (j, k).
        {"shared matrix", {4.0, 1.0, 1.0, 6.0}, 1, 2, {{4.0, 1.0}, {1.0, 6.0}}},
        // wd(i, 1, j): rows of observations 1..3 for j = 1, then for j = 2.
        {"per-observation diagonal",
         {1.0, 7.0, 1.0, 1.0, 8.0, 1.0},
         kN,
         1,
         {{7.0, 0.0}, {0.0, 8.0}}},
        // wd(i, j, k): for (j, k) = (1,1), (2,1), (1,2), (2,2), the three observations.
        {"per-observation matrix",
         {1, 9, 1, 0, 2, 0, 0, 2, 0, 1, 10, 1},
         kN,
         2,
         {{9.0, 2.0}, {2.0, 10.0}}},
    };
    // Scales of DELTA(2, j): one value for all, a shared row, a row per observation.
    const struct {
        const char* name;
        std::vector<double> scd;
        int ld;
        double t[kM];
    } scales[] = {
        {"scalar", {-2.0, 0, 0, 0, 0, 0}, kN, {2.0, 2.0}},
        {"zero first element", {0.0, 5, 5, 5, 5, 5}, kN, {0.0, 0.0}},
        {"shared row", {3.0, 0.5}, 1, {3.0, 0.5}},
        {"per observation", {1.0, 4.0, 1.0, 1.0, 0.25, 1.0}, kN, {4.0, 0.25}},
    };
    for (const Case& c : cases) {
        for (const auto& s : scales) {
            SCOPED_TRACE(testing::Message() << c.name << " / " << s.name);
            double e[kM * kM] = {-1, -1, -1, -1};
            delta_system_matrix(system_of(kN, kM, c.wd.data(), c.ldwd, c.ld2wd, s.scd.data(), s.ld),
                                kLmpar, 2, e);
            for (int j = 0; j < kM; ++j)
                for (int k = 0; k < kM; ++k) {
                    const double want = c.want[j][k] + (j == k ? s.t[j] * s.t[j] * kLmpar : 0.0);
                    EXPECT_EQ(e[j + k * kM], want) << j << "," << k;
                }
        }
    }
}

TEST(DeltaSystemMatrix, EmptySizesWriteNothing) {
    const double wd[] = {1.0};
    const double scd[] = {1.0};
    double e[1] = {-7.0};
    delta_system_matrix(system_of(0, 1, wd, 1, 1, scd, 1), 1.0, 1, e);
    delta_system_matrix(system_of(1, 0, wd, 1, 1, scd, 1), 1.0, 1, e);
    EXPECT_EQ(e[0], -7.0);
}

}  // namespace
}  // namespace kalvent
