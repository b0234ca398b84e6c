// Program layer of the free-format files: each call does what its name says or, when that
// fails, writes the diagnostic of the reader or writer to standard error and ends the
// process with a failure status (EXIT_FAILURE). The window program reads and writes its
// files only through these calls; the reader and writer themselves never end the process.
#pragma once

#include <initializer_list>
#include <string_view>

#include "driver/list_read.hpp"
#include "driver/list_write.hpp"

namespace kalvent {

// Writes text to standard error as it is and ends the process with EXIT_FAILURE. Streams
// already written are flushed and closed as at a normal exit.
[[noreturn]] void stop_with_diagnostic(std::string_view text);

// Opens `path` read-only ("open: <system error>" when it cannot be opened).
void open_input_or_stop(ListReader& reader, const char* path);

// One read statement (the condition and the three state lines of the reader on failure).
void read_or_stop(ListReader& reader, std::initializer_list<ListItem> items);

// Opens `path` for writing, emptied ("open: <system error>" on failure).
void open_output_or_stop(ListWriter& writer, const char* path);

// One output line: a real, a string, a real ("write: <system error>" on failure).
void write_line_or_stop(ListWriter& writer, double first, std::string_view text, double second);

// Flushes and closes the output ("write: <system error>" when anything was lost).
void close_output_or_stop(ListWriter& writer);

}  // namespace kalvent
