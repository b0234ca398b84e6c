// Householder QR with column pivoting: X·E = Q·R reconstructed from the stored reflections,
// the column order that the selection codes and the pivoting impose, and the small cases.
#include "linalg/dqrdc.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

#include "linalg/dense_oracle.hpp"

namespace kalvent {
namespace {

using test::Dense;

constexpr double kEps = std::numeric_limits<double>::epsilon();

struct Factored {
    Dense qr;
    std::vector<double> aux;
    std::vector<int> perm;  // identity without pivoting
};

// Factors x (kept) with a leading dimension larger than its rows. codes empty: no pivoting,
// and no selection array is passed at all.
Factored factor(const Dense& x, const std::vector<int>& codes) {
    Factored f{test::with_lead(x, x.rows + 2), std::vector<double>(x.cols, -1.0), {}};
    std::vector<double> normref(x.cols, 0.0);
    if (codes.empty()) {
        dqrdc(f.qr.data(), f.qr.ld, x.rows, x.cols, f.aux.data(), nullptr, normref.data(), 0);
        f.perm.resize(x.cols);
        std::iota(f.perm.begin(), f.perm.end(), 1);
    } else {
        f.perm = codes;
        dqrdc(f.qr.data(), f.qr.ld, x.rows, x.cols, f.aux.data(), f.perm.data(), normref.data(), 1);
    }
    return f;
}

enum class Shape { kRandom, kRankDeficient, kNearlyDependent, kGraded, kFirstColumnZero };

Dense make(Shape shape, int n, int p, unsigned seed) {
    Dense x = test::random_dense(n, p, seed);
    switch (shape) {
        case Shape::kRandom:
            break;
        case Shape::kRankDeficient:  // column 3 = column 1 - 2·column 2, last column zero
            for (int i = 1; i <= n; ++i) {
                x(i, 3) = x(i, 1) - 2.0 * x(i, 2);
                x(i, p) = 0.0;
            }
            break;
        case Shape::kNearlyDependent:  // column 2 = column 4 up to 1e-10
            for (int i = 1; i <= n; ++i) x(i, 2) = x(i, 4) + 1e-10 * x(i, 2);
            break;
        case Shape::kGraded:  // column norms grow by 10³ from left to right
            for (int j = 1; j <= p; ++j)
                for (int i = 1; i <= n; ++i) x(i, j) *= std::pow(1e3, j - p);
            break;
        case Shape::kFirstColumnZero:  // no reflection in the first step
            for (int i = 1; i <= n; ++i) x(i, 1) = 0.0;
            break;
    }
    return x;
}

struct ReconstructionCase {
    const char* name;
    Shape shape;
    int n, p;
    std::vector<int> codes;  // empty: no pivoting
};

TEST(Dqrdc, ReconstructsXTimesEAsQTimesR) {
    const std::vector<int> kFree6(6, 0);
    const ReconstructionCase kCases[] = {
        {"tall, no pivoting", Shape::kRandom, 9, 5, {}},
        {"square, pivoting", Shape::kRandom, 6, 6, kFree6},
        {"wide, pivoting", Shape::kRandom, 4, 7, std::vector<int>(7, 0)},
        {"rank-deficient tall, pivoting", Shape::kRankDeficient, 8, 5, std::vector<int>(5, 0)},
        {"rank-deficient square, no pivoting", Shape::kRankDeficient, 5, 5, {}},
        {"nearly dependent, pivoting", Shape::kNearlyDependent, 8, 5, std::vector<int>(5, 0)},
        {"graded, pivoting", Shape::kGraded, 10, 5, std::vector<int>(5, 0)},
        {"initial and final columns", Shape::kRandom, 8, 6, {0, 1, -1, 0, 4, -2}},
        {"final columns ahead of an initial one", Shape::kRandom, 7, 5, {-1, -3, -1, 0, 2}},
        {"every column initial", Shape::kRandom, 6, 4, {1, 1, 1, 1}},
        {"every column final", Shape::kRandom, 6, 4, {-1, -1, -1, -1}},
        {"one column", Shape::kRandom, 5, 1, {0}},
        // The free columns' norms were taken over all rows; the second step needs rows 2..n.
        {"a zero initial column ahead of free ones", Shape::kFirstColumnZero, 7, 4, {1, 0, 0, 0}},
    };
    unsigned seed = 11;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Dense x = make(c.shape, c.n, c.p, seed++);
        const Factored f = factor(x, c.codes);
        EXPECT_TRUE(f.qr.padding_intact());

        std::vector<int> sorted = f.perm;
        std::sort(sorted.begin(), sorted.end());
        std::vector<int> all(c.p);
        std::iota(all.begin(), all.end(), 1);
        ASSERT_EQ(sorted, all) << "not a permutation";

        const int nrefl = std::min(c.n - 1, c.p);
        const Dense q = test::q_from_factor(f.qr, f.aux, nrefl);
        const Dense r = test::upper_part(f.qr, c.n);
        const double scale = test::max_abs(x);
        EXPECT_LE(test::max_abs_diff(test::permute_columns(x, f.perm), test::multiply(q, r)),
                  10.0 * c.n * kEps * scale);
        EXPECT_LE(test::max_abs_diff(test::multiply(test::transpose(q), q), test::identity(c.n)),
                  10.0 * c.n * kEps);
    }
}

// Initial columns come first in their given order, final columns last, free ones between.
TEST(Dqrdc, SelectionCodesPlaceInitialAndFinalColumns) {
    const std::vector<int> codes = {0, 1, -1, 0, 4, -2, 0};
    const Factored f = factor(make(Shape::kRandom, 9, 7, 5), codes);
    EXPECT_EQ(f.perm[0], 2);
    EXPECT_EQ(f.perm[1], 5);
    std::vector<int> back = {f.perm[5], f.perm[6]};
    std::sort(back.begin(), back.end());
    EXPECT_EQ(back, (std::vector<int>{3, 6}));
}

// Among the free columns pivoting keeps |R(l, l)| non-increasing; with every column free
// (how the solver calls it) pivoting is in force over all of them.
TEST(Dqrdc, PivotingOrdersTheFreeDiagonal) {
    struct Case {
        const char* name;
        Shape shape;
        std::vector<int> codes;
        int first, last;  // free positions
    };
    const Case kCases[] = {
        {"all free", Shape::kGraded, std::vector<int>(6, 0), 1, 6},
        {"all free, nearly dependent", Shape::kNearlyDependent, std::vector<int>(6, 0), 1, 6},
        {"rank-deficient", Shape::kRankDeficient, std::vector<int>(6, 0), 1, 6},
        {"fixed at both ends", Shape::kGraded, {1, 0, 0, 0, 0, -1}, 2, 5},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Dense x = make(c.shape, 9, 6, 21);
        const Factored f = factor(x, c.codes);
        const double floor = 1e-13 * test::max_abs(x);
        for (int l = c.first; l < c.last; ++l) {
            EXPECT_LE(std::abs(f.qr(l + 1, l + 1)), std::abs(f.qr(l, l)) * (1 + 1e-8) + floor)
                << "l = " << l;
        }
    }
    // Graded columns grow to the right, so pivoting reverses them.
    const Factored g = factor(make(Shape::kGraded, 9, 6, 21), std::vector<int>(6, 0));
    EXPECT_EQ(g.perm, (std::vector<int>{6, 5, 4, 3, 2, 1}));
}

// Columns 2 and 3 are column 1 halved plus 1e-12 and 1e-9 of other directions. After the
// first step their remaining norms are far below what the downdate can resolve, so they must
// be computed afresh; only then does the column with the larger remainder (3) come next.
TEST(Dqrdc, NormsLostToCancellationAreRecomputed) {
    const int n = 8;
    const Dense w = test::random_dense(n, 3, 13);
    Dense x(n, 3);
    for (int i = 1; i <= n; ++i) {
        x(i, 1) = 2.0 * w(i, 1);
        x(i, 2) = w(i, 1) + 1e-12 * w(i, 2);
        x(i, 3) = w(i, 1) + 1e-9 * w(i, 3);
    }
    const Factored f = factor(x, {0, 0, 0});
    EXPECT_EQ(f.perm, (std::vector<int>{1, 3, 2}));
    EXPECT_GT(std::abs(f.qr(2, 2)), 100 * std::abs(f.qr(3, 3)));
}

TEST(Dqrdc, LargestNormFirstAndLeftmostOnTies) {
    Dense x(3, 4);
    x(1, 1) = 1.0;  // norms 1, 3, 3, 2
    x(2, 2) = 3.0;
    x(3, 3) = -3.0;
    x(1, 4) = 2.0;
    const Factored f = factor(x, std::vector<int>(4, 0));
    EXPECT_EQ(f.perm[0], 2);
    EXPECT_DOUBLE_EQ(std::abs(f.qr(1, 1)), 3.0);
}

TEST(Dqrdc, UnitFirstColumnIsStillReflected) {
    Dense x = test::random_dense(4, 2, 3);
    x(1, 1) = 1.0;
    x(2, 1) = x(3, 1) = x(4, 1) = 0.0;
    const Factored f = factor(x, {});
    EXPECT_EQ(f.aux[0], 2.0);
    EXPECT_EQ(f.qr(1, 1), -1.0);
}

TEST(Dqrdc, ZeroColumnGetsNoReflection) {
    Dense x = test::random_dense(4, 3, 4);
    for (int i = 1; i <= 4; ++i) x(i, 2) = 0.0;
    const Factored f = factor(x, {});
    EXPECT_EQ(f.aux[1], 0.0);
    EXPECT_EQ(f.qr(2, 2), 0.0);
    EXPECT_NE(f.aux[0], 0.0);
    EXPECT_NE(f.aux[2], 0.0);
}

// One row: no reflection at all; R is the row itself in pivoted order.
TEST(Dqrdc, OneRowIsLeftAsItIs) {
    Dense x(1, 3);
    x(1, 1) = 1.0;
    x(1, 2) = -5.0;
    x(1, 3) = 2.0;
    const Factored f = factor(x, {0, 0, 0});
    EXPECT_EQ(f.aux[0], 0.0);
    EXPECT_EQ(f.perm[0], 2);
    EXPECT_EQ(f.qr(1, 1), -5.0);
    const Factored g = factor(x, {});
    EXPECT_EQ(g.aux[0], 0.0);
    EXPECT_EQ(g.qr(1, 1), 1.0);
    EXPECT_EQ(g.qr(1, 2), -5.0);
}

}  // namespace
}  // namespace kalvent
