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

namespace {

// Ends the process with the diagnostic of `file` (a reader or a writer) unless status is ok.
template <class File>
void stop_unless_ok(const File& file, ListStatus status) {
    if (status != ListStatus::ok) stop_with_diagnostic(file.diagnostic(status));
}

}  // namespace

void open_input_or_stop(ListReader& reader, const char* path) {
    stop_unless_ok(reader, reader.open(path));
}

void read_or_stop(ListReader& reader, std::initializer_list<ListItem> items) {
    stop_unless_ok(reader, reader.read(items));
}

void open_output_or_stop(ListWriter& writer, const char* path) {
    stop_unless_ok(writer, writer.open(path));
}

void write_line_or_stop(ListWriter& writer, double first, std::string_view text, double second) {
    stop_unless_ok(writer, writer.write_line(first, text, second));
}

void close_output_or_stop(ListWriter& writer) {
    stop_unless_ok(writer, writer.close());
}

}  // namespace kalvent
