// Row-by-row application of weight and scale arrays.
#include "engine/apply_weights.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

namespace kalvent {
namespace {

// Checks weighting of a small column-major matrix by comparing the library's result with a plain
// triple loop over one table of weight shapes. The same table drives the separate-output test and,
// filtered by a flag, the in-place test. Two further tests cover overflow within a row and empty
// matrices.
constexpr int kN = 3, kM = 2;
// A 3 by 2 matrix with leading dimension 4 (row 4 is outside).
const std::vector<double> kMat = {1, 2, 3, 99, -4, 5, 0.5, 99};

// The weight of row i applied to row i, computed directly from the weight's definition.
std::vector<double> expected(const std::vector<double>& w, int ld, int ld2, bool scalar,
                             bool diagonal) {
    std::vector<double> out(kN * kM);
    for (int i = 1; i <= kN; ++i) {
        // A leading dimension below the row count means that one weight is shared, so its row 1
        // serves every i.
        const int r = ld < kN ? 1 : i;
        for (int j = 1; j <= kM; ++j) {
            double sum = 0.0;
            for (int k = 1; k <= kM; ++k) {
                double wjk;
                if (scalar) {
                    wjk = j == k ? std::abs(w[0]) : 0.0;
                } else if (diagonal) {
                    wjk = j == k ? w[(r - 1) + (j - 1) * ld * ld2] : 0.0;
                } else {
                    // Element (j, k) of the row's weight. For the shared matrix {2, 1, 0.5, 3},
                    // row 1 of kMat is (1, -4) and becomes (2·1 + 0.5·(-4), 1·1 + 3·(-4)) = (0,
                    // -11).
                    wjk = w[(r - 1) + (j - 1) * ld + (k - 1) * ld * ld2];
                }
                sum += wjk * kMat[(i - 1) + (k - 1) * 4];
            }
            out[(i - 1) + (j - 1) * kN] = sum;
        }
    }
    return out;
}

struct Shape {
    const char* name;
    std::vector<double> w;
    int ld, ld2;
    // scalar and diagonal choose the branch in expected(); upper admits the shape to the in-place
    // test, since result j then needs no element before j.
    bool scalar, diagonal, upper;
};

const Shape kShapes[] = {
    {"scalar", {-3.0}, 1, 1, true, false, true},
    {"unit scalar (copied, or left in place)", {-1.0}, 1, 1, true, false, true},
    {"shared diagonal", {2, 0.25}, 1, 1, false, true, true},
    {"shared matrix", {2, 1, 0.5, 3}, 1, 2, false, false, false},
    {"shared upper triangle", {2, 0, 0.5, 3}, 1, 2, false, false, true},
    {"per-row diagonal", {1, 2, 3, 4, 5, 6}, kN, 1, false, true, true},
    {"per-row matrix", {1, 2, 3, 0.5, 0, -1, 4, 1, 2, 7, 8, 9}, kN, 2, false, false, false},
    {"per-row upper triangles", {1, 2, 3, 0, 0, 0, 4, 1, 2, 7, 8, 9}, kN, 2, false, false, true},
};

TEST(Dwght, EveryShapeAppliesItsRowWeight) {
    for (const Shape& s : kShapes) {
        SCOPED_TRACE(s.name);
        // One extra element past the result serves as a guard; it must still be -7 afterwards.
        std::vector<double> out(kN * kM + 1, -7.0);
        apply_weights(kN, kM, {s.w.data(), s.ld, s.ld2}, kMat.data(), 4, out.data(), kN);
        const std::vector<double> want = expected(s.w, s.ld, s.ld2, s.scalar, s.diagonal);
        for (int k = 0; k < kN * kM; ++k) EXPECT_EQ(out[k], want[k]) << k;
        EXPECT_EQ(out.back(), -7.0);
    }
}

TEST(Dwght, InPlaceForScalarDiagonalAndUpperTriangularWeights) {
    for (const Shape& s : kShapes) {
        if (!s.upper) continue;
        SCOPED_TRACE(s.name);
        std::vector<double> separate(kN * kM);
        apply_weights(kN, kM, {s.w.data(), s.ld, s.ld2}, kMat.data(), 4, separate.data(), kN);
        std::vector<double> inplace = kMat;
        apply_weights(kN, kM, {s.w.data(), s.ld, s.ld2}, inplace.data(), 4, inplace.data(), 4);
        for (int i = 0; i < kN; ++i) {
            // The two results have leading dimensions 4 and 3, hence the different strides.
            for (int j = 0; j < kM; ++j) EXPECT_EQ(inplace[i + 4 * j], separate[i + kN * j]);
        }
    }
}

TEST(Dwght, InPlaceOverflowDoesNotBecomeNotANumber) {
    // R = (1e300, 0; 0, 1): the first result of the row overflows; the second reads the
    // overwritten element only through the zero below the diagonal.
    const double r[] = {1e300, 0, 0, 1};
    double mat[] = {1e300, 3};
    apply_weights(1, 2, {r, 1, 2}, mat, 1, mat, 1);
    // 1e300 · 1e300 overflows to infinity. Multiplying that by the zero weight would give a NaN,
    // so the expected 3 requires the zero term to be left out.
    EXPECT_EQ(mat[0], INFINITY);
    EXPECT_EQ(mat[1], 3.0);
}

TEST(Dwght, EmptyMatrixWritesNothing) {
    const double w[] = {-2.0};
    double out[] = {5.0};
    const double mat[] = {1.0};
    // First no rows, then no columns; a weight applied by mistake would store 2 over the 5.
    apply_weights(0, 1, {w, 1, 1}, mat, 1, out, 1);
    apply_weights(1, 0, {w, 1, 1}, mat, 1, out, 1);
    EXPECT_EQ(out[0], 5.0);
}

}  // namespace
}  // namespace kalvent
