// Delimited text tables: the header, the delimiter, and strictly read numeric columns.
#include "fitcmd/table.hpp"

#include <csv.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include "fit/text_utils.hpp"

namespace kalvent::fitcmd {
namespace {

// Loads text, finds its header and delimiter, and delivers columns as numbers or strings. The
// Table constructor reads only as far as the header and remembers where the body starts; each
// column request then walks the body again through for_each_data_row, which splits a line with
// libcsv or at blanks and hands every field to the caller's callback. Line numbers count comments
// and blank lines too, so messages point at the line the user sees in an editor. Problems with the
// input are thrown as InputError.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kShownFieldLength = 40;  // longer texts are cut in messages

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A field or line without the blanks, tabs and carriage returns around it.
std::string_view trimmed(std::string_view s) { return trimmed_view(s, " \t\r"); }

// Only a # at the start of the line counts: "1,2 # x" is a data row, and its last field is "2 #
// x".
bool is_comment_or_blank(std::string_view line) {
    const std::string_view t = trimmed(line);
    return t.empty() || t.front() == '#';
}

// The next line of `text` from `pos` (without its end), advancing `pos` past it.
std::string_view next_line(const std::string& text, std::size_t& pos) {
    // Without a final newline, find gives npos and the minimum turns that into the end of the
    // text. For "a\nb" the calls return "a" with pos 2, then "b" with pos 3, the size, which ends
    // the callers' loops. The view points into `text`, so it lives only as long as that string.
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line(text.data() + pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = end < text.size() ? end + 1 : end;
    return line;
}

// Tab, else semicolon, else comma, else blanks: the first of them in the header line
// outside double quotes (a quoted name may hold any of them).
Delimiter detect_delimiter(std::string_view header) {
    // A doubled quote inside a quoted name flips the state twice and leaves it as it was. The
    // header "a;b",c gives comma, because its semicolon is quoted; a single bare name gives
    // blanks.
    bool quoted = false, tab = false, semicolon = false, comma = false;
    for (char c : header) {
        if (c == '"') quoted = !quoted;
        if (quoted) continue;
        tab = tab || c == '\t';
        semicolon = semicolon || c == ';';
        comma = comma || c == ',';
    }
    if (tab) return Delimiter::tab;
    if (semicolon) return Delimiter::semicolon;
    if (comma) return Delimiter::comma;
    return Delimiter::blanks;
}

// Blanks would fall to the comma here, so callers must send that delimiter to split_blanks and not
// build a LineSplitter for it.
unsigned char delimiter_char(Delimiter d) {
    switch (d) {
        case Delimiter::tab: return '\t';
        case Delimiter::semicolon: return ';';
        default: return ',';
    }
}

// Blanks around a field are not part of it; with the tab as delimiter only spaces are.
int space_or_tab(unsigned char c) { return c == ' ' || c == '\t' ? 1 : 0; }
int space_only(unsigned char c) { return c == ' ' ? 1 : 0; }

std::string shown(std::string_view field) {
    if (field.size() <= kShownFieldLength) return std::string(field);
    return std::string(field.substr(0, kShownFieldLength)) + "...";
}

// One libcsv parser for lines of one delimiter, released at the end.
class LineSplitter {
  public:
    explicit LineSplitter(Delimiter d) {
        // CSV_STRICT makes a misplaced quote an error in csv_parse; CSV_STRICT_FINI makes a quote
        // still open at the end of the line an error in csv_fini.
        if (csv_init(&parser_, CSV_STRICT | CSV_STRICT_FINI) != 0)
            throw InputError("out of memory for the field parser");
        csv_set_delim(&parser_, delimiter_char(d));
        csv_set_space_func(&parser_, d == Delimiter::tab ? space_only : space_or_tab);
    }
    ~LineSplitter() { csv_free(&parser_); }
    // The parser owns buffers that the destructor frees, so a copy would free them twice.
    LineSplitter(const LineSplitter&) = delete;
    LineSplitter& operator=(const LineSplitter&) = delete;

    // Feeds one line as one record to `on_field(field, index)`; returns the number of fields.
    // Throws InputError with `where` for a malformed quote.
    template <class OnField>
    int split(std::string_view line, OnField& on_field, const std::string& where) {
        // libcsv is a C library that passes one void pointer through to its callback, so the
        // callback and the field counter travel together in this struct and the lambda captures
        // nothing.
        struct Context {
            OnField* on_field;
            int fields;
        } context{&on_field, 0};
        auto field_cb = [](void* s, std::size_t len, void* data) {
            auto* c = static_cast<Context*>(data);
            (*c->on_field)(std::string_view(static_cast<const char*>(s), len), c->fields++);
        };
        // The line carries no newline, so csv_parse cannot know that the last field is complete;
        // csv_fini delivers it. For "1,2" the first call reports "1" and the second "2". Finishing
        // each line also leaves the parser ready for the next one. The views handed out point into
        // libcsv's buffer, which later fields reuse, so on_field must copy what it keeps.
        const std::size_t used = csv_parse(&parser_, line.data(), line.size(), field_cb, nullptr, &context);
        if (used != line.size() || csv_fini(&parser_, field_cb, nullptr, &context) != 0) {
            throw InputError(where + ": " + csv_strerror(csv_error(&parser_)) + " (a quote that is not closed, or a quoted "
                             "field followed by more text)");
        }
        return context.fields;
    }

  private:
    csv_parser parser_{};
};

// Splits a blank-separated line: fields are the runs of other characters.
template <class OnField>
int split_blanks(std::string_view line, OnField& on_field) {
    int fields = 0;
    std::size_t i = 0;
    // Runs of blanks count as one separator and those at either end add nothing: "  1.5 \t 2 "
    // gives "1.5" as field 0 and "2" as field 1. There are no empty fields, and quotes have no
    // meaning here.
    while (true) {
        while (i < line.size() && (is_blank(line[i]) || line[i] == '\r')) ++i;
        if (i == line.size()) return fields;
        const std::size_t start = i;
        while (i < line.size() && !is_blank(line[i]) && line[i] != '\r') ++i;
        on_field(line.substr(start, i - start), fields++);
    }
}

std::string line_where(const std::string& source, int line) {
    return source + ":" + std::to_string(line);
}

}  // namespace

NumberText read_number(std::string_view field, double& value) {
    std::string_view t = trimmed(field);
    // from_chars accepts a leading minus but no plus, so one plus is removed by hand. What follows
    // it may not be another sign, or "+-5" would pass as -5.
    const bool plus = !t.empty() && t.front() == '+';
    if (plus) t.remove_prefix(1);
    if (t.empty() || (plus && (t.front() == '+' || t.front() == '-'))) return NumberText::not_number;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    // Tested before the error code, so trailing text wins: "1e999x" is not a number, while "1e999"
    // is out of range. This also refuses "12abc", where from_chars stops after 12.
    if (end != t.data() + t.size()) return NumberText::not_number;
    if (ec == std::errc::result_out_of_range) return NumberText::out_of_range;
    if (ec != std::errc()) return NumberText::not_number;
    // from_chars reads "inf" and "nan" as numbers; data must be finite.
    return std::isfinite(value) ? NumberText::number : NumberText::not_finite;
}

std::vector<std::string> split_fields(std::string_view line, Delimiter delimiter,
                                      const std::string& where) {
    std::vector<std::string> fields;
    // Trims after libcsv has removed the quotes, so blanks just inside the quotes go as well: " a
    // " in quotes becomes a. The copy is needed because the view does not outlive the callback.
    auto keep = [&fields](std::string_view f, int) { fields.emplace_back(trimmed(f)); };
    if (delimiter == Delimiter::blanks) {
        split_blanks(line, keep);
    } else {
        LineSplitter splitter(delimiter);
        splitter.split(line, keep, where);
    }
    return fields;
}

std::string read_input(const std::string& path) {
    if (path == "-") {
        std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
        if (std::cin.bad()) throw InputError("cannot read standard input");
        return text;
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw InputError("cannot read " + path + ": it is a directory");
    const bool regular = std::filesystem::is_regular_file(path, ec);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw InputError("cannot open " + path + ": " + std::strerror(errno));
    // The size is known for a regular file only; pipes and devices are read below until they end.
    if (regular) {  // read in one piece
        std::string text(static_cast<std::size_t>(std::filesystem::file_size(path, ec)), '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        if (ec || in.gcount() != static_cast<std::streamsize>(text.size()))
            throw InputError("cannot read " + path + ": " + (ec ? ec.message() : std::string("it changed while read")));
        return text;
    }
    std::ostringstream text;  // a pipe or a device: as far as it goes
    text << in.rdbuf();
    if (in.bad()) throw InputError("cannot read " + path + ": " + std::strerror(errno));
    return std::move(text).str();
}

Table::Table(std::string text, std::string source) : text_(std::move(text)), source_(std::move(source)) {
    // Skips a UTF-8 byte order mark, which would otherwise become part of the first column's name
    // and make lookups of that name fail.
    std::size_t pos = text_.compare(0, kByteOrderMark.size(), kByteOrderMark) == 0 ? kByteOrderMark.size() : 0;
    int line_number = 0;
    while (pos < text_.size()) {
        const std::string_view line = next_line(text_, pos);
        ++line_number;
        if (is_comment_or_blank(line)) continue;
        delimiter_ = detect_delimiter(line);
        columns_ = split_fields(line, delimiter_, line_where(source_, line_number));
        body_ = pos;
        body_line_ = line_number + 1;
        return;
    }
    throw InputError(source_ + ": no header row of column names (and no data)");
}

// Finds the first match when the header repeats a name; numeric_columns looks for repeats itself.
int Table::column_index(const std::string& name) const {
    const auto it = std::find(columns_.begin(), columns_.end(), name);
    return it == columns_.end() ? -1 : static_cast<int>(it - columns_.begin());
}

std::string Table::no_column_message(const std::string& name, const std::string& purpose) const {
    std::string list;
    for (const std::string& n : columns_) list += (list.empty() ? "" : ", ") + ("\"" + n + "\"");
    return source_ + ": no column \"" + name + "\"" + purpose + "; the columns are " + list;
}

// `error` is a reference to a string that on_field may fill while the row is being split, so it
// must be tested after the split. A bad field is therefore reported ahead of a wrong field count
// in the same row. Since the count is checked last, on_field can be called with a column index
// beyond the header's and must cope with it.
template <class OnField>
void Table::for_each_data_row(OnField& on_field, const std::string& error,
                              std::vector<int>* lines) const {
    std::unique_ptr<LineSplitter> splitter;
    if (delimiter_ != Delimiter::blanks) splitter = std::make_unique<LineSplitter>(delimiter_);
    // One less than the first body line, because the loop increments before it uses the number.
    int line_number = body_line_ - 1;
    std::size_t pos = body_;
    while (pos < text_.size()) {
        const std::string_view line = next_line(text_, pos);
        ++line_number;
        if (is_comment_or_blank(line)) continue;
        auto field_at_line = [&](std::string_view field, int c) { on_field(field, c, line_number); };
        const int fields = splitter ? splitter->split(line, field_at_line, line_where(source_, line_number))
                                    : split_blanks(line, field_at_line);
        if (!error.empty()) throw InputError(error);
        if (lines != nullptr) lines->push_back(line_number);
        if (fields != static_cast<int>(columns_.size()))
            throw InputError(line_where(source_, line_number) + ": " + std::to_string(fields) +
                             (fields == 1 ? " field" : " fields") + " where the header names " +
                             std::to_string(columns_.size()) + " columns");
    }
}

std::vector<std::vector<double>> Table::numeric_columns(const std::vector<std::string>& names,
                                                        std::vector<int>* lines) const {
    // slot_of[c]: where column c goes, or -1 when it is not wanted.
    std::vector<int> slot_of(columns_.size(), -1);
    std::vector<int> column_of(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        const int c = column_index(names[k]);
        if (c < 0) throw InputError(no_column_message(names[k], ""));
        // Only requested names are checked, so a repeated name among the unused columns does no
        // harm.
        if (std::count(columns_.begin(), columns_.end(), names[k]) > 1)
            throw InputError(source_ + ": the header names column \"" + names[k] + "\" more than once");
        column_of[k] = c;
    }
    std::vector<std::vector<double>> values(names.size());
    if (lines != nullptr) lines->clear();
    std::string error;  // the first bad field of the current line (thrown after it)
    auto on_field = [&](std::string_view field, int c, int line_number) {
        // Passes over surplus fields of a row that is too long, columns nobody asked for, and
        // everything after the first bad field, so that the message names the leftmost one.
        if (c >= static_cast<int>(slot_of.size()) || slot_of[c] < 0 || !error.empty()) return;
        double v = 0.0;
        const NumberText kind = read_number(field, v);
        if (kind == NumberText::number) {
            values[slot_of[c]].push_back(v);
            return;
        }
        const std::string text = "\"" + shown(trimmed(field)) + "\"";
        error = line_where(source_, line_number) + ": column \"" + columns_[c] + "\": ";
        switch (kind) {
            case NumberText::not_finite: error += text + " is not a finite number"; break;
            case NumberText::out_of_range: error += text + " is out of the range of numbers"; break;
            default:
                error += trimmed(field).empty() ? "an empty field where a number belongs"
                                                : text + " is not a number";
        }
    };
    // For names t, y, t over columns t, y, column_of is 0, 1, 0 and slot_of becomes 0, 1. The rows
    // then fill values[0] and values[1], and the last loop copies values[0] into values[2].
    for (std::size_t k = 0; k < names.size(); ++k) {
        // A column asked for twice is read once and copied at the end.
        if (slot_of[column_of[k]] < 0) slot_of[column_of[k]] = static_cast<int>(k);
    }
    for_each_data_row(on_field, error, lines);
    for (std::size_t k = 0; k < names.size(); ++k)
        if (slot_of[column_of[k]] != static_cast<int>(k)) values[k] = values[slot_of[column_of[k]]];
    return values;
}

std::vector<std::string> Table::text_column(const std::string& name, const std::string& purpose) const {
    const int column = column_index(name);
    if (column < 0) throw InputError(no_column_message(name, purpose));
    std::vector<std::string> values;
    // Stays empty, so for_each_data_row can stop only for a malformed quote or a wrong field
    // count. An empty field is kept as an empty string, which keeps the result aligned with the
    // data rows.
    const std::string no_error;  // every text is a valid key
    auto on_field = [&](std::string_view field, int c, int) {
        if (c == column) values.emplace_back(trimmed(field));
    };
    for_each_data_row(on_field, no_error, nullptr);
    return values;
}

}  // namespace kalvent::fitcmd
