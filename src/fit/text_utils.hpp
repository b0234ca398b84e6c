// Small text helpers shared by the interface and the programs above it.
#pragma once

#include <string>
#include <string_view>

namespace kalvent {

// The characters trimmed by default: blanks, tabs, carriage returns and line breaks.
inline constexpr std::string_view kWhiteSpace = " \t\r\n";

// `text` without the characters of `around` before and after it.
inline std::string_view trimmed_view(std::string_view text, std::string_view around = kWhiteSpace) {
    const auto first = text.find_first_not_of(around);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(around);
    return text.substr(first, last - first + 1);
}

inline std::string trimmed(std::string_view text, std::string_view around = kWhiteSpace) {
    return std::string(trimmed_view(text, around));
}

// The text on one line: every run of blanks and line breaks becomes one blank, none at the
// ends.
inline std::string one_line(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    bool blank = false;
    for (const char c : text) {
        const bool is_blank = c == ' ' || c == '\n' || c == '\t' || c == '\r';
        if (is_blank) {
            blank = !line.empty();
            continue;
        }
        if (blank) line += ' ';
        blank = false;
        line += c;
    }
    return line;
}

// `v` with 17 significant digits, which read back as the same double ("nan", "inf" as
// printf writes them).
std::string r17(double v);

}  // namespace kalvent
