// Integer, character and real fields, character for character.
#include "reports/fields.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>

#include "reports/record.hpp"

namespace kalvent {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string real_field(double x, int w, int d, int k) {
    RecordBuffer record;
    put_real_field(record, x, w, d, k);
    return std::string(record.view());
}

struct RealCase {
    const char* item;  // the format item, for the trace
    double x;
    int w, d, k;
    std::string field;
};

template <std::size_t N>
void expect_real_fields(const RealCase (&cases)[N]) {
    for (const RealCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.item << " of " << c.x);
        EXPECT_EQ(real_field(c.x, c.w, c.d, c.k), c.field);
    }
}

TEST(RealField, WorkedExamples) {
    const RealCase kCases[] = {
        {"1P,D16.8", 1234.5678, 16, 8, 1, "  1.23456780E+03"},
        {"1P,D16.8", -0.000123456789, 16, 8, 1, " -1.23456789E-04"},
        {"1P,D16.8", 0.0, 16, 8, 1, "  0.00000000E+00"},
        {"1P,D16.8", -2e-200, 16, 8, 1, " -2.00000000-200"},
        {"1P,D12.2", 1e-8, 12, 2, 1, "    1.00E-08"},
        {"1P,D12.2", 9.9999, 12, 2, 1, "    1.00E+01"},
        {"1P,D12.2", 2.5e150, 12, 2, 1, "    2.50+150"},
        {"1P,D17.8", 0.0, 17, 8, 1, "   0.00000000E+00"},
        {"1P,E10.1", 0.001, 10, 1, 1, "   1.0E-03"},
        {"1P,D10.1", 10.0, 10, 1, 1, "   1.0E+01"},
        {"E10.1", 1.0, 10, 1, 0, "   0.1E+01"},
        {"E7.1", 1.0, 7, 1, 0, "0.1E+01"},
        {"E7.1", -1.0, 7, 1, 0, "-.1E+01"},
        {"E5.1", 1.0, 5, 1, 0, "*****"},
    };
    expect_real_fields(kCases);
}

TEST(RealField, EdgeCases) {
    const RealCase kCases[] = {
        // Negative zero is written as zero; so is zero under any scale factor.
        {"1P,D16.8", -0.0, 16, 8, 1, "  0.00000000E+00"},
        {"E10.2", -0.0, 10, 2, 0, "  0.00E+00"},
        {"2P,D10.2", 0.0, 10, 2, 2, "  00.0E+00"},
        // Correct rounding from the exact double: exact ties go to the even digit, and
        // 0.15 (stored just below 0.15) rounds down.
        {"1P,D10.1", 0.125, 10, 1, 1, "   1.2E-01"},
        {"1P,D10.1", 0.375, 10, 1, 1, "   3.8E-01"},
        {"1P,D8.0", 2.5, 8, 0, 1, "  2.E+00"},
        {"1P,D8.0", 3.5, 8, 0, 1, "  4.E+00"},
        {"E10.1", 0.15, 10, 1, 0, "   0.1E+00"},
        {"E10.1", 0.25, 10, 1, 0, "   0.2E+00"},
        // Other scale factors: k digits before the point, or -k zeros after it.
        {"2P,D12.3", 1234.5678, 12, 3, 2, "   12.35E+02"},
        {"-1P,E12.4", 1234.5678, 12, 4, -1, "  0.0123E+05"},
        {"-1P,E9.4", -1234.5678, 9, 4, -1, "*********"},
        {"-1P,E10.4", -1234.5678, 10, 4, -1, "-.0123E+05"},
        {"3P,D10.1", 1.0, 10, 1, 3, "**********"},
        {"-1P,E10.1", 1.0, 10, 1, -1, "**********"},
        {"E10.0", 1.0, 10, 0, 0, "**********"},
        // Three-digit exponents in the same width; beyond 999 the field is asterisks.
        {"1P,D16.8", 1e100, 16, 8, 1, "  1.00000000+100"},
        {"1P,D16.8", -1.7976931348623157e308, 16, 8, 1, " -1.79769313+308"},
        {"1P,D16.8", 4.9406564584124654e-324, 16, 8, 1, "  4.94065646-324"},
        {"1P,D12.2", 9.996e99, 12, 2, 1, "    1.00+100"},
        {"-700P,E800.710", 1e300, 800, 710, -700, std::string(800, '*')},
        // Too narrow for the sign.
        {"1P,D14.8", -1.0, 14, 8, 1, "**************"},
        {"1P,D14.8", 1.0, 14, 8, 1, "1.00000000E+00"},
        {"1P,D15.8", -1.0, 15, 8, 1, "-1.00000000E+00"},
        // Not finite.
        {"1P,D16.8", kInf, 16, 8, 1, "             INF"},
        {"1P,D16.8", -kInf, 16, 8, 1, "            -INF"},
        {"1P,D16.8", -std::nan(""), 16, 8, 1, "             NAN"},
        {"1P,D3.1", -kInf, 3, 1, 1, "***"},
    };
    expect_real_fields(kCases);
}

