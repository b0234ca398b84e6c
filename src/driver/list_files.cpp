// Program layer of the free-format files: failures become a diagnostic and a failure exit.
#include "driver/list_files.hpp"

#include <cstdio>
#include <cstdlib>

namespace kalvent {

void stop_with_diagnostic(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::exit(EXIT_FAILURE);
}

void open_input_or_stop(ListReader& reader, const char* path) {
    const ListStatus status = reader.open(path);
    if (status != ListStatus::ok) stop_with_diagnostic(reader.diagnostic(status));
}

void read_or_stop(ListReader& reader, std::initializer_list<ListItem> items) {
    const ListStatus status = reader.read(items);
    if (status != ListStatus::ok) stop_with_diagnostic(reader.diagnostic(status));
}

void open_output_or_stop(ListWriter& writer, const char* path) {
    const ListStatus status = writer.open(path);
    if (status != ListStatus::ok) stop_with_diagnostic(writer.diagnostic(status));
}

void write_line_or_stop(ListWriter& writer, double first, std::string_view text, double second) {
    const ListStatus status = writer.write_line(first, text, second);
    if (status != ListStatus::ok) stop_with_diagnostic(writer.diagnostic(status));
}

void close_output_or_stop(ListWriter& writer) {
    const ListStatus status = writer.close();
    if (status != ListStatus::ok) stop_with_diagnostic(writer.diagnostic(status));
}

}  // namespace kalvent
