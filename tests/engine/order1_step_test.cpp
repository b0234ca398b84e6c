// The packed loops of the M = NQ = 1 trial step must give, bit for bit, what the loops doing
// one observation at a time give (those are checked against the general kernels in
// order1_kernels_test.cpp), at every vector width this processor has: every output array,
// every scratch value, and where a loop stops on an observation whose E_i or Ω_i does not
// factor, what it leaves behind.
#include "engine/order1_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "step_problem.hpp"

namespace kalvent {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr int kNp = 3;

// The weight and scale shapes of one column: scalar (first element < 0 or ≤ 0), one value
// shared by every observation, one per observation; weights diagonal or as 1 by 1 blocks.
struct Shape {
    const char* name;
    bool wdScalar, wdShared, wdFull;
    bool scaleScalar, scaleShared;
};

const Shape kShapes[] = {
    {"scalar weight, scalar scale", true, false, false, true, false},
    {"shared weight, shared scale", false, true, false, false, true},
    {"shared block weight, per-observation scale", false, true, true, false, false},
    {"per-observation weight, per-observation scale", false, false, false, false, false},
    {"per-observation block weight, scalar scale", false, false, true, true, false},
};

// Inputs and outputs of one M = NQ = 1 step; outputs start from the same sentinel, so that
// elements a loop leaves alone are compared too.
struct Problem {
    int n;
    double lmpar;
    std::vector<double> wd, scale, eps, jb, jd, delta, sbeta, tbeta;
    std::vector<int> piv;
    std::vector<double> omegav, jt, rhs, stepdelta;
    double scratch4 = -7.0, nqnq = -7.0, scratch5 = -7.0;
    int ldwd = 1, ld2wd = 1, ldscale = 1;

    Problem(const Shape& shape, int n_, double lmpar_, unsigned seed) : n(n_), lmpar(lmpar_) {
        test::Rng rng(seed);
        const auto fill = [&](std::vector<double>& v, int count, double lo, double hi) {
            v.resize(static_cast<std::size_t>(count));
            for (double& x : v) x = rng.uniform(lo, hi);
        };
        fill(wd, shape.wdShared || shape.wdScalar ? 1 : n, 0.2, 3.0);
        if (shape.wdScalar) wd[0] = -wd[0];
        ldwd = static_cast<int>(wd.size());
        ld2wd = shape.wdFull ? 1 : 0;
        fill(scale, shape.scaleShared || shape.scaleScalar ? 1 : n, 0.1, 50.0);
        if (shape.scaleScalar) scale[0] = -scale[0];
        ldscale = static_cast<int>(scale.size());
        fill(eps, n, -1.0, 1.0);
        fill(jb, n * kNp, -4.0, 4.0);
        fill(jd, n, -2.0, 2.0);
        fill(delta, n, -0.1, 0.1);
        fill(sbeta, kNp, 0.5, 2.0);
        fill(tbeta, kNp, -0.3, 0.3);
        piv = {3, 1, 2};
        fill(omegav, n, 9.0, 9.0);
        fill(jt, n * kNp, 9.0, 9.0);
        fill(rhs, n, 9.0, 9.0);
        stepdelta.resize(static_cast<std::size_t>(n));  // W·DELTA, as the step starts
        for (int i = 0; i < n; ++i) {
            const double w = wd[wd.size() == 1 ? 0 : i];
            stepdelta[i] = (shape.wdScalar ? -w : w) * delta[i];
        }
    }

    Order1Step step() {
        return Order1Step{n,
                          Order1Observations(n, wd.data(), ldwd, lmpar, scale.data(), ldscale),
                          eps.data(),
                          jb.data(),
                          jd.data(),
                          wd.data(),
                          ldwd,
                          ld2wd,
                          delta.data(),
                          sbeta.data(),
                          piv.data(),
                          kNp - 1,
                          kNp,
                          tbeta.data(),
                          omegav.data(),
                          jt.data(),
                          rhs.data(),
                          stepdelta.data()};
    }

