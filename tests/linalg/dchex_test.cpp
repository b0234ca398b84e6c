// Column exchange of a triangular factor: RR is the factor of the shifted columns, the
// second matrix is rotated along, a shift and its inverse give R back, and nothing below
// the diagonal is written.
#include "linalg/dchex.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "linalg/dense_oracle.hpp"

namespace kalvent {
namespace {

using test::below_untouched;
using test::Dense;
using test::kBelow;

// Job codes handed to dchex: left sends column k to position l and moves k+1..l one place down,
// right sends column l to position k and moves k..l-1 one place up.
constexpr int kLeft = 2;
constexpr int kRight = 1;

// The diagonal ends up at least 1 in magnitude, so the factor is nonsingular and its diagonal
// signs are well defined. The leading dimension p + 1 leaves one padding row to check.
Dense upper_factor(int p, unsigned seed) {
    Dense r = test::random_dense(p, p, seed, p + 1);
    for (int j = 1; j <= p; ++j) {
        for (int i = j + 1; i <= p; ++i) r(i, j) = kBelow;
        r(j, j) = 1.0 + std::abs(r(j, j));
    }
    return r;
}

// Column order after the shift: position -> original column.
std::vector<int> shifted_order(int p, int k, int l, int job) {
    // With p = 5, k = 2, l = 4, left gives 1 3 4 2 5 and right gives 1 4 2 3 5.
    std::vector<int> order;
    for (int j = 1; j < k; ++j) order.push_back(j);
    if (job == kLeft) {
        for (int j = k + 1; j <= l; ++j) order.push_back(j);
        order.push_back(k);
    } else {
        order.push_back(l);
        for (int j = k; j < l; ++j) order.push_back(j);
    }
    for (int j = l + 1; j <= p; ++j) order.push_back(j);
    return order;
}

struct Rotations {
    std::vector<double> c, s;
};

Rotations shift(Dense& r, int k, int l, Dense* z, int job) {
    // No cosine or sine can be -2, so a pair left unwritten gives 4 + 4 = 8 and fails the c² + s²
    // = 1 check.
    Rotations rot{std::vector<double>(l - k, -2.0), std::vector<double>(l, -2.0)};
    dchex(r.data(), r.ld, r.cols, k, l, z ? z->data() : nullptr, z ? z->ld : 1, z ? z->cols : 0,
          rot.c.data(), rot.s.data(), job);
    return rot;
}

TEST(Dchex, ShiftGivesTheFactorOfTheShiftedColumns) {
    const int p = 5;
    const struct { int k, l; } kRanges[] = {{1, 2}, {1, 5}, {2, 4}, {4, 5}, {2, 5}};
    for (int job : {kLeft, kRight}) {
        for (const auto& range : kRanges) {
            SCOPED_TRACE(testing::Message() << (job == kLeft ? "left" : "right") << " shift of "
                                            << range.k << ".." << range.l);
            const Dense r0 = upper_factor(p, 7);
            // upper_part must come first: it replaces the kBelow markers by zeros, which would
            // otherwise enter the products.
            const Dense re = test::permute_columns(test::upper_part(r0, p),
                                                   shifted_order(p, range.k, range.l, job));
            // Z = R·E·V: after the rotations it must be RR·V.
            const Dense v = test::random_dense(p, 2, 8);
            Dense z = test::with_lead(test::multiply(re, v), p + 1);

            Dense r = r0;
            const Rotations rot = shift(r, range.k, range.l, &z, job);
            EXPECT_TRUE(below_untouched(r));
            EXPECT_TRUE(r.padding_intact());
            EXPECT_TRUE(z.padding_intact());
            const Dense rr = test::upper_part(r, p);
            // RR differs from the permuted R by an orthogonal factor on the left, which cancels in
            // RRᵀ·RR, so this comparison ignores row signs.
            EXPECT_LE(test::max_abs_diff(test::multiply(test::transpose(rr), rr),
                                         test::multiply(test::transpose(re), re)),
                      1e-14 * test::max_abs(re) * test::max_abs(re) * p);
            // Unlike the product above, this does depend on row signs: a row of RR negated without
            // the same row of z fails here.
            EXPECT_LE(test::max_abs_diff(z, test::multiply(rr, v)), 1e-14 * p);
            for (int i = 0; i < range.l - range.k; ++i)
                EXPECT_NEAR(rot.c[i] * rot.c[i] + rot.s[i] * rot.s[i], 1.0, 1e-15);
        }
    }
}

// The two shifts cancel as permutations, and a nonsingular triangular factor is unique up to the
// sign of each row, so one sign per row, read off the diagonal, must explain every difference.
TEST(Dchex, LeftThenRightShiftRestoresRUpToRowSigns) {
    const int p = 6;
    const Dense r0 = upper_factor(p, 17);
    for (const auto& range : {std::pair{1, 6}, std::pair{2, 5}, std::pair{3, 4}}) {
        SCOPED_TRACE(testing::Message() << range.first << ".." << range.second);
        Dense r = r0;
        shift(r, range.first, range.second, nullptr, kLeft);
        shift(r, range.first, range.second, nullptr, kRight);
        for (int i = 1; i <= p; ++i) {
            const double sign = r(i, i) * r0(i, i) < 0 ? -1.0 : 1.0;
            for (int j = i; j <= p; ++j) EXPECT_NEAR(r(i, j), sign * r0(i, j), 1e-14);
        }
        EXPECT_TRUE(below_untouched(r));
    }
}

// With k = l there are no rotations and c is empty. The whole storage is compared exactly, markers
// and padding included.
TEST(Dchex, EmptyRangeChangesNothing) {
    const Dense r0 = upper_factor(4, 3);
    for (int job : {kLeft, kRight}) {
        Dense r = r0;
        shift(r, 2, 2, nullptr, job);
        EXPECT_EQ(r.a, r0.a);
    }
}

// The columns (1, 0) and (1, 1) trade places. The new first column has norm √2, and the second, of
// norm 1, keeps √(1 - 1/2) below its first entry.
TEST(Dchex, SwapOfTwoColumns) {
    Dense r(2, 2);
    r(1, 1) = 1.0;
    r(1, 2) = 1.0;
    r(2, 1) = kBelow;
    r(2, 2) = 1.0;
    shift(r, 1, 2, nullptr, kLeft);
    EXPECT_DOUBLE_EQ(std::abs(r(1, 1)), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(std::abs(r(1, 2)), std::sqrt(0.5));  // |RR(1,2)| = |col 1 · col 2| / √2
    EXPECT_DOUBLE_EQ(std::abs(r(2, 2)), std::sqrt(0.5));
    EXPECT_EQ(r(2, 1), kBelow);
}

}  // namespace
}  // namespace kalvent
