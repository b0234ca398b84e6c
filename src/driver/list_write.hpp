// Free-format (list-directed) writing of the window program's "output".
//
// One write statement writes a list of items, reals and character strings, as one or
// more records:
//   - a real x is written as a blank, then "-" when x < 0 and a blank otherwise, then "0."
//     when x is zero of either sign, else |x| as the "%.9G" conversion gives it (nine
//     significant digits, trailing zeros removed, exponent form "E+dd" when the decimal
//     exponent is below -4 or at least 9) with a "." appended when the text has neither
//     "." nor "E", or inserted before the "E" when it has "E" but no "."; infinity and
//     not-a-number are written as that conversion gives them ("INF", "NAN");
//   - a string is written as it is, with one blank in front when it starts a record;
//   - an item that would make a non-empty record reach kRecordLength characters starts a
//     new record instead, so a record holds at most 79 characters unless one item is
//     longer; the statement ends its last record with a newline.
// For the window program's line (slope, three blanks, intercept) this gives, for example,
// "  0.5     0.666666667" and "  2.5    -0.75".
//
// Every write is checked, and close() flushes and closes the file and reports a failure,
// so that no result is ever lost silently.
#pragma once

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "driver/list_read.hpp"

namespace kalvent {

// One item of a write statement: a real or a character string (not copied).
class ListValue {
  public:
    ListValue(double x) : real_(x) {}                             // NOLINT: implicit on purpose
    ListValue(std::string_view s) : text_(s), isText_(true) {}    // NOLINT
    ListValue(const char* s) : text_(s), isText_(true) {}         // NOLINT
    ListValue(const std::string& s) : text_(s), isText_(true) {}  // NOLINT
    bool isText() const { return isText_; }
    double real() const { return real_; }
    std::string_view text() const { return text_; }

  private:
    double real_ = 0.0;
    std::string_view text_;
    bool isText_ = false;
};

// A record reaching this length is ended before the item that would fill it.
inline constexpr std::size_t kListRecordLength = 80;
// Room for the text of any real item, with its terminating zero.
inline constexpr std::size_t kListRealTextSize = 32;

// Writes the text of the real item x into out (at least kListRealTextSize characters) and
// returns its length; out is zero-terminated.
std::size_t list_real_text(double x, char* out);

// Writer of one free-format file, either opened by open() (created, or truncated when it
// exists) or attached to a stream the caller owns. Not copyable.
class ListWriter {
  public:
    static constexpr int kOutputUnit = 11;  // unit number shown in diagnostics

    ListWriter() = default;
    explicit ListWriter(std::FILE* stream, std::string_view name = "output")
        : file_(stream), name_(name) {}
    ~ListWriter();  // closes an owned file that was not closed (unchecked: call close())
    ListWriter(const ListWriter&) = delete;
    ListWriter& operator=(const ListWriter&) = delete;

    // Opens `path` for writing, emptying it when it exists: a run that writes nothing leaves
    // an empty file. openFailure when it cannot be opened.
    ListStatus open(const char* path);

    // One write statement; writeFailure when the stream refuses a character.
    ListStatus write(std::initializer_list<ListValue> items) {
        return write(std::span<const ListValue>(items.begin(), items.size()));
    }
    ListStatus write(std::span<const ListValue> items);

    // The window program's line: a real, a string, a real.
    ListStatus write_line(double first, std::string_view text, double second) {
        return write({first, text, second});
    }

    // Flushes the stream and closes it when owned; writeFailure when anything written
    // since the last check could not be stored. Further writes fail.
    ListStatus close();

    // The diagnostic text of a status returned by this writer.
    std::string diagnostic(ListStatus status) const;

  private:
    bool put(const char* text, std::size_t n);

    std::FILE* file_ = nullptr;
    bool owned_ = false;
    std::string name_ = "output";
    int sysError_ = 0;
};

}  // namespace kalvent
