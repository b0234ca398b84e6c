// Free-format reading: values, separators, nulls, slashes, repeat counts, conversion and
// every refusal, from texts in memory and from real files.
#include "driver/list_read.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include "common/scratch_dir.hpp"

namespace kalvent {
namespace {

constexpr int kUnsetInt = -9;
constexpr double kUnsetReal = -9.0;

// A read statement of two items of type T from a text in memory, and what it must give.
template <class T>
struct TwoItemCase {
    const char* text;
    ListStatus status;
    T a, b;  // expected contents of the two items (`unset`: kept)
};

// Reads each case into two items that hold `unset` before, and checks the status and both
// items (for reals their signs too, so that -0 is told from 0).
template <class T, std::size_t kCount>
void check_two_items(const TwoItemCase<T> (&cases)[kCount], T unset) {
    for (const TwoItemCase<T>& c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        ListReader reader(c.text);
        T a = unset, b = unset;
        EXPECT_EQ(reader.read({a, b}), c.status);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
        if constexpr (std::is_floating_point_v<T>) {
            EXPECT_EQ(std::signbit(a), std::signbit(c.a));
            EXPECT_EQ(std::signbit(b), std::signbit(c.b));
        }
    }
}

// Read statements of two integers (NPTS, NHALF).
TEST(ListRead, TwoIntegerItems) {
    const TwoItemCase<int> kCases[] = {
        {"10 2\n", ListStatus::ok, 10, 2},
        {"10\n2\n", ListStatus::ok, 10, 2},
        {"10, 2\n", ListStatus::ok, 10, 2},
        {"10 ,2\n", ListStatus::ok, 10, 2},
        {"10\t2", ListStatus::ok, 10, 2},  // tab, and a last line without newline
        {"10,,2\n", ListStatus::ok, 10, kUnsetInt},
        {",5\n", ListStatus::ok, kUnsetInt, 5},
        {"2*7\n", ListStatus::ok, 7, 7},
        {"2*\n", ListStatus::ok, kUnsetInt, kUnsetInt},
        {"1*,3\n", ListStatus::ok, kUnsetInt, 3},
        {"/ 4 5\n", ListStatus::ok, kUnsetInt, kUnsetInt},
        {"4/5\n", ListStatus::ok, 4, kUnsetInt},
        {"-, 5\n", ListStatus::ok, kUnsetInt, 5},  // a sign alone before a comma: null
        {"12-1 -15-1\n", ListStatus::ok, 1, -1},   // bare-sign exponents, fraction dropped
        {"+7 -0\n", ListStatus::ok, 7, 0},
        {"0000000000000000000000000000000000000000000000012 3", ListStatus::ok, 12, 3},
        {"2147483647 -2147483648\n", ListStatus::ok, 2147483647, -2147483648},
        {"21474836479-1 5\n", ListStatus::ok, 2147483647, 5},  // 2147483647.9: exact part
        {"10.0 2\n", ListStatus::invalidInteger, kUnsetInt, kUnsetInt},
        {"1E2 2\n", ListStatus::invalidInteger, kUnsetInt, kUnsetInt},
        {"3 2d0\n", ListStatus::invalidInteger, 3, kUnsetInt},
        {"2*1.5\n", ListStatus::invalidInteger, kUnsetInt, kUnsetInt},
        {"2147483648 1\n", ListStatus::integerOutOfRange, kUnsetInt, kUnsetInt},
        {"1 -2147483649\n", ListStatus::integerOutOfRange, 1, kUnsetInt},
        {"1+10 1\n", ListStatus::integerOutOfRange, kUnsetInt, kUnsetInt},
        {"abc 1\n", ListStatus::invalidNumber, kUnsetInt, kUnsetInt},
        {"1 x\n", ListStatus::invalidNumber, 1, kUnsetInt},
        {"- 1\n", ListStatus::invalidNumber, kUnsetInt, kUnsetInt},
        {"1\r\n2\r\n", ListStatus::invalidNumber, 1, kUnsetInt},  // CR where a value is due
        {"1+ 2\n", ListStatus::exponentField, kUnsetInt, kUnsetInt},
        {"1-x 2\n", ListStatus::exponentField, kUnsetInt, kUnsetInt},
        {"*5\n", ListStatus::badRepeatCount, kUnsetInt, kUnsetInt},
        {"+2*5\n", ListStatus::badRepeatCount, kUnsetInt, kUnsetInt},
        {"0*5\n", ListStatus::badRepeatCount, kUnsetInt, kUnsetInt},
        {"2*3*4\n", ListStatus::badRepeatCount, kUnsetInt, kUnsetInt},
        {"2147483647*5\n", ListStatus::ok, 5, 5},
        {"2147483648*5\n", ListStatus::badRepeatCount, kUnsetInt, kUnsetInt},
        {"", ListStatus::endOfFile, kUnsetInt, kUnsetInt},
        {" \n\t\n", ListStatus::endOfFile, kUnsetInt, kUnsetInt},
        {"5\n", ListStatus::endOfFile, 5, kUnsetInt},
        {"5,", ListStatus::endOfFile, 5, kUnsetInt},
    };
    check_two_items(kCases, kUnsetInt);
}

// Read statements of two reals (a data record x, y).
TEST(ListRead, TwoRealItems) {
    const TwoItemCase<double> kCases[] = {
        {"1.5D2 -3E-1\n", ListStatus::ok, 150.0, -0.3},
        {"1.5+2 1.5d+3\n", ListStatus::ok, 150.0, 1500.0},
        {"1.5E3,1.5e3", ListStatus::ok, 1500.0, 1500.0},
        {"1.0 2.0 3.0\n", ListStatus::ok, 1.0, 2.0},
        {"1 / 5\n", ListStatus::ok, 1.0, kUnsetReal},
        {"1 2\r\n", ListStatus::ok, 1.0, 2.0},  // CR after the last item: harmless
        {".5 5.\n", ListStatus::ok, 0.5, 5.0},
        {"0.000123 -0\n", ListStatus::ok, 0.000123, -0.0},
        {"2*-2.5\n", ListStatus::ok, -2.5, -2.5},
        {"1E-400 4.9406564584124654E-324\n", ListStatus::ok, 0.0, 4.9406564584124654e-324},
        {"1.7976931348623157E308 1E-99999999\n", ListStatus::ok, 1.7976931348623157e308, 0.0},
        {"1.0 abc\n", ListStatus::invalidNumber, 1.0, kUnsetReal},
        {"1E400 1\n", ListStatus::invalidNumber, kUnsetReal, kUnsetReal},
        {"1 -1.8E308\n", ListStatus::invalidNumber, 1.0, kUnsetReal},
        {"1E99999999 1\n", ListStatus::invalidNumber, kUnsetReal, kUnsetReal},
        {"1.5E 2\n", ListStatus::exponentField, kUnsetReal, kUnsetReal},
        {"1.5E+ 2\n", ListStatus::exponentField, kUnsetReal, kUnsetReal},
        {"1.5 2d\n", ListStatus::exponentField, 1.5, kUnsetReal},
        {"1E100000000 1\n", ListStatus::exponentField, kUnsetReal, kUnsetReal},
        {"2.0*5\n", ListStatus::badRepeatCount, kUnsetReal, kUnsetReal},
        {"-2*5\n", ListStatus::badRepeatCount, kUnsetReal, kUnsetReal},
        {"2*abc\n", ListStatus::invalidNumber, kUnsetReal, kUnsetReal},
    };
    check_two_items(kCases, kUnsetReal);
}

// The rest of the record after the last item is skipped; a statement that needs more
// values goes on to the next records.
TEST(ListRead, StatementsStartOnTheirOwnRecords) {
    struct Case {
        const char* text;
        int npts, nhalf;
        double x, y;
    };
    const Case kCases[] = {
        {"10 2\n3 4\n", 10, 2, 3, 4},
        {"10\n2\n3 4\n", 10, 2, 3, 4},          // first data record is the third line
        {"10,,2\n3 4\n", 10, kUnsetInt, 3, 4},  // the 2 is skipped with its record
        {"10 2 99\n3 4\n", 10, 2, 3, 4},
        {"3*4\n5 6\n", 4, 4, 5, 6},  // the pending third 4 is dropped
        {"2*\n5 6\n", kUnsetInt, kUnsetInt, 5, 6},
        {"1 / 2\n5 6\n", 1, kUnsetInt, 5, 6},
        {"10 2\n\n\n  3\n\n 4 5\n", 10, 2, 3, 4},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << '"');
        ListReader reader(c.text);
        int npts = kUnsetInt, nhalf = kUnsetInt;
        double x = kUnsetReal, y = kUnsetReal;
        ASSERT_EQ(reader.read({npts, nhalf}), ListStatus::ok);
        ASSERT_EQ(reader.read({x, y}), ListStatus::ok);
        EXPECT_EQ(npts, c.npts);
        EXPECT_EQ(nhalf, c.nhalf);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

// A repeat count carries a value across items of the statement only, and a comma after a
// repeated value belongs to the last item that takes it.
TEST(ListRead, RepeatCountsAcrossItems) {
    {
        ListReader reader("2*,5\n");
        double a = 1, b = 2, c = 3;
        ASSERT_EQ(reader.read({a, b, c}), ListStatus::ok);
        EXPECT_EQ(a, 1);
        EXPECT_EQ(b, 2);
        EXPECT_EQ(c, 5);
    }
    {
        ListReader reader("2*7,,5\n");
        double a = 1, b = 2, c = 3, d = 4;
        ASSERT_EQ(reader.read({a, b, c, d}), ListStatus::ok);
        EXPECT_EQ(a, 7);
        EXPECT_EQ(b, 7);
        EXPECT_EQ(c, 3);
        EXPECT_EQ(d, 5);
    }
    {
        // A repeated real is refused by the integer item that would take it.
        ListReader reader("2*1.5\n");
        double x = 0;
        int n = 0;
        EXPECT_EQ(reader.read({x, n}), ListStatus::invalidInteger);
        EXPECT_EQ(x, 1.5);
    }
}

// At most 40 significant digits are kept and the rest dropped: the number is truncated,
// not rounded. The value just above the midpoint between 0.5 and the next double would
// round up; its first 40 digits lie below the midpoint, so it reads as 0.5.
TEST(ListRead, FortySignificantDigitsAreTruncated) {
    const char* aboveMidpoint = "0.50000000000000005551115123125782702118158340454101562500001";
    ASSERT_EQ(std::strtod(aboveMidpoint, nullptr), std::nextafter(0.5, 1.0));  // the oracle
    ListReader reader(aboveMidpoint);
    double x = 0;
    ASSERT_EQ(reader.read({x}), ListStatus::ok);
    EXPECT_EQ(x, 0.5);

    // Leading zeros do not count; dropped digits before the point still scale the number.
    const std::string zeros(60, '0');
    const std::string digits50 = "12345678901234567890123456789012345678901234567890";
    const std::string text = zeros + digits50 + " 0." + zeros + "19";
    ListReader more(text);
    double big = 0, small = 0;
    ASSERT_EQ(more.read({big, small}), ListStatus::ok);
    EXPECT_EQ(big, std::strtod("1234567890123456789012345678901234567890E10", nullptr));
    EXPECT_EQ(small, 1.9e-61);
}

std::filesystem::path fresh_directory() {
    return testkit::make_scratch_dir("kalvent_read");
}

// A file longer than the reader's buffer: values that straddle the buffer ends are read
// whole.
TEST(ListRead, FileLargerThanTheBuffer) {
    const auto dir = fresh_directory();
    const auto path = dir / "input";
    constexpr int kPoints = 3000;
    {
        std::ofstream out(path);
        out << kPoints << " 7\n";
        for (int i = 1; i <= kPoints; ++i) out << i << ".25 " << -i << "e-2 trailing text\n";
    }
    ListReader reader;
    ASSERT_EQ(reader.open(path.c_str()), ListStatus::ok);
    int npts = 0, nhalf = 0;
    ASSERT_EQ(reader.read({npts, nhalf}), ListStatus::ok);
    ASSERT_EQ(npts, kPoints);
    for (int i = 1; i <= npts; ++i) {
        double x = 0, y = 0;
        ASSERT_EQ(reader.read({x, y}), ListStatus::ok) << i;
        ASSERT_EQ(x, i + 0.25);
        ASSERT_EQ(y, std::strtod((std::to_string(-i) + "e-2").c_str(), nullptr));
    }
    double x = 0;
    EXPECT_EQ(reader.read({x}), ListStatus::endOfFile);
    std::filesystem::remove_all(dir);
}

TEST(ListRead, OpenNeverCreatesAndReportsTheSystemError) {
    const auto dir = fresh_directory();
    ListReader reader;
    const ListStatus status = reader.open((dir / "input").c_str());
    EXPECT_EQ(status, ListStatus::openFailure);
    EXPECT_EQ(reader.diagnostic(status), "open: No such file or directory\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "input"));

    // A directory opens but cannot be read.
    std::filesystem::create_directory(dir / "input");
    ASSERT_EQ(reader.open((dir / "input").c_str()), ListStatus::ok);
    int n = 0;
    const ListStatus read = reader.read({n});
    EXPECT_EQ(read, ListStatus::readFailure);
    EXPECT_EQ(reader.diagnostic(read), "read: Is a directory\n");
    std::filesystem::remove_all(dir);
}

TEST(ListRead, DiagnosticsNameTheConditionAndTheState) {
    const std::string state =
        "apparent state: unit 5 named input\n"
        "last format: list io\n"
        "lately reading sequential formatted external IO\n";
    const struct {
        ListStatus status;
        const char* first;
    } kCases[] = {
        {ListStatus::endOfFile, "list in: end of file\n"},
        {ListStatus::invalidNumber, "invalid number: incomprehensible list input\n"},
        {ListStatus::invalidInteger, "invalid integer: read unexpected character\n"},
        {ListStatus::integerOutOfRange, "invalid integer: value out of range\n"},
        {ListStatus::exponentField, "exponent field: incomprehensible list input\n"},
        {ListStatus::badRepeatCount, "bad repetition count: incomprehensible list input\n"},
    };
    ListReader reader("");
    for (const auto& c : kCases) EXPECT_EQ(reader.diagnostic(c.status), c.first + state);
    EXPECT_EQ(reader.diagnostic(ListStatus::ok), "");
}

}  // namespace
}  // namespace kalvent