// At most 40 significant digits are converted (correctly rounded); the rest are zeros.
// The exact value of the double 0.1 is 0.1000000000000000055511151231257827021181583...,
// whose 40-digit rounding ends in ...021182.
TEST(RealField, FortyDigitsThenZeros) {
    const std::string want =
        "    1.000000000000000055511151231257827021182" + std::string(11, '0') + "E-01";
    EXPECT_EQ(real_field(0.1, 60, 50, 1), want);
    EXPECT_EQ(real_field(0.5, 60, 50, 1), "    5." + std::string(50, '0') + "E-01");
}

TEST(IntegerField, WorkedExamplesAndEdges) {
    const struct {
        const char* item;
        int v, w, m;
        const char* field;
    } kCases[] = {
        {"I5", 0, 5, -1, "    0"},
        {"I5", -42, 5, -1, "  -42"},
        {"I5", 123456, 5, -1, "*****"},
        {"I5.5", 1010, 5, 5, "01010"},
        {"I5.4", 1, 5, 4, " 0001"},
        {"I5.4", 40001, 5, 4, "40001"},
        {"I1", 12, 1, -1, "*"},
        {"I5.4", 10012, 5, 4, "10012"},
        {"I6.4", -42, 6, 4, " -0042"},
        {"I5.4", -42, 5, 4, "-0042"},
        {"I4.4", -42, 4, 4, "****"},  // m + sign exceed w
        {"I3.5", 1, 3, 5, "***"},
        {"I3.0", 0, 3, 0, "   "},
        {"I3.0", 5, 3, 0, "  5"},
        {"I3.1", 0, 3, 1, "  0"},
        {"I11", INT_MIN, 11, -1, "-2147483648"},
        {"I10", INT_MIN, 10, -1, "**********"},
        {"I10", INT_MAX, 10, -1, "2147483647"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.item << " of " << c.v);
        RecordBuffer record;
        put_integer_field(record, c.v, c.w, c.m);
        EXPECT_EQ(record.view(), c.field);
    }
}

TEST(CharacterField, PaddedOrTruncated) {
    const struct {
        const char* value;
        int w;
        const char* field;
    } kCases[] = {
        {"ODR", 5, "  ODR"}, {"ABCDE", 2, "AB"}, {"ODR", 3, "ODR"}, {"", 2, "  "}, {"1,", 2, "1,"},
    };
    for (const auto& c : kCases) {
        RecordBuffer record;
        put_character_field(record, c.value, c.w);
        EXPECT_EQ(record.view(), c.field);
    }
}

// The record grows from 400 to 1024 characters and then doubles; a limit keeps what fits.
TEST(RecordBuffer, GrowsAndHonoursItsLimit) {
    RecordBuffer record;
    record.append('x', 400);
    EXPECT_EQ(record.capacity(), 400u);
    record.append('x');
    EXPECT_EQ(record.capacity(), 1024u);
    record.append('x', 1024);
    EXPECT_EQ(record.capacity(), 2048u);
    EXPECT_EQ(record.size(), 1425u);
    record.clear();
    EXPECT_EQ(record.capacity(), 2048u);  // reused by later records

    record.set_limit(4);
    record.append("abc");
    EXPECT_FALSE(record.overflowed());
    record.append(' ', 2000000000);
    EXPECT_TRUE(record.overflowed());
    EXPECT_EQ(record.view(), "abc ");
}

}  // namespace
}  // namespace kalvent
