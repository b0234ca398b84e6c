// Output statements on units and into character variables.
#include "reports/write.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "reports/format.hpp"
#include "reports/record.hpp"
#include "reports/statement.hpp"
#include "reports/units.hpp"

namespace kalvent {

namespace {

// The record buffer of the statement in progress, kept so that later statements reuse
// the capacity an earlier one needed.
RecordBuffer& shared_record() {
    static RecordBuffer record;
    return record;
}

class UnitSink final : public RecordSink {
  public:
    explicit UnitSink(std::FILE* stream) : stream_(stream) {}
    WriteStatus take(const RecordBuffer& record, bool last) override {
        const std::string_view text = record.view();
        errno = 0;
        // An empty record writes only its line feed: a buffer that never held a character
        // has no storage, and fwrite must not be handed its null pointer.
        if ((!text.empty() && std::fwrite(text.data(), 1, text.size(), stream_) != text.size()) ||
            std::fputc('\n', stream_) == EOF || (last && std::fflush(stream_) != 0) ||
            std::ferror(stream_)) {
            sysError = errno != 0 ? errno : EIO;
            std::clearerr(stream_);
            return WriteStatus::cantWrite;
        }
        return WriteStatus::ok;
    }
    int sysError = 0;

  private:
    std::FILE* stream_;
};

// The variable is one record: a second record is off its end.
class InternalSink final : public RecordSink {
  public:
    explicit InternalSink(std::span<char> variable) : variable_(variable) {}
    WriteStatus take(const RecordBuffer& record, bool last) override {
        if (!last) return WriteStatus::offEndOfRecord;
        const std::string_view text = record.view();
        std::copy(text.begin(), text.end(), variable_.begin());
        std::fill(variable_.begin() + static_cast<std::ptrdiff_t>(text.size()), variable_.end(),
                  ' ');
        return WriteStatus::ok;
    }

  private:
    std::span<char> variable_;
};

}  // namespace

WriteResult try_write(int unit, std::string_view format, std::span<const ReportValue> values) {
    std::FILE* stream = nullptr;
    if (WriteResult r = unit_for_output(unit, stream); !r.ok()) return r;
    Format parsed;
    if (WriteStatus s = parsed.parse(format); s != WriteStatus::ok) return {s};
    UnitSink sink(stream);
    RecordBuffer& record = shared_record();
    record.set_limit(RecordBuffer::kNoLimit);
    const WriteStatus s = run_statement(parsed, values, record, sink);
    return {s, s == WriteStatus::cantWrite ? sink.sysError : 0};
}

WriteResult try_write_internal(std::span<char> variable, std::string_view format,
                               std::span<const ReportValue> values) {
    Format parsed;
    if (WriteStatus s = parsed.parse(format); s != WriteStatus::ok) return {s};
    if (variable.empty()) return {WriteStatus::offEndOfRecord};
    InternalSink sink(variable);
    RecordBuffer& record = shared_record();
    // The text must be shorter than the variable.
    record.set_limit(variable.size() - 1);
    const WriteStatus s = run_statement(parsed, values, record, sink);
    record.set_limit(RecordBuffer::kNoLimit);
    return {s};
}

void write(int unit, std::string_view format, std::span<const ReportValue> values) {
    if (WriteResult r = try_write(unit, format, values); !r.ok())
        stop_on_output_failure(r, unit, format);
}

void write_internal(std::span<char> variable, std::string_view format,
                    std::span<const ReportValue> values) {
    if (WriteResult r = try_write_internal(variable, format, values); !r.ok())
        stop_on_output_failure(r, kInternalUnit, format);
}

std::string write_diagnostic(const WriteResult& result, int unit, std::string_view format) {
    std::string text = "write: ";
    text += write_status_message(result.status);
    if (result.status == WriteStatus::tooComplicated) {
        text += '\n';
        text += format;
    }
    text += "\napparent state: ";
    text += unit == kInternalUnit ? std::string("internal io") : unit_description(unit);
    if (result.status != WriteStatus::tooComplicated) {
        text += "\nlast format: ";
        text += format;
    }
    if (result.sysError != 0) {
        text += "\nsystem error: ";
        text += std::strerror(result.sysError);
    }
    text += '\n';
    return text;
}

void stop_on_output_failure(const WriteResult& result, int unit, std::string_view format) {
    // Straight to the descriptor: the stream of unit 0 may be the one that failed.
    const std::string text = write_diagnostic(result, unit, format);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    std::exit(EXIT_FAILURE);
}

}  // namespace kalvent
