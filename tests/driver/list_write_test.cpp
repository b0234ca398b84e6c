// Free-format writing: real item texts, the window program's lines, the record-length
// rule and checked output.
#include "driver/list_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/scratch_dir.hpp"

namespace kalvent {
namespace {

using testkit::slurp;

// The string is built from the length that list_real_text returns, not from a terminator, so a
// count that disagrees with the characters written fails the comparison.
std::string real_text(double x) {
    char buf[kListRealTextSize];
    const std::size_t n = list_real_text(x, buf);
    return std::string(buf, n);
}

TEST(ListWrite, RealItemTexts) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    const struct {
        double x;
        const char* text;
    } kCases[] = {
        {0.5, "  0.5"},
        {2.0 / 3.0, "  0.666666667"},
        {1.0, "  1."},
        {-0.75, " -0.75"},
        {-1234567891.25, " -1.23456789E+09"},
        {1.0e-7, "  1.E-07"},
        {123456789.0, "  123456789."},
        {0.0001, "  0.0001"},
        {1.0e-5, "  1.E-05"},
        {100.0, "  100."},
        {0.0, "  0."},
        {-0.0, "  0."},
        {999999999.5, "  1.E+09"},  // rounding to nine digits reaches the exponent form
        {1.5e300, "  1.5E+300"},
        {-4.9406564584124654e-324, " -4.94065646E-324"},
        {kInf, "  INF"},
        {-kInf, " -INF"},
        {std::nan(""), "  NAN"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(real_text(c.x), c.text);
    }
}

// The gap between the numbers is the three-blank string plus the second item's own leading
// columns: five blanks before 0.666666667, but four before -0.75, whose sign fills one.
TEST(ListWrite, WindowProgramLines) {
    const struct {
        double slope, intercept;
        const char* line;
    } kCases[] = {
        {0.5, 2.0 / 3.0, "  0.5     0.666666667\n"},
        {1.0, 1.0, "  1.     1.\n"},
        {2.5, -0.75, "  2.5    -0.75\n"},
        {-1234567891.25, 1.0e-7, " -1.23456789E+09     1.E-07\n"},
        {123456789.0, 0.0001, "  123456789.     0.0001\n"},
        {1.0e-5, 100.0, "  1.E-05     100.\n"},
        {0.0, -0.0, "  0.     0.\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        ListWriter writer(f);
        ASSERT_EQ(writer.write_line(c.slope, "   ", c.intercept), ListStatus::ok);
        // The test reads and closes f after this, so close() has to leave open a stream that was
        // passed to the constructor.
        ASSERT_EQ(writer.close(), ListStatus::ok);
        EXPECT_EQ(slurp(f), c.line);
        std::fclose(f);
    }
}

// An item that would make a non-empty record reach 80 characters starts a new record; a
// string that starts a record gets one blank in front.
TEST(ListWrite, RecordsEndBeforeTheEightiethColumn) {
    const double x = -1234567891.25;  // a 16-character item
    const std::string item = " -1.23456789E+09";
    const std::string s16(16, 'S');
    const std::string s100(100, 'L');
    // Four 16-character items fill 64 columns. A fifth, or the 16-character string, would reach
    // exactly 80 and so moves to a new record, while "AB" ends at 66 and stays. The 100-character
    // string is never split: it gets a record to itself, and the number after it starts another.
    const struct {
        std::vector<ListValue> items;
        std::string text;
    } kCases[] = {
        {{x, x, x, x, x}, item + item + item + item + "\n" + item + "\n"},
        {{x, x, x, x, "AB"}, item + item + item + item + "AB\n"},
        {{x, x, x, x, s16}, item + item + item + item + "\n " + s16 + "\n"},
        {{"AB", x}, " AB" + item + "\n"},
        {{s100}, " " + s100 + "\n"},
        {{x, s100, x}, item + "\n " + s100 + "\n" + item + "\n"},
        {{}, "\n"},
    };
    for (const auto& c : kCases) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        ListWriter writer(f);
        ASSERT_EQ(writer.write(c.items), ListStatus::ok);
        // There is no close() before this; slurp flushes f itself, so write() must already have
        // passed the whole record to the stream.
        EXPECT_EQ(slurp(f), c.text);
        std::fclose(f);
    }
}

TEST(ListWrite, FailuresCarryTheSystemError) {
    {
        ListWriter writer;
        // Opening for writing can create a file but not its parent directory, hence the "No such
        // file" error.
        const ListStatus status = writer.open("/nonexistent-kalvent-dir/output");
        EXPECT_EQ(status, ListStatus::openFailure);
        EXPECT_EQ(writer.diagnostic(status), "open: No such file or directory\n");
    }
    {
        // The buffered line is lost when the device is full: close() says so.
        ListWriter writer;
        // On Linux this device opens normally and fails each write with "no space left", so the
        // error appears only once the buffer is flushed.
        ASSERT_EQ(writer.open("/dev/full"), ListStatus::ok);
        EXPECT_EQ(writer.write_line(1.0, "   ", 2.0), ListStatus::ok);
        const ListStatus status = writer.close();
        EXPECT_EQ(status, ListStatus::writeFailure);
        EXPECT_EQ(writer.diagnostic(status), "write: No space left on device\n");
    }
    {
        // A stream that refuses writes fails at the write itself.
        std::FILE* readOnly = std::fopen("/dev/null", "r");
        ASSERT_NE(readOnly, nullptr);
        ListWriter writer(readOnly);
        // The stream was opened for reading only, so the C library rejects the output with a bad
        // descriptor error before anything reaches the device.
        const ListStatus status = writer.write_line(1.0, "   ", 2.0);
        EXPECT_EQ(status, ListStatus::writeFailure);
        EXPECT_EQ(writer.diagnostic(status), "write: Bad file descriptor\n");
        std::fclose(readOnly);
    }
}

}  // namespace
}  // namespace kalvent