    // The elimination and, when it succeeds, the DELTA step; packed at the given width
    // first, or one at a time throughout. Returns the elimination's result; `packedDone`
    // counts the observations the packed elimination did.
    bool run(std::optional<PackWidth> width, int& packedDone) {
        const Order1Step s = step();
        Order1Last last;
        int next = width ? eliminate_order1_packed(s, last, *width) : 1;
        packedDone = next - 1;
        if (!eliminate_order1(s, next, last, &scratch4, &nqnq, &scratch5)) return false;
        Order1Last lastDelta;
        next = width ? delta_step_order1_packed(s, lastDelta, *width) : 1;
        delta_step_order1(s, next, lastDelta, &scratch4, &scratch5);
        return true;
    }
};

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The widths this processor has (128 bits always).
std::vector<PackWidth> widths() {
    std::vector<PackWidth> w;
    for (PackWidth width : {PackWidth::Bits128, PackWidth::Bits256, PackWidth::Bits512})
        if (pack_width_available(width)) w.push_back(width);
    return w;
}

void expect_identical(Problem& one, Problem& packed) {
    EXPECT_TRUE(same_bits(one.omegav, packed.omegav));
    EXPECT_TRUE(same_bits(one.jt, packed.jt));
    EXPECT_TRUE(same_bits(one.rhs, packed.rhs));
    EXPECT_TRUE(same_bits(one.stepdelta, packed.stepdelta));
    EXPECT_TRUE(same_bits(one.scratch4, packed.scratch4));
    EXPECT_TRUE(same_bits(one.nqnq, packed.nqnq));
    EXPECT_TRUE(same_bits(one.scratch5, packed.scratch5));
}

// Ordinary data, every shape, both kinds of step, ragged and whole packs.
TEST(Order1Step, PackedLoopsGiveTheSameBitsAsOneAtATime) {
    for (PackWidth width : widths())
        for (const Shape& shape : kShapes)
            for (double lmpar : {0.0, 0.37})
                for (int n : {1, 7, 8, 9, 24, 37}) {
                    SCOPED_TRACE(testing::Message()
                                 << "width " << static_cast<int>(width) << ", " << shape.name
                                 << ", α " << lmpar << ", N " << n);
                    Problem one(shape, n, lmpar, 11u * n + 3u);
                    Problem packed = one;
                    int unused = 0, done = 0;
                    ASSERT_TRUE(one.run(std::nullopt, unused));
                    ASSERT_TRUE(packed.run(width, done));
                    EXPECT_EQ(done, n - n % 8);
                    expect_identical(one, packed);
                }
}

// Extreme values go through the packs as they go through one at a time: subnormal and huge
// weights and scales, a derivative that overflows V·R_E⁻¹, infinite and not-a-number
// residuals and Jacobian elements (which factor, and propagate).
TEST(Order1Step, PackedLoopsKeepExtremeValuesBitForBit) {
    const Shape& shape = kShapes[3];  // everything per observation
    for (PackWidth width : widths())
        for (double lmpar : {0.0, 1e-300, 1e300}) {
            SCOPED_TRACE(testing::Message()
                         << "width " << static_cast<int>(width) << ", α " << lmpar);
            Problem one(shape, 19, lmpar, 5u);
            one.wd[1] = 1e-310;
            one.wd[2] = 1e300;
            one.scale[3] = 1e-200;
            one.scale[4] = 1e200;
            one.jd[5] = 1e308;
            one.jd[6] = -0.0;
            one.eps[7] = kInf;
            one.eps[8] = kNan;
            one.jb[9] = -kInf;
            one.stepdelta[10] = 1e-320;
            one.delta[11] = kNan;
            Problem packed = one;
            int unused = 0, done = 0;
            const bool ok = one.run(std::nullopt, unused);
            EXPECT_EQ(packed.run(width, done), ok);
            expect_identical(one, packed);
        }
}

// A zero weight at α = 0 (E_i = 0) or a not-a-number DELTA derivative (Ω_i not a number)
// stops the elimination at that observation; the pack holding it is done one at a time, so
// what is left behind (the values of the observation before, the factor that failed, the
// untouched rest) is the same.
TEST(Order1Step, PackedEliminationStopsWhereOneAtATimeStops) {
    struct Stop {
        const char* name;
        int i;  // 1-based observation that does not factor
        bool omega;
    };
    const Stop stops[] = {{"E_1", 1, false},
                          {"E_13", 13, false},
                          {"E_17", 17, false},
                          {"Ω_8", 8, true},
                          {"Ω_20", 20, true}};
    for (PackWidth width : widths())
        for (const Stop& stop : stops) {
            SCOPED_TRACE(testing::Message()
                         << "width " << static_cast<int>(width) << ", " << stop.name);
            Problem one(kShapes[3], 21, 0.0, 9u);
            if (stop.omega) {
                one.jd[stop.i - 1] = kNan;
            } else {
                one.wd[stop.i - 1] = 0.0;
                one.stepdelta[stop.i - 1] = 0.0;
            }
            Problem packed = one;
            int unused = 0, done = 0;
            EXPECT_FALSE(one.run(std::nullopt, unused));
            EXPECT_FALSE(packed.run(width, done));
            EXPECT_EQ(done, (stop.i - 1) / 8 * 8);  // the packs before the one holding it
            expect_identical(one, packed);
        }
}

}  // namespace
}  // namespace kalvent
