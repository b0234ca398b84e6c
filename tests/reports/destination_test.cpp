// Report destinations and failed reports through the public entry points: a routed unit
// receives exactly the text the unit's file would; a report that cannot be written stops
// the texts of its fit, not the fit.
#include "reports/destination.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <vector>

#include "common/stderr_capture.hpp"
#include "kalvent/work_layout.hpp"
#include "report_fit.hpp"
#include "report_testing.hpp"
#include "reports/units.hpp"
#include "reports/write.hpp"

namespace kalvent {
namespace {

using reporttesting::kReportUnit;
using reporttesting::ReportFit;
using reporttesting::RowModel;

// y = b1·exp(b2·x) with its derivatives.
const RowModel kExponential{
    [](int, const double* b, const double* x) { return b[0] * std::exp(b[1] * x[0]); },
    [](int, int k, const double* b, const double* x) {
        return k == 1 ? std::exp(b[1] * x[0]) : b[0] * x[0] * std::exp(b[1] * x[0]);
    },
    [](int, int, const double* b, const double* x) { return b[0] * b[1] * std::exp(b[1] * x[0]); }};

ReportFit exponential_fit(int job, int iprint) {
    ReportFit fit;
    fit.n = 8;
    fit.np = 2;
    fit.x = {0, 1, 2, 3, 4, 5, 6, 7};
    fit.y = {2.05, 2.74, 3.60, 4.98, 6.59, 9.02, 12.05, 16.38};
    fit.beta = {10.0, 0.01};
    fit.job = job;
    fit.iprint = iprint;
    return fit;
}

// Fits whose texts cover the reports, the derivative check and an error text.
struct FitCase {
    const char* name;
    int job, iprint, lwork;  // lwork -1: the minimum
};
const FitCase kFitCases[] = {
    {"long reports", 0, 2222, -1},
    {"checked derivatives", 20, 1001, -1},
    {"WORK too short", 0, 1, 10},
};

ReportFit fit_of(const FitCase& c) {
    ReportFit fit = exponential_fit(c.job, c.iprint);
    fit.lwork = c.lwork;
    return fit;
}

// The results of two runs agree except for the cells that record IPRINT, LUNERR and LUNRPT.
void expect_same_results(const ReportFit& got, const ReportFit& want) {
    EXPECT_EQ(got.info, want.info);
    EXPECT_EQ(got.beta, want.beta);
    EXPECT_EQ(got.work, want.work);
    std::vector<int> a = got.iwork, b = want.iwork;
    if (a.size() == b.size() && static_cast<int>(a.size()) >= got.ipos().liwork)
        for (int pos : {got.ipos().iprint, got.ipos().lunerr, got.ipos().lunrpt})
            a[pos - 1] = b[pos - 1] = 0;
    EXPECT_EQ(a, b);
}

// Accepts `room` characters, then refuses every one, counting the refusals.
class FillingBuffer : public std::streambuf {
  public:
    explicit FillingBuffer(std::size_t room) : room_(room) {}
    std::string text;
    int refused = 0;

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        if (text.size() == room_) {
            ++refused;
            return traits_type::eof();
        }
        text += traits_type::to_char_type(c);
        return c;
    }

