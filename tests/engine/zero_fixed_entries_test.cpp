// Masking of the entries of fixed explanatory variables.
#include "engine/zero_fixed_entries.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kalvent {
namespace {

// Checks how flags select the entries of a column-major matrix that are zeroed or copied, and how
// delta_column sums up the flags of one column. A flag of 0 means fixed and a nonzero one free,
// while a negative first flag means that nothing is fixed. The flags come one per element or, with
// leading dimension 1, one per column.
const std::vector<double> kSrc = {1, 2, 3, 4, 5, 6};  // 3 by 2

TEST(ZeroFixedEntries, PerElementAndPerColumnFlags) {
    std::vector<double> out(6, -1);
    // Values such as 5 and -2 count as free, and a negative flag is special only in first place.
    // Positions 2, 4 and 5 are 0, so 2, 4 and 5 vanish from the source.
    const int perElement[] = {1, 0, 5, 0, 0, -2};
    zero_fixed_entries(3, 2, perElement, 3, kSrc.data(), 3, out.data(), 3);
    EXPECT_EQ(out, (std::vector<double>{1, 0, 3, 0, 0, 6}));
    const int perColumn[] = {0, 1};
    zero_fixed_entries(3, 2, perColumn, 1, kSrc.data(), 3, out.data(), 3);
    EXPECT_EQ(out, (std::vector<double>{0, 0, 0, 4, 5, 6}));
}

TEST(ZeroFixedEntries, InPlace) {
    std::vector<double> m = kSrc;
    const int flags[] = {1, 0};
    zero_fixed_entries(3, 2, flags, 1, m.data(), 3, m.data(), 3);
    EXPECT_EQ(m, (std::vector<double>{1, 2, 3, 0, 0, 0}));
}

TEST(ZeroFixedEntries, NothingFixedCopiesIntoASeparateMatrix) {
    const int none[] = {-1};
    std::vector<double> out(8, -1);
    // The output has leading dimension 4 for 3 rows, so the fourth place of each column is padding
    // and must keep its -1.
    zero_fixed_entries(3, 2, none, 1, kSrc.data(), 3, out.data(), 4);
    EXPECT_EQ(out, (std::vector<double>{1, 2, 3, -1, 4, 5, 6, -1}));
    std::vector<double> same = kSrc;
    zero_fixed_entries(3, 2, none, 1, same.data(), 3, same.data(), 3);
    EXPECT_EQ(same, kSrc);
}

TEST(ZeroFixedEntries, EmptyMatrixWritesNothing) {
    // The flag says fixed, so a stray write would leave 0 in place of the 7, and a stray copy
    // would leave 1.
    const int flags[] = {0};
    std::vector<double> out = {7};
    zero_fixed_entries(0, 1, flags, 1, kSrc.data(), 1, out.data(), 1);
    zero_fixed_entries(1, 0, flags, 1, kSrc.data(), 1, out.data(), 1);
    EXPECT_EQ(out[0], 7.0);
}

TEST(DeltaColumn, FixedFreeOrMixed) {
    const int perElement[] = {1, 0, 1, 0, 0, 0, 2, 3, 4};  // 3 by 3
    EXPECT_EQ(delta_column(3, perElement, 3, 1), DeltaColumn::Mixed);
    EXPECT_EQ(delta_column(3, perElement, 3, 2), DeltaColumn::Fixed);
    EXPECT_EQ(delta_column(3, perElement, 3, 3), DeltaColumn::Free);
    const int perColumn[] = {0, 1};
    EXPECT_EQ(delta_column(3, perColumn, 1, 1), DeltaColumn::Fixed);
    EXPECT_EQ(delta_column(3, perColumn, 1, 2), DeltaColumn::Free);
    // A lone -1 must answer for column 2 as well, without a second flag being read.
    const int none[] = {-1};
    EXPECT_EQ(delta_column(3, none, 1, 2), DeltaColumn::Free);
}

}  // namespace
}  // namespace kalvent
