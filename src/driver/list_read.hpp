// Free-format (list-directed) reading of the window program's "input".
//
// A file is a sequence of records (lines ended by a newline; the last one may lack it).
// One read statement fills k items, integers or reals, in order:
//   - values are separated by blanks, tabs, newlines or a comma; a newline is only white
//     space, so a statement that needs more values goes on to the following records;
//   - a comma with no value before it is a null value: the item keeps the value it had;
//   - a slash ends the statement: this item and all later ones keep their values;
//   - "r*c" gives the value c to this item and the next r-1 items, "r*" followed by white
//     space, a comma, a slash or the end of the file gives r null values;
//   - a value is an optional sign, digits with an optional point and an optional exponent,
//     written with one of the letters D, E, d, e and an optional sign, or as a bare sign
//     directly followed by digits ("1.5+3" is 1500); leading zeros are skipped and at most
//     kMaxSignificantDigits significant digits are kept (later digits are dropped, that is
//     the number is truncated there, not rounded);
//   - a value ends at the first character that cannot continue it; a sign or a point
//     without digits before a comma or a slash is a null value, anything else without
//     digits is an invalid number;
//   - a repeat count must be unsigned, without point, from 1 to 2147483647; one still
//     pending when the statement ends is dropped;
//   - an integer item takes no decimal point and no exponent letter; its value is the
//     value written with its fraction dropped ("12-1" reads as 1), computed exactly from
//     the digits, and it must lie in the 32-bit range;
//   - after the last item the rest of the current record is skipped.
// A carriage return is an ordinary character: it ends a value like any other character
// that cannot continue it, and where a value is expected it is an invalid number.
//
// Reals are converted from a rebuilt decimal text by strtod, the platform's correctly
// rounded conversion; a value too large for a double is refused as an invalid number
// rather than read as an infinity, which would poison every later computation.
//
// The reader never ends the process: every failure comes back as a ListStatus, and
// diagnostic() gives the text the program layer (list_files.hpp) writes before stopping.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace kalvent {

// Outcome of opening, reading, writing or closing a free-format file.
enum class ListStatus {
    ok,
    endOfFile,          // end of file where an item's value is needed
    invalidNumber,      // no digits (and not a null), or a real too large for a double
    invalidInteger,     // decimal point or exponent letter in an integer item
    integerOutOfRange,  // integer item outside -2147483648 ... 2147483647
    exponentField,      // exponent letter or sign without digits, exponent above 99999999
    badRepeatCount,     // empty, signed, pointed, zero or too large repeat count
    openFailure,        // the file cannot be opened (system error kept)
    readFailure,        // the file cannot be read (system error kept)
    writeFailure,       // a write or the close failed (system error kept)
};

// One item of a read statement: the variable that receives the value.
class ListItem {
  public:
    ListItem(int& v) : int_(&v) {}      // NOLINT: implicit on purpose, see read()
    ListItem(double& v) : real_(&v) {}  // NOLINT
    int* intTarget() const { return int_; }
    double* realTarget() const { return real_; }

  private:
    int* int_ = nullptr;
    double* real_ = nullptr;
};

// The diagnostic for a status: one line for open/read/write failures ("open: " and the
// system's description of sysError), otherwise the line naming the condition followed by
// the three lines describing the reading state of unit `unit` named `name`. Every line
// ends with a newline; ok gives an empty text.
std::string list_diagnostic(ListStatus status, int sysError, int unit, std::string_view name);

// Reader of one free-format file, either a file opened read-only by open() or a text in
// memory (not copied; it must outlive the reader). Not copyable.
class ListReader {
  public:
    static constexpr int kMaxSignificantDigits = 40;
    static constexpr long kMaxExponent = 99999999;  // larger written exponents are refused
    static constexpr int kInputUnit = 5;            // unit number shown in diagnostics

    ListReader() = default;
    explicit ListReader(std::string_view text, std::string_view name = "input");
    ~ListReader();
    ListReader(const ListReader&) = delete;
    ListReader& operator=(const ListReader&) = delete;

    // Opens the file `path` for reading only; it is never created. openFailure when it
    // cannot be opened. The diagnostics name the file `path`.
    ListStatus open(const char* path);

    // One read statement: fills the items in order, e.g. read({npts, nhalf}). On failure
    // the items already read keep their new values and nothing more is read.
    ListStatus read(std::initializer_list<ListItem> items) {
        return read(std::span<const ListItem>(items.begin(), items.size()));
    }
    ListStatus read(std::span<const ListItem> items);

    // The diagnostic text of a status returned by this reader (list_diagnostic with the
    // kept system error, unit 5 and the reader's file name).
    std::string diagnostic(ListStatus status) const;

  private:
    // A value as written: sign, significant digits, decimal exponent, and what the
    // integer rule needs to know. The number is 0.d1d2...dn x 10^exponent.
    struct Lexeme {
        bool null = false;
        bool negative = false;
        bool hasPoint = false;
        bool hasExponentLetter = false;
        int ndigits = 0;
        long long exponent = 0;
        char digits[kMaxSignificantDigits] = {};
    };

    int peek();
    void advance() { ++cur_; }
    bool refill();
    void skipWhite();
    void skipBlanksAndTabs();
    void skipValueSeparator();  // the blanks and tabs after a value and one comma
    void skipRecord();
    ListStatus scanValue(Lexeme& lx, bool allowRepeat, long long& repeat, bool integerItem);
    ListStatus assign(const Lexeme& lx, const ListItem& item) const;

    std::string_view name_ = "input";
    std::string nameStore_;
    int fd_ = -1;
    int sysError_ = 0;
    bool failed_ = false;
    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    static constexpr std::size_t kBufferSize = 8192;
    char* buffer_ = nullptr;
};

}  // namespace kalvent
