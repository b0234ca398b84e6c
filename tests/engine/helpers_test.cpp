// Shared array helpers: packing, element-wise sums, zeroing, probing row.
#include <gtest/gtest.h>

#include <vector>

#include "engine/add_arrays.hpp"
#include "engine/choose_check_row.hpp"
#include "engine/job.hpp"
#include "engine/pack_free.hpp"
#include "engine/zero_array.hpp"

namespace kalvent {
namespace {

// Runs the array helpers and the control-number decoders on hand-sized inputs and compares the
// results with literal values. Matrices are column-major with their own leading dimensions, and
// marker values sit outside the blocks so that a stray read or write shows. Packing moves the
// entries with a nonzero flag to the front and sets the count; unpacking needs the same flags to
// put them back, so flags 1, 0, 7, 0 select entries 1 and 3.
TEST(PackFree, PacksFreeParametersInOrderAndUnpacksBack) {
    const double full[] = {1, 2, 3, 4};
    const int ifixb[] = {1, 0, 7, 0};
    double packed[4] = {};
    int npacked = -1;
    pack_free(4, npacked, packed, full, ifixb);
    ASSERT_EQ(npacked, 2);
    EXPECT_EQ(packed[0], 1);
    EXPECT_EQ(packed[1], 3);

    double back[] = {-1, -2, -3, -4};
    const double newvals[] = {10, 30};
    unpack_free(4, newvals, back, ifixb);
    EXPECT_EQ(back[0], 10);
    EXPECT_EQ(back[1], -2);  // fixed entries keep their values
    EXPECT_EQ(back[2], 30);
    EXPECT_EQ(back[3], -4);
}

// A negative first flag overrides the rest: the zeros after it fix nothing, so all three values
// are packed and restored.
TEST(PackFree, NegativeFirstFlagMeansAllFree) {
    const double full[] = {5, 6, 7};
    const int ifixb[] = {-1, 0, 0};
    double packed[3] = {};
    int npacked = 0;
    pack_free(3, npacked, packed, full, ifixb);
    EXPECT_EQ(npacked, 3);
    EXPECT_EQ(packed[2], 7);
    double back[3] = {};
    unpack_free(3, packed, back, ifixb);
    EXPECT_EQ(back[1], 6);
}

TEST(AddArrays, SumAndDifferenceWithOwnLeadingDimensions) {
    // 2 by 2 arrays stored with leading dimensions 3, 2 and 4.
    const double a[] = {1, 2, 99, 3, 4, 99};
    const double b[] = {10, 20, 30, 40};
    std::vector<double> c(8, -7);
    // Column 2 starts at a[3], b[2] and c[4], so c[4] becomes 3 + 30 = 33; the 99s are padding
    // that must not enter a sum.
    add_arrays(2, 2, a, 3, b, 2, c.data(), 4);
    EXPECT_EQ(c[0], 11);
    EXPECT_EQ(c[1], 22);
    EXPECT_EQ(c[4], 33);
    EXPECT_EQ(c[5], 44);
    EXPECT_EQ(c[2], -7);  // outside the 2 by 2 block
    subtract_arrays(2, 2, a, 3, b, 2, c.data(), 4);
    EXPECT_EQ(c[0], -9);
    EXPECT_EQ(c[5], -36);
    zero_array(2, 2, c.data(), 4);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[5], 0);
    EXPECT_EQ(c[3], -7);
}

TEST(ChooseCheckRow, FirstRowWithoutZeros) {
    // 3 by 2, column-major: rows (0, 1), (2, 0), (3, 4).
    const double a[] = {0, 2, 3, 1, 0, 4};
    int row = -1;
    choose_check_row(3, 2, a, 3, row);
    EXPECT_EQ(row, 3);
    row = 2;  // a valid row is kept
    choose_check_row(3, 2, a, 3, row);
    EXPECT_EQ(row, 2);
    const double zeros[] = {0, 2, 1, 0};
    // Row 0 is out of range, so a search runs; rows (0, 1) and (2, 0) both hold a zero, and the
    // result falls back to row 1.
    row = 0;
    choose_check_row(2, 2, zeros, 2, row);
    EXPECT_EQ(row, 1);
}

TEST(Job, DecodesDigitsAndFlags) {
    // Read as digits 0-1-0-1-0: the second digit 1 keeps the given DELTA, the fourth selects
    // central differences.
    const JobFlags f = decode_job(1010);
    EXPECT_FALSE(f.restart);
    EXPECT_FALSE(f.initDeltaZero);
    EXPECT_TRUE(f.wantCov);
    EXPECT_TRUE(f.reevalJac);
    EXPECT_TRUE(f.centralDiff);
    EXPECT_FALSE(f.userDeriv);
    EXPECT_TRUE(f.orthoFit);
    EXPECT_FALSE(f.implicitFit);

    const JobFlags neg = decode_job(-5);
    const JobFlags zero = decode_job(0);
    EXPECT_EQ(neg.initDeltaZero, zero.initDeltaZero);
    EXPECT_EQ(neg.orthoFit, zero.orthoFit);
    EXPECT_FALSE(neg.restart);

    // The first digit: restart is JOB > 9999, while the digit itself is read modulo 100000.
    EXPECT_TRUE(decode_job(123021).restart);
    // 123021 modulo 100000 is 23021, giving a = 2, b = 3 and e = 1.
    EXPECT_EQ(job_digits(123021).a, 2);
    EXPECT_EQ(job_digits(123021).b, 3);
    EXPECT_EQ(job_digits(123021).e, 1);
    EXPECT_TRUE(decode_job(100000).restart);
    EXPECT_EQ(job_digits(100000).a, 0);

    const JobFlags ols = decode_job(22);
    EXPECT_TRUE(ols.userDeriv);
    EXPECT_TRUE(ols.checkDeriv);
    EXPECT_FALSE(ols.orthoFit);
    // The hundreds digit decides the covariance: 0 computes it with a fresh Jacobian, 1 without
    // one, 2 skips it.
    EXPECT_FALSE(decode_job(200).wantCov);
    EXPECT_TRUE(decode_job(100).wantCov);
    EXPECT_FALSE(decode_job(100).reevalJac);

    const PrintDigits p = print_digits(-1);
    EXPECT_EQ(p.initial, 2);
    EXPECT_EQ(p.final, 1);
    // The leading 1 is dropped: 12345 is read as 2345.
    EXPECT_EQ(print_digits(12345).initial, 2);
}

}  // namespace
}  // namespace kalvent
