// Parsing of format texts, the notation in which every report line is written.
//
// A format text is an opening parenthesis, a list of items and a closing parenthesis:
//
//   'text'   literal; an apostrophe inside is written as two apostrophes
//   nX       move n columns to the right (n >= 1)
//   /        end the record and begin a new one
//   kP       scale factor k (optionally signed) for the rest of the statement
//   Iw Iw.m  integer in w columns, with at least m digits
//   Aw       character value in w columns
//   Dw.d     real in exponent form in w columns with d digits after the point
//   Ew.d     the same as Dw.d
//   r(...)   a group performed r times (once without r); rIw, rDw.d, ...: r values
//
// Items are separated by commas; a comma may be left out where the next item cannot be
// read as a continuation of the previous one, and "/" separates by itself. Blanks outside
// literals are ignored (also inside numbers, as in "1 6X"); letters may be in either case.
// Nothing but blanks may stand before the opening or after the closing parenthesis.
// Widths, repeat counts and moves are at least 1; every number is at most 2147483647.
//
// The text is parsed into at most kMaxElements elements, counted as one for each literal,
// nX, /, kP, closing parenthesis and for the outermost opening parenthesis, and two for each
// data descriptor and each group's opening parenthesis (the item and its repeat count). A
// longer text is refused as too complicated.
#pragma once

#include <span>
#include <string_view>

#include "reports/write_status.hpp"

namespace kalvent {

enum class FormatOp : unsigned char {
    open,        // the outermost opening parenthesis (element 0)
    close,       // the outermost closing parenthesis (the last element)
    groupOpen,   // repeat: the group's count; match: index of its groupClose
    groupClose,  // match: index of its groupOpen
    literal,     // text: the characters between the apostrophes, doubled ones still doubled
    move,        // nX: count = n
    slash,       // /
    scale,       // kP: count = k
    integer,     // Iw, Iw.m: repeat, width = w, digits = m (-1 for Iw)
    character,   // Aw: repeat, width = w
    real,        // Dw.d, Ew.d: repeat, width = w, digits = d
};

struct FormatElement {
    FormatOp op = FormatOp::open;
    int repeat = 1;
    int count = 0;
    int width = 0;
    int digits = -1;
    int match = 0;
    std::string_view text;

    bool isData() const {
        return op == FormatOp::integer || op == FormatOp::character || op == FormatOp::real;
    }
};

// A parsed format text. It refers to the text it was parsed from (literals are views into
// it), which must outlive it.
class Format {
  public:
    static constexpr int kMaxElements = 300;

    // Parses text; ok, errorInFormat, or tooComplicated for more than kMaxElements.
    WriteStatus parse(std::string_view text);

    std::span<const FormatElement> elements() const {
        return {elements_, static_cast<std::size_t>(size_)};
    }
    // Where the walk resumes when the closing parenthesis is reached with values left: the
    // opening parenthesis of the last group directly inside the outermost parentheses, or
    // the first item when there is no such group.
    int reversionIndex() const { return reversion_; }
    // Whether a data descriptor stands at or after reversionIndex(): without one, values
    // left at the closing parenthesis could never be written.
    bool reversionHasData() const { return reversionHasData_; }

  private:
    FormatElement elements_[kMaxElements];
    int size_ = 0;
    int reversion_ = 1;
    bool reversionHasData_ = false;
};

}  // namespace kalvent
