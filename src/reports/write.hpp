// Output statements: the interface of every report writer.
//
//   write(unit, "(/,' ERROR :  LWORK IS LESS THAN ',I7,',')", {minlwork});
//   write(unit, "(' ')");
//   char built[90];
//   write_internal(built, "('(/''         I'',',I2,'(''      DELTA(I,'',I1,'')'')/)')", {m});
//   write(unit, std::string_view(built, sizeof built), values);
//
// write() runs one statement on a unit of units.hpp (0 standard error, 5, 6 standard output,
// 1 to 99 connected on first use to "lunit.N"), or on the stream the unit is routed to on
// this thread (destination.hpp); write_internal() runs one into a character variable of
// length L (the span's size): characters are stored from its first position, the rest is
// filled with blanks, and writing L or more characters is a failure. The walk and the
// fields are those of statement.hpp and fields.hpp. Every statement starts a new record,
// and each record is written with one line feed; a unit's stream is flushed at the end of
// every statement, so that a failure to store the text is seen at once.
//
// An output failure is not returned and never ends the process: write() and
// write_internal() hand it to the routing of destination.hpp, which stops the reports of
// the fit in progress (later statements of that fit are skipped, write_internal() too) and
// writes one line on standard error unless the unit is routed to a stream. The diagnostic
// (write_diagnostic()) has the first line "write: " and the message of write_status.hpp
// ("write: can't write file"); the lines after it give the unit, the format text and the
// system's description of the error. try_write() and try_write_internal() run the same
// statements, never skipped, and return the failure instead, for tests and for callers that
// handle it themselves.
//
// Statements on distinct units, or on one thread's routed streams, may run on several
// threads at once: the record in progress belongs to the thread, and a unit of the table is
// held for the whole statement (units.hpp), so statements on one unit do not interleave.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "reports/report_value.hpp"
#include "reports/write_status.hpp"

namespace kalvent {

// The unit number that write_diagnostic() takes for an internal write.
inline constexpr int kInternalUnit = -1;

WriteResult try_write(int unit, std::string_view format, std::span<const ReportValue> values);
WriteResult try_write_internal(std::span<char> variable, std::string_view format,
                               std::span<const ReportValue> values);

void write(int unit, std::string_view format, std::span<const ReportValue> values);
inline void write(int unit, std::string_view format,
                  std::initializer_list<ReportValue> values = {}) {
    write(unit, format, std::span<const ReportValue>(values.begin(), values.size()));
}

void write_internal(std::span<char> variable, std::string_view format,
                    std::span<const ReportValue> values);
inline void write_internal(std::span<char> variable, std::string_view format,
                           std::initializer_list<ReportValue> values = {}) {
    write_internal(variable, format, std::span<const ReportValue>(values.begin(), values.size()));
}

// The diagnostic of a failed statement on `unit` (kInternalUnit for an internal write)
// with `format`, every line ended by a newline. A unit routed on this thread is described
// as "unit N (report stream)".
std::string write_diagnostic(const WriteResult& result, int unit, std::string_view format);

}  // namespace kalvent
