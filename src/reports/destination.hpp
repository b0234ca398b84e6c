// Where the output statements of the calling thread go, and what a failed one does to the
// reports of its fit.
//
// ReportDestination routes a unit to a stream. While the object lives, every output
// statement on the calling thread that names its unit (write(), try_write() of write.hpp,
// hence every report and error text of a fit run on this thread with LUNRPT or LUNERR equal
// to that unit) writes its records to the stream instead of the unit table: each record
// followed by one line feed, the stream flushed at the end of every statement. Other
// threads are not affected, and neither is the unit table: the same unit number may be
// routed to different streams on different threads at the same time, or be a file of the
// unit table for them. Destinations nest: the one made last wins for its unit until it
// ends, then the earlier one (if any) is in effect again. A destination must end on the
// thread that made it; destinations may end in any order.
//
// A statement the stream does not take (the stream is in a failed state before or after
// it, or throws) fails with "can't write file"; nothing is thrown to the caller. The destination then records that it failed and the
// diagnostic of write.hpp (write_diagnostic, naming "unit N (report stream)"), later
// statements on its unit are skipped, and the reports of the fit in progress stop (below).
// Nothing is written on standard error for a failure of a routed unit: the owner of the
// destination asks failed() and diagnostic() afterwards. The stream's error state is left
// as it is.
//
// FitReportScope is the life of one fit's reports; dodr and dodrc make one for their whole
// call. When a statement of the fit fails (any status of write_status.hpp: a unit above 99
// or below 0, a file that cannot be opened or written, a full device, a stream that
// refuses the text), every later statement of that fit is skipped, the fit itself goes on
// and returns its results, and, unless the failed unit is routed, one line goes to
// standard error:
//   "kalvent: reports of this fit stopped: write: can't write file; apparent state: unit
//    15 named /dev/full; last format: (...); system error: No space left on device"
// (one line: write_diagnostic with its line ends turned into "; "). Scopes nest like
// destinations (a model that runs a fit of its own opens an inner scope; a failure stops
// the reports of the innermost fit only). A statement outside any scope that fails writes
// its line ("kalvent: report statement not written: ...") and later ones are tried again.
//
// Neither class allocates unless a statement fails (then the diagnostic is kept).
//
// Example: the reports and the error texts of one fit into two strings, on this thread only.
//
//   constexpr int kReportUnit = 91, kErrorUnit = 92;   // any unit numbers
//   std::ostringstream reports, errors;
//   bool failed = false;
//   {
//       ReportDestination toReports(kReportUnit, reports);
//       ReportDestination toErrors(kErrorUnit, errors);
//       dodrc(fcn, ..., iprint, /*lunerr=*/kErrorUnit, /*lunrpt=*/kReportUnit, ...);
//       failed = toReports.failed() || toErrors.failed();
//   }
//   // reports.str(): the fixed-column reports; errors.str(): the error texts and the
//   // derivative checking report, "" when the arguments were accepted and no derivatives
//   // were checked. A caller's std::ostream (std::cout, an std::ofstream) works
//   // the same way; LUNERR = LUNRPT = one routed unit puts both into one stream.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "reports/write_status.hpp"

namespace kalvent {

class ReportDestination {
  public:
    // Routes `unit` to `out` on the calling thread; `out` must outlive this object. A
    // negative unit (an internal write's) routes nothing.
    ReportDestination(int unit, std::ostream& out);
    ~ReportDestination();
    ReportDestination(const ReportDestination&) = delete;
    ReportDestination& operator=(const ReportDestination&) = delete;

    int unit() const { return unit_; }
    // A statement on the unit could not be written; later ones were skipped.
    bool failed() const { return failed_; }
    // write_diagnostic() of the failed statement, every line ended by a newline; "" while
    // none failed.
    const std::string& diagnostic() const { return diagnostic_; }

  private:
    friend class ReportRouting;
    ReportDestination* outer_;
    int unit_;
    std::ostream* out_;
    bool failed_ = false;
    std::string diagnostic_;
};

class FitReportScope {
  public:
    FitReportScope();
    ~FitReportScope();
    FitReportScope(const FitReportScope&) = delete;
    FitReportScope& operator=(const FitReportScope&) = delete;

    // A statement of this fit failed; every later one was skipped.
    bool stopped() const { return stopped_; }
    // write_diagnostic() of the statement that stopped the reports; "" while none did.
    const std::string& diagnostic() const { return diagnostic_; }

  private:
    friend class ReportRouting;
    FitReportScope* outer_;
    bool stopped_ = false;
    std::string diagnostic_;
};

// The routing as write.cpp applies it to each statement of the calling thread.
class ReportRouting {
  public:
    // The stream `unit` is routed to, or nullptr for a unit of the unit table. A negative
    // unit (kInternalUnit of write.hpp) is never routed.
    static std::ostream* stream_for(int unit);
    // The statement on `unit` is skipped: the fit's reports have stopped, or the unit's
    // destination failed.
    static bool skipped(int unit);
    // A statement on `unit` failed with `diagnostic` (write_diagnostic): records it in the
    // unit's destination and the innermost fit scope, and writes the line on standard
    // error unless the unit is routed.
    static void failed(int unit, const std::string& diagnostic);
    // The one line of a diagnostic, as written on standard error, ended by a newline.
    static std::string notice_line(std::string_view diagnostic, bool inFit);
};

}  // namespace kalvent
