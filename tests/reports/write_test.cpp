// Output statements: the walk with its end and reversion rules, records on units, internal
// writes, the unit table and every failure.
#include "reports/write.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/stderr_capture.hpp"
#include "report_testing.hpp"
#include "reports/destination.hpp"
#include "reports/units.hpp"

namespace kalvent {
namespace {

namespace fs = std::filesystem;

// Runs output statements and compares the characters they leave on units, in files or in character
// variables, and the status or diagnostic when they fail. The first group sends a statement to a
// scratch unit and checks how the format is walked; the second works with files in a directory,
// where units are connected, closed and shared by threads. The last tests cover failures inside
// and outside the scope of a fit. The unit table is shared by the whole process, so tests reset it
// to keep their connections from reaching the next one.
constexpr int kScratchUnit = 11;

class Write : public testing::Test {
  protected:
    // Runs after a failed test too, so a unit left attached cannot leak into the next test.
    void TearDown() override { reset_units(); }

    // Everything one statement writes on a unit attached to a scratch file.
    std::string run(std::string_view format, std::span<const ReportValue> values) {
        // The status is checked inside the capture and does not cut it short, so a failing
        // statement still shows the text it managed to write. The format is added to the message
        // because one helper serves many formats.
        return reporttesting::captured([&](int unit) {
            EXPECT_EQ(try_write(unit, format, values).status, WriteStatus::ok) << format;
        });
    }
    // Lets the tests write their values in braces, which do not convert to a std::span in C++20.
    // The span points into the list, whose elements live until the call is over.
    std::string run(std::string_view format, std::initializer_list<ReportValue> values = {}) {
        return run(format, std::span<const ReportValue>(values.begin(), values.size()));
    }
};

// The first statement of a process may begin with an empty record, before the record
// buffer has ever held a character (CTest runs this test in a process of its own).
TEST_F(Write, EmptyFirstRecordOfAProcess) {
    EXPECT_EQ(run("(/,'X')"), "\nX\n");
}

TEST_F(Write, RecordsOfTheWalk) {
    // Sixteen characters, the full width of D16.8. With the scale factor 1P one digit stands
    // before the point, and the exponent letter printed is E.
    const std::string star16 = " -1.23456789E+03";
    // Two rows to trace: ('A',2('B',I1)) with one value writes A, B1 and B, then stops at the I1
    // that has no value, giving AB1B. With four values the first record is AB1B2; the walk then
    // goes back to the repeated group, not to 'A', and writes B3B4. An integer too wide for its
    // field becomes stars, while a text too long for its field keeps its leading characters.
    const struct {
        const char* format;
        std::vector<ReportValue> values;
        std::string text;
    } kCases[] = {
        {"(' ')", {}, " \n"},
        {"()", {}, "\n"},
        {"(/,'X',/)", {}, "\nX\n\n"},
        {"(/'A')", {}, "\nA\n"},
        {"('A'/)", {}, "A\n\n"},
        {"('IT''S',' ''Q''')", {}, "IT'S 'Q'\n"},
        // Values run out: the walk stops at the next data descriptor.
        {"(I2,' END',I2,' NEVER')", {1}, " 1 END\n"},
        {"(I5,'X')", {}, "\n"},
        {"('A',2('B',I1))", {1}, "AB1B\n"},
        {"(3X,I5,' TO',I5,1P,7D16.8)",
         {1, 4, -1234.56789, -1234.56789, -1234.56789},
         std::string(7, ' ') + "1 TO    4" + star16 + star16 + star16 + "\n"},
        // Reversion: to the last group directly inside the outermost parentheses, with its
        // repeat count, or to the beginning; the scale factor stays in force.
        {"('A',2('B',I1))", {1, 2, 3, 4}, "AB1B2\nB3B4\n"},
        {"(I1,2(I1,'-'))", {1, 2, 3, 4, 5, 6, 7}, "12-3-\n4-5-\n6-7-\n"},
        {"(11X,I5,1P,D16.8)",
         {1, 1.5, 2, 2.5},
         std::string(15, ' ') + "1  1.50000000E+00\n" + std::string(15, ' ') +
             "2  2.50000000E+00\n"},
        {"(1P,D10.2,(D10.2))", {1.0, 2.0, 3.0}, "  1.00E+00  2.00E+00\n  3.00E+00\n"},
        // Pending moves: blanks before the next literal or field, nothing at a record's end.
        {"(17X,I1)", {5}, std::string(17, ' ') + "5\n"},
        {"('A',6X)", {}, "A\n"},
        {"(6X,'A',6X/'B',3X)", {}, "      A\nB\n"},
        {"(2X,/,'A')", {}, "\nA\n"},
        {"(I3,2X)", {1, 2}, "  1\n  2\n"},
        // Character values, and fields that do not fit.
        {"(A5,A2,A3)", {"ODR", "ABCDE", "OLS"}, "  ODRABOLS\n"},
        {"(I1,'|',I2)", {12, 3}, "*| 3\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(run(c.format, c.values), c.text);
    }
}

TEST_F(Write, BannerLines) {
    // The slash at the end closes the third line, and the end of the statement closes one more,
    // empty record; hence the two newlines at the end.
    const std::string text =
        run("(' ******************************************************* ',/,"
            "' * KALVENT VERSION 2.01 OF 06-19-92 (DOUBLE PRECISION) * ',/,"
            "' ******************************************************* ',/)");
    const std::string stars = " " + std::string(55, '*') + " ";
    EXPECT_EQ(text, stars + "\n * KALVENT VERSION 2.01 OF 06-19-92 (DOUBLE PRECISION) * \n" +
                        stars + "\n\n");
    EXPECT_EQ(stars.size(), 57u);
}

// The final summary builds column headings by an internal write, then writes with them.
TEST_F(Write, BuiltFormatsOfTheFinalSummary) {
    // The inner format is written as text by an outer one, so apostrophes meant for the result are
    // doubled. The count 3 goes through I2 and comes out as a blank and a 3, which is the gap
    // before the repeated group.
    char built[90];
    ASSERT_TRUE(try_write_internal(built,
                                   "('(/''         I'',',I2,'(''      DELTA(I,'',I1,'')'')/)')",
                                   std::initializer_list<ReportValue>{3})
                    .ok());
    const std::string layoutA = "(/'         I', 3('      DELTA(I,',I1,')')/)";
    EXPECT_EQ(layoutA.size(), 44u);
    // 44 characters of format and 46 blanks fill the variable of 90.
    EXPECT_EQ(std::string(built, 90), layoutA + std::string(46, ' '));
    // The blanks after the closing parenthesis are passed along with the format and must be
    // ignored.
    EXPECT_EQ(run(std::string_view(built, 90), {1, 2, 3}),
              "\n         I      DELTA(I,1)      DELTA(I,2)      DELTA(I,3)\n\n");

    ASSERT_TRUE(try_write_internal(built,
                                   "('(/''         I'',',I2,'(''    EPSILON(I,'',I1,'')''),',I2,"
                                   "'(''      DELTA(I,'',I1,'')'')/)')",
                                   std::initializer_list<ReportValue>{1, 1})
                    .ok());
    const std::string_view layoutB(built, 90);
    EXPECT_EQ(layoutB.find_last_not_of(' ') + 1, 72u);
    EXPECT_EQ(run(layoutB, {1, 1}), "\n         I    EPSILON(I,1)      DELTA(I,1)\n\n");
}

// The text of an internal write must be shorter than the variable.
TEST_F(Write, InternalWriteLimits) {
    char var[90];
    // Filled with a visible character, so that the blank expected at the end must come from the
    // padding of the write.
    std::fill(std::begin(var), std::end(var), '#');
    // 89 characters are the most a variable of 90 can take; the same text with one more is refused
    // below.
    const std::string text89(89, 'Z');
    ASSERT_TRUE(try_write_internal(var, "('" + text89 + "')", std::span<const ReportValue>()).ok());
    EXPECT_EQ(std::string(var, 89), text89);
    EXPECT_EQ(var[89], ' ');

    const std::string text90(90, 'Z');
    EXPECT_EQ(try_write_internal(var, "('" + text90 + "')", std::span<const ReportValue>()).status,
              WriteStatus::offEndOfRecord);
    // The move puts the digit in column 90, so it fails by position although a single character is
    // printed.
    EXPECT_EQ(try_write_internal(var, "(89X,I1)", std::initializer_list<ReportValue>{1}).status,
              WriteStatus::offEndOfRecord);
    // The variable holds one record.
    EXPECT_EQ(try_write_internal(var, "('A'/'B')", std::span<const ReportValue>()).status,
              WriteStatus::offEndOfRecord);
    // The second value sends the walk back to the start of the format, which would begin a second
    // record.
    EXPECT_EQ(try_write_internal(var, "(I1)", std::initializer_list<ReportValue>{1, 2}).status,
              WriteStatus::offEndOfRecord);
    // A pending move at the end writes nothing, so it cannot overflow.
    ASSERT_TRUE(try_write_internal(var, "('A',200X)", std::span<const ReportValue>()).ok());
    EXPECT_EQ(std::string(var, 90), "A" + std::string(89, ' '));
}

TEST_F(Write, ValuesThatNoDescriptorCanTake) {
    std::FILE* f = std::tmpfile();
    attach_unit(kScratchUnit, f, "scratch");
    const std::initializer_list<ReportValue> two = {1, 2};
    // After the first value the walk goes back to the group ('A'), which has no place for a value.
    // Repeating it would never use up the 2, so the statement must end with an error instead of
    // looping.
    EXPECT_EQ(try_write(kScratchUnit, "(I1,('A'))", two).status, WriteStatus::errorInFormat);
    EXPECT_EQ(try_write(kScratchUnit, "('A')", two).status, WriteStatus::errorInFormat);
    const std::initializer_list<ReportValue> real = {1.5};
    // Values are not converted: a real is refused by I, and an integer by D and by A.
    EXPECT_EQ(try_write(kScratchUnit, "(I5)", real).status, WriteStatus::wrongValue);
    const std::initializer_list<ReportValue> integer = {1};
    EXPECT_EQ(try_write(kScratchUnit, "(D10.2)", integer).status, WriteStatus::wrongValue);
    EXPECT_EQ(try_write(kScratchUnit, "(A3)", integer).status, WriteStatus::wrongValue);
    std::fclose(f);
}

TEST_F(Write, ArraysContributeTheirElements) {
    const double beta[] = {1.0, 2.0, 3.0, 4.0, 5.0};
    ReportValues v;
    // Four of the five elements are added, so the text must end with the value 4.
    v.add(1).add(4).add(beta, 4);
    EXPECT_EQ(run("(3X,I5,' TO',I5,1P,7D16.8)", v),
              "       1 TO    4  1.00000000E+00  2.00000000E+00  3.00000000E+00  4.00000000E+00\n");
    const int index[] = {1, 2, 3};
    ReportValues w;
    // Takes two elements with a stride of two, that is the first and the third.
    w.add(index, 2, 2).add("ODR");
    EXPECT_EQ(run("(2I2,A4)", w), " 1 3 ODR\n");
}

TEST_F(Write, StandardStreams) {
    testing::internal::CaptureStdout();
    write(kStandardOutputUnit, "(' FIRST',I3)", {7});
    write(kStandardOutputUnit, "(' ')");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " FIRST  7\n \n");
    testing::internal::CaptureStderr();
    write(kStandardErrorUnit, "(A5)", {"ERR"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  ERR\n");
}

// These tests use relative file names such as lunit.12, so the files of different tests stay apart
// as long as each runs in its own directory.
class InDirectory : public reporttesting::InScratchDirectory {
  protected:
    InDirectory() : InScratchDirectory("kalvent_units") {}
};

// An unconnected unit is connected on first use to lunit.N, emptied first.
TEST_F(InDirectory, UnitsConnectOnFirstUse) {
    std::ofstream("lunit.12") << "old contents\n";
    write(12, "(' LINE',I2)", {1});
    write(12, "(' LINE',I2)", {2});
    // Read while the unit is still connected, so the text must already have left the stream's
    // buffer.
    EXPECT_EQ(slurp("lunit.12"), " LINE 1\n LINE 2\n");  // flushed after every statement
    EXPECT_EQ(unit_description(12), "unit 12 named lunit.12");
    EXPECT_TRUE(close_unit(12).ok());
    write(7, "(I1)", {7});
    EXPECT_EQ(slurp("lunit.7"), "7\n");

    // The unit was closed above and can be connected again under a name of its own; the reset then
    // closes it. Units such as 6 keep their description after a reset.
    EXPECT_TRUE(connect_unit(12, "report.txt").ok());
    write(12, "('R')");
    reset_units();
    EXPECT_EQ(slurp("report.txt"), "R\n");
    EXPECT_EQ(unit_description(6), "unit 6 (standard output)");
    EXPECT_EQ(unit_description(12), "unit 12 (not connected)");
}

TEST_F(InDirectory, FailuresOfUnits) {
    const std::initializer_list<ReportValue> one = {1};
    // The unit numbers end at 99. A negative one is refused here too, so a caller for whom -1
    // means standard output has to translate it first.
    EXPECT_EQ(try_write(100, "(I1)", one).status, WriteStatus::illegalUnit);
    EXPECT_EQ(try_write(-1, "(I1)", one).status, WriteStatus::illegalUnit);

    // A directory with the name the unit would use makes the connection fail, and the system's
    // reason must come back with the status.
    fs::create_directory("lunit.13");
    const WriteResult notConnected = try_write(13, "(I1)", one);
    EXPECT_EQ(notConnected.status, WriteStatus::notConnected);
    EXPECT_EQ(notConnected.sysError, EISDIR);

    std::FILE* f = std::tmpfile();
    // The last argument marks the stream as not open for formatted output, so the statement is
    // refused although the stream itself could be written.
    attach_unit(14, f, "binary", true, false);
    EXPECT_EQ(try_write(14, "(I1)", one).status, WriteStatus::unformatted);

    // On Linux this device opens normally and fails when data reaches it. One character would stay
    // in the stream's buffer, so the error shows up in this statement because of the flush at its
    // end.
    attach_unit(15, std::fopen("/dev/full", "w"), "/dev/full", true);
    const WriteResult full = try_write(15, "(I1)", one);
    EXPECT_EQ(full.status, WriteStatus::cantWrite);
    EXPECT_EQ(full.sysError, ENOSPC);
}

TEST(WriteDiagnostic, NamesTheFailureTheUnitAndTheFormat) {
    reset_units();
    // The system error line appears just when there is an error number. For a format that is too
    // complicated, the format stands in the message itself and the line with the last format is
    // left out.
    EXPECT_EQ(write_diagnostic({WriteStatus::illegalUnit}, 100, "(I5)"),
              "write: illegal unit number\napparent state: unit 100\nlast format: (I5)\n");
    EXPECT_EQ(write_diagnostic({WriteStatus::cantWrite, ENOSPC}, 6, "(I5)"),
              "write: can't write file\napparent state: unit 6 (standard output)\n"
              "last format: (I5)\nsystem error: No space left on device\n");
    EXPECT_EQ(write_diagnostic({WriteStatus::offEndOfRecord}, kInternalUnit, "('AB')"),
              "write: off end of record\napparent state: internal io\nlast format: ('AB')\n");
    EXPECT_EQ(
        write_diagnostic({WriteStatus::tooComplicated}, 6, "(I1,I1)"),
        "write: format too complicated:\n(I1,I1)\napparent state: unit 6 (standard output)\n");
    const struct {
        WriteStatus status;
        const char* message;
    } kMessages[] = {
        {WriteStatus::notConnected, "unit not connected"},
        {WriteStatus::unformatted, "formatted io not allowed"},
        {WriteStatus::errorInFormat, "error in format"},
        {WriteStatus::wrongValue, "value does not match its field"},
    };
    for (const auto& m : kMessages) EXPECT_STREQ(write_status_message(m.status), m.message);
}

// Threads writing to one unit, unconnected at first: it is connected once, and every
// statement's records stay together.
TEST_F(InDirectory, StatementsOfThreadsOnOneUnitDoNotInterleave) {
    constexpr int kThreads = 4, kStatements = 3000, kRecords = 20;
    std::vector<std::thread> threads;
    // Holds the threads until all four are ready, so that they compete for the first use of the
    // unit. If it were connected twice, the second connection would empty the file and lines would
    // be missing.
    std::latch start(kThreads);
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &start] {
            // Twenty equal values with the format (I1) make twenty records in one statement, each
            // with the digit of its thread.
            const std::vector<ReportValue> digits(kRecords, ReportValue(t));
            start.arrive_and_wait();
            for (int i = 0; i < kStatements; ++i) write(33, "(I1)", digits);  // one record per value
        });
    for (auto& th : threads) th.join();
    reset_units();
    const auto records = reporttesting::lines(slurp("lunit.33"));
    ASSERT_EQ(records.size(), std::size_t{kRecords} * kThreads * kStatements);
    int count[kThreads] = {};
    // Looks at the file in blocks of twenty lines, one per statement. Any mixing of two threads
    // would put different digits into a block.
    for (std::size_t k = 0; k < records.size(); k += kRecords) {
        ASSERT_EQ(records[k].size(), 1u);
        // Must hold before the digit is used as an index into the counts.
        ASSERT_TRUE(records[k][0] >= '0' && records[k][0] < '0' + kThreads) << records[k];
        for (int r = 1; r < kRecords; ++r) ASSERT_EQ(records[k + r], records[k]) << k + r;
        ++count[records[k][0] - '0'];
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(count[t], kStatements);
}

// A failed statement never ends the process. Inside a fit's scope it stops the reports of
// the fit: one line on standard error (the diagnostic's lines joined), later statements,
// internal ones too, skipped.
TEST_F(InDirectory, FailedStatementStopsTheReportsOfTheFit) {
    // 150 descriptors are too many for one format. The last comma is replaced by the closing
    // parenthesis, so the format is well formed and fails by its length alone.
    std::string tooLong = "(";
    for (int i = 0; i < 150; ++i) tooLong += "I1,";
    tooLong.back() = ')';
    const struct {
        const char* name;
        std::function<void()> statement;
        std::string diagnostic;  // its start
    } kCases[] = {
        {"unit above 99", [] { write(100, "(I5)", {1}); },
         "write: illegal unit number\napparent state: unit 100\nlast format: (I5)\n"},
        {"format", [] { write(6, "(I5", {1}); }, "write: error in format\n"},
        {"value", [] { write(6, "(I5)", {1.0}); }, "write: value does not match its field\n"},
        {"full device",
         [] {
             attach_unit(15, std::fopen("/dev/full", "w"), "/dev/full", true);
             write(15, "(I5)", {1});
         },
         "write: can't write file\napparent state: unit 15 named /dev/full\nlast format: "
         "(I5)\nsystem error: No space left on device\n"},
        {"unformatted",
         [] {
             attach_unit(14, std::tmpfile(), "binary", true, false);
             write(14, "(I5)", {1});
         },
         "write: formatted io not allowed\n"},
        {"internal",
         [] {
             // Five characters do not fit a variable of five, as the text has to be shorter than
             // the variable.
             char var[5];
             write_internal(var, "('ABCDE')");
         },
         "write: off end of record\napparent state: internal io\n"},
        {"too complicated", [&] { write(6, tooLong, {1}); }, "write: format too complicated:\n(I1,I1,"},
        {"unconnectable",
         [] {
             fs::create_directory("lunit.98");
             write(98, "(I5)", {1});
         },
         "write: unit not connected\napparent state: unit 98 (not connected)\n"
         "last format: (I5)\nsystem error: Is a directory\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        std::FILE* later = std::tmpfile();
        // Unit 12 is attached before the failure, so that the later statement has somewhere to go
        // and its silence can only come from the stopped reports.
        attach_unit(12, later, "later", true);
        testkit::StderrCapture err;
        FitReportScope fit;
        c.statement();
        char var[8] = "ABCDEFG";
        // This text would fit, so an unchanged variable shows that the statement was skipped.
        write_internal(var, "('XY')");
        write(12, "('AFTER')");
        const std::string line = err.text();
        EXPECT_TRUE(fit.stopped());
        // Searching backwards from position 0 tests whether the diagnostic begins with the
        // expected text.
        EXPECT_EQ(fit.diagnostic().rfind(c.diagnostic, 0), 0u) << fit.diagnostic();
        EXPECT_EQ(line, ReportRouting::notice_line(fit.diagnostic(), true));
        EXPECT_EQ(line.rfind("kalvent: reports of this fit stopped: write: ", 0), 0u) << line;
        // One newline means one notice: the two statements skipped afterwards add nothing to it.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        EXPECT_EQ(std::string(var, 7), "ABCDEFG");  // skipped
        EXPECT_EQ(testkit::slurp(later), "");
        // Detaches the units inside the loop, since the next case attaches unit 12 again.
        reset_units();
    }
}

// Outside a fit only the failed statement is lost; the next one is written.
TEST_F(InDirectory, FailedStatementOutsideAFit) {
    testkit::StderrCapture err;
    // Without a fit the notice is worded differently and there is nothing to stop, so the
    // statement for unit 12 still goes through.
    write(100, "(I5)", {1});
    write(12, "('NEXT')");
    EXPECT_EQ(err.text(),
              "kalvent: report statement not written: write: illegal unit number; apparent "
              "state: unit 100; last format: (I5)\n");
    reset_units();
    EXPECT_EQ(slurp("lunit.12"), "NEXT\n");
}

}  // namespace
}  // namespace kalvent