  private:
    std::size_t room_;
};

class Destination : public reporttesting::InScratchDirectory {
  protected:
    Destination() : InScratchDirectory("kalvent_destination") {}
};

// Routed to a stream, LUNRPT = LUNERR gives the text of the unit's lunit.N file, character
// for character, and the same results.
TEST_F(Destination, RoutedUnitReceivesTheFileText) {
    for (const FitCase& c : kFitCases) {
        SCOPED_TRACE(c.name);
        ReportFit toFile = fit_of(c), toStream = fit_of(c);
        toFile.lunrpt = toFile.lunerr = kReportUnit;
        toFile.run(kExponential);
        reset_units();
        const std::string file = slurp("lunit.17");
        std::filesystem::remove("lunit.17");
        std::ostringstream out;
        {
            ReportDestination route(kReportUnit, out);
            toStream.lunrpt = toStream.lunerr = kReportUnit;
            toStream.run(kExponential);
            EXPECT_FALSE(route.failed());
            EXPECT_EQ(route.diagnostic(), "");
        }
        EXPECT_FALSE(file.empty());
        EXPECT_EQ(out.str(), file);
        expect_same_results(toStream, toFile);
        reset_units();
        EXPECT_FALSE(std::filesystem::exists("lunit.17"));  // the table was not used
    }
}

// A stream that fills up mid-report: the destination records the failure, nothing goes to
// standard error, the stream holds the text up to that point, and the fit's results are
// those of a fit without texts.
TEST_F(Destination, StreamThatFillsUp) {
    ReportFit quiet = exponential_fit(0, 0);
    quiet.run(kExponential);
    std::ostringstream whole;
    {
        ReportDestination route(kReportUnit, whole);
        ReportFit full = exponential_fit(0, 2222);
        full.lunrpt = kReportUnit;
        full.run(kExponential);
    }
    const std::size_t room = whole.str().size() / 3;
    ASSERT_GT(room, 0u);

    FillingBuffer buffer(room);
    std::ostream stream(&buffer);
    ReportFit fit = exponential_fit(0, 2222);
    fit.lunrpt = kReportUnit;
    testkit::StderrCapture err;
    {
        ReportDestination route(kReportUnit, stream);
        fit.run(kExponential);
        EXPECT_TRUE(route.failed());
        EXPECT_EQ(route.diagnostic().rfind("write: can't write file\n"
                                           "apparent state: unit 17 (report stream)\n",
                                           0),
                  0u)
            << route.diagnostic();
        // Later statements on the unit are skipped even when the stream would take them.
        stream.clear();
        write(kReportUnit, "('LATER')");
    }
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(buffer.text, whole.str().substr(0, room));
    EXPECT_EQ(buffer.refused, 1);
    expect_same_results(fit, quiet);
}

// A stream that throws on failure fails the statement like one that only sets its state.
TEST(ReportDestinationFailure, ThrowingStreamFailsTheStatement) {
    FillingBuffer buffer(3);
    std::ostream stream(&buffer);
    stream.exceptions(std::ios::badbit);
    ReportDestination route(kReportUnit, stream);
    EXPECT_NO_THROW(write(kReportUnit, "('ABCDEF')"));
    EXPECT_TRUE(route.failed());
    EXPECT_EQ(buffer.text, "ABC");
}

// A unit that cannot be written through the classic path: the fit's results are those of a
// fit without texts, one line goes to standard error, and every later statement of the fit,
// the copies on unit 6 included, is skipped.
TEST_F(Destination, UnwritableUnitStopsTheTextsOfTheFit) {
    const struct {
        const char* name;
        int lunrpt, lunerr, lwork;
        const char* failure;  // the start of the line on standard error
    } kCases[] = {
        {"unit above 99", 100, 0, -1,
         "kalvent: reports of this fit stopped: write: illegal unit number; apparent state: "
         "unit 100; last format: "},
        {"full device", 15, 0, -1,
         "kalvent: reports of this fit stopped: write: can't write file; apparent state: unit "
         "15 named /dev/full; last format: "},
        {"error text above 99", 0, 100, 10,
         "kalvent: reports of this fit stopped: write: illegal unit number; apparent state: "
         "unit 100; last format: "},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ReportFit quiet = exponential_fit(0, 0);
        quiet.lwork = c.lwork;
        quiet.run(kExponential);

        std::FILE* copies = std::tmpfile();
        attach_unit(kStandardOutputUnit, copies, "copies", true);
        attach_unit(15, std::fopen("/dev/full", "w"), "/dev/full", true);
        ReportFit fit = exponential_fit(0, 3333);  // short reports and short copies on unit 6
        fit.lwork = c.lwork;
        fit.lunrpt = c.lunrpt;
        fit.lunerr = c.lunerr;
        testkit::StderrCapture err;
        fit.run(kExponential);
        const std::string line = err.text();

        EXPECT_EQ(line.rfind(c.failure, 0), 0u) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
        EXPECT_EQ(testkit::slurp(copies), "");
        expect_same_results(fit, quiet);
        reset_units();
    }
}

// A failure stops the innermost fit only; the outer fit's texts go on after it.
TEST(FitReportScopeNesting, InnerFailureLeavesTheOuterFit) {
    std::ostringstream out;
    ReportDestination route(kReportUnit, out);
    FitReportScope outer;
    write(kReportUnit, "('A')");
    {
        testkit::StderrCapture err;
        FitReportScope inner;
        write(100, "('X')");
        write(kReportUnit, "('SKIPPED')");
        EXPECT_TRUE(inner.stopped());
        EXPECT_NE(err.text(), "");
    }
    write(kReportUnit, "('B')");
    EXPECT_FALSE(outer.stopped());
    EXPECT_EQ(out.str(), "A\nB\n");
}

// The destination made last wins for its unit; the earlier one is in effect again after it.
TEST(ReportDestinationNesting, InnerRouteWinsThenTheOuterResumes) {
    std::ostringstream outer, inner, other;
    ReportDestination first(kReportUnit, outer);
    write(kReportUnit, "('1')");
    {
        ReportDestination second(kReportUnit, inner);
        ReportDestination elsewhere(kReportUnit + 1, other);
        write(kReportUnit, "('2')");
        write(kReportUnit + 1, "('3')");
    }
    write(kReportUnit, "('4')");
    EXPECT_EQ(outer.str(), "1\n4\n");
    EXPECT_EQ(inner.str(), "2\n");
    EXPECT_EQ(other.str(), "3\n");
}

// A destination that ends before one made after it leaves the others in effect.
TEST(ReportDestinationNesting, DestinationsEndInAnyOrder) {
    std::ostringstream base, first, second;
    ReportDestination underneath(kReportUnit, base);
    std::optional<ReportDestination> a(std::in_place, kReportUnit, first);
    std::optional<ReportDestination> b(std::in_place, kReportUnit + 1, second);
    a.reset();
    write(kReportUnit, "('1')");
    write(kReportUnit + 1, "('2')");
    b.reset();
    write(kReportUnit, "('3')");
    EXPECT_EQ(base.str(), "1\n3\n");
    EXPECT_EQ(first.str(), "");
    EXPECT_EQ(second.str(), "2\n");
}

// Routes belong to their thread: two threads route the same unit to their own streams at
// the same time, and a failure on one thread stops nothing on the other.
TEST(ReportDestinationThreads, EachThreadKeepsItsOwnRoutes) {
    constexpr int kStatements = 200;
    std::ostringstream streams[2];
    bool stopped[2] = {false, false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            ReportDestination route(kReportUnit, streams[t]);
            FitReportScope fit;
            for (int i = 0; i < kStatements; ++i) write(kReportUnit, "(I1,I4)", {t, i});
            if (t == 1) {
                std::ostringstream refusing;
                refusing.setstate(std::ios::badbit);
                ReportDestination broken(kReportUnit + 1, refusing);
                write(kReportUnit + 1, "('X')");
                write(kReportUnit, "('AFTER')");
            }
            stopped[t] = fit.stopped();
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 2; ++t) {
        std::string want;
        for (int i = 0; i < kStatements; ++i) {
            char line[8];
            std::snprintf(line, sizeof line, "%d%4d\n", t, i);
            want += line;
        }
        EXPECT_EQ(streams[t].str(), want) << t;
    }
    EXPECT_FALSE(stopped[0]);
    EXPECT_TRUE(stopped[1]);
}

}  // namespace
}  // namespace kalvent
