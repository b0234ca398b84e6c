// Fuzz target: arbitrary bytes as kalvent-fit's delimited data file. Every input must end
// in a table or in an InputError with a message; the columns read are all as long as each
// other and hold finite numbers only, and the first column read as text (as --group reads
// its keys) has one entry per data row whenever the numbers could be read.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fitcmd/table.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using kalvent::fitcmd::InputError;
    try {
        const kalvent::fitcmd::Table table(std::string(reinterpret_cast<const char*>(data), size), "fuzz");
        std::vector<std::string> names;
        for (std::size_t k = 0; k < table.columns().size() && k < 3; ++k) names.push_back(table.columns()[k]);
        std::vector<int> lines;
        const std::vector<std::vector<double>> columns = table.numeric_columns(names, &lines);
        check(columns.size() == names.size());
        for (const std::vector<double>& c : columns) {
            check(c.size() == lines.size());
            for (double v : c) check(std::isfinite(v));
        }
        for (std::size_t i = 1; i < lines.size(); ++i) check(lines[i] > lines[i - 1]);
        if (!names.empty()) check(table.text_column(names[0], " for --group").size() == lines.size());
    } catch (const InputError& e) {
        check(e.what()[0] != '\0');
    }
    return 0;
}
