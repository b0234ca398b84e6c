// Output statements: the interface of every report writer.
//
//   write(unit, "(/,' ERROR :  LWORK IS LESS THAN ',I7,',')", {minlwork});
//   write(unit, "(' ')");
//   char built[90];
//   write_internal(built, "('(/''         I'',',I2,'(''      DELTA(I,'',I1,'')'')/)')", {m});
//   write(unit, std::string_view(built, sizeof built), values);
//
// write() runs one statement on a unit of units.hpp (0 standard error, 5, 6 standard output,
// 1 to 99 connected on first use to "lunit.N"); write_internal() runs one into a character
// variable of length L (the span's size): characters are stored from its first position,
// the rest is filled with blanks, and writing L or more characters is a failure. The walk
// and the fields are those of statement.hpp and fields.hpp. Every statement starts a new
// record, and each record is written with one line feed; a unit's stream is flushed at the
// end of every statement, so that a failure to store the text is seen at once.
//
// An output failure is not returned: write() and write_internal() write the diagnostic to
// standard error and end the process with EXIT_FAILURE. The diagnostic's first line is
// "write: " and the message of write_status.hpp ("write: can't write file"); the lines
// after it give the unit, the format text and the system's description of the error.
// try_write() and try_write_internal() run the same statements and return the failure
// instead, for tests and for callers that handle it themselves.
//
// Nothing here may be called while another statement is in progress (single thread).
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
// with `format`, every line ended by a newline.
std::string write_diagnostic(const WriteResult& result, int unit, std::string_view format);

// Writes write_diagnostic() to standard error and ends the process with EXIT_FAILURE.
[[noreturn]] void stop_on_output_failure(const WriteResult& result, int unit,
                                         std::string_view format);

}  // namespace kalvent
