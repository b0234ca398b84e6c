// Delimited text tables of numbers, as kalvent-fit reads its data: a header row of column
// names, then one row of fields per line.
//
// The delimiter is taken from the header: a tab if it holds one, else a semicolon, else a
// comma (these three through libcsv, with its quoting: "time (s)"), else runs of blanks.
// Lines whose first non-blank character is # are comments; blank lines are skipped; a
// record is one line (a quoted field does not continue on the next line). Every data row
// has as many fields as the header. Numbers are read strictly: the whole field (blanks
// around it aside) must be one finite decimal or exponent number.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kalvent::fitcmd {

// Input the command cannot use: one line for the user, no fit.
class InputError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Delimiter { comma, semicolon, tab, blanks };

class Table {
  public:
    // Splits the header of `text`; `source` names the input in messages (a file name, or
    // "standard input"). Throws InputError when there is no header or it cannot be split.
    Table(std::string text, std::string source);

    Delimiter delimiter() const { return delimiter_; }
    const std::vector<std::string>& columns() const { return columns_; }
    const std::string& source() const { return source_; }

    // The values of the named columns, one vector per name, one entry per data row.
    // Throws InputError naming the file, line, column and text of the first field that is
    // not a finite number, a row with the wrong number of fields, or a name that is not a
    // column (with the columns there are).
    // `lines`, when given, receives the 1-based line number of every data row.
    std::vector<std::vector<double>> numeric_columns(const std::vector<std::string>& names,
                                                     std::vector<int>* lines = nullptr) const;

    // The fields of the named column in every data row, blanks around each removed, in
    // the rows' order. Throws InputError for a name that is not a column (the message says
    // what it was asked `purpose`, e.g. " for --group") or a row with the wrong number of
    // fields.
    std::vector<std::string> text_column(const std::string& name, const std::string& purpose) const;

    // The index of a column, or -1.
    int column_index(const std::string& name) const;

  private:
    // Calls on_field(field, column, line number) for every field of every data row, then
    // throws `error` once a row has set it (the first bad field of that row), records the
    // row's line number in `lines` when given, and throws InputError for a row with another
    // number of fields than the header.
    template <class OnField>
    void for_each_data_row(OnField& on_field, const std::string& error, std::vector<int>* lines) const;

    // "FILE: no column "NAME"PURPOSE; the columns are ..."
    std::string no_column_message(const std::string& name, const std::string& purpose) const;

    std::string text_, source_;
    Delimiter delimiter_ = Delimiter::comma;
    std::vector<std::string> columns_;
    std::size_t body_ = 0;  // offset of the line after the header
    int body_line_ = 0;     // its 1-based line number
};

// The whole of a file, or of standard input for "-". Throws InputError when it cannot be
// read.
std::string read_input(const std::string& path);

// What one field holds, read as a number: the whole text, blanks around it aside, a
// decimal or exponent number with an optional sign. Only `number` sets a usable value.
enum class NumberText { number, not_number, not_finite, out_of_range };
NumberText read_number(std::string_view field, double& value);

// The fields of one line split with the delimiter (quotes removed for the libcsv ones).
// Throws InputError (with `where` in front) for a malformed quote.
std::vector<std::string> split_fields(std::string_view line, Delimiter delimiter,
                                      const std::string& where);

}  // namespace kalvent::fitcmd
