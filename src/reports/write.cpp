// Output statements on units and into character variables.
#include "reports/write.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <type_traits>

#include "reports/destination.hpp"
#include "reports/format.hpp"
#include "reports/record.hpp"
#include "reports/statement.hpp"
#include "reports/units.hpp"

namespace kalvent {

namespace {

// The record buffer of this thread's statement in progress, kept so that later statements
// reuse the capacity an earlier one needed.
RecordBuffer& thread_record() {
    thread_local RecordBuffer record;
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

// A caller's stream. One that throws on failure (its exception mask) fails the statement
// like one that only sets its state: nothing is thrown through the engine.
class StreamSink final : public RecordSink {
  public:
    explicit StreamSink(std::ostream& stream) : stream_(stream) {}
    WriteStatus take(const RecordBuffer& record, bool last) override {
        const std::string_view text = record.view();
        try {
            if (stream_.good()) {
                if (!text.empty())
                    stream_.write(text.data(), static_cast<std::streamsize>(text.size()));
                stream_.put('\n');
                if (last) stream_.flush();
            }
            return stream_.good() ? WriteStatus::ok : WriteStatus::cantWrite;
        } catch (...) {
            return WriteStatus::cantWrite;
        }
    }

  private:
    std::ostream& stream_;
};

// The system's description of an error number; strerror itself may share its buffer
// between threads.
std::string error_text(int error) {
    char buffer[256] = {};
    // The GNU form returns the text (maybe not in buffer), the POSIX form fills buffer.
    const auto text = [&](auto result) -> const char* {
        if constexpr (std::is_same_v<decltype(result), char*>)
            return result;
        else
            return result == 0 ? buffer : "unknown error";
    };
    return text(strerror_r(error, buffer, sizeof buffer));
}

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
    RecordBuffer& record = thread_record();
    record.set_limit(RecordBuffer::kNoLimit);
    if (std::ostream* routed = ReportRouting::stream_for(unit)) {
        Format parsed;
        if (WriteStatus s = parsed.parse(format); s != WriteStatus::ok) return {s};
        StreamSink sink(*routed);
        return {run_statement(parsed, values, record, sink)};
    }
    // The unit is held from its lookup to the end of the statement.
    UnitLease lease;
    if (WriteResult r = lease_unit_for_output(unit, lease); !r.ok()) return r;
    Format parsed;
    if (WriteStatus s = parsed.parse(format); s != WriteStatus::ok) return {s};
    UnitSink sink(lease.stream());
    const WriteStatus s = run_statement(parsed, values, record, sink);
    return {s, s == WriteStatus::cantWrite ? sink.sysError : 0};
}

WriteResult try_write_internal(std::span<char> variable, std::string_view format,
                               std::span<const ReportValue> values) {
    Format parsed;
    if (WriteStatus s = parsed.parse(format); s != WriteStatus::ok) return {s};
    if (variable.empty()) return {WriteStatus::offEndOfRecord};
    InternalSink sink(variable);
    RecordBuffer& record = thread_record();
    // The text must be shorter than the variable.
    record.set_limit(variable.size() - 1);
    const WriteStatus s = run_statement(parsed, values, record, sink);
    record.set_limit(RecordBuffer::kNoLimit);
    return {s};
}

void write(int unit, std::string_view format, std::span<const ReportValue> values) {
    if (ReportRouting::skipped(unit)) return;
    if (WriteResult r = try_write(unit, format, values); !r.ok())
        ReportRouting::failed(unit, write_diagnostic(r, unit, format));
}

void write_internal(std::span<char> variable, std::string_view format,
                    std::span<const ReportValue> values) {
    if (ReportRouting::skipped(kInternalUnit)) return;
    if (WriteResult r = try_write_internal(variable, format, values); !r.ok())
        ReportRouting::failed(kInternalUnit, write_diagnostic(r, kInternalUnit, format));
}

std::string write_diagnostic(const WriteResult& result, int unit, std::string_view format) {
    std::string text = "write: ";
    text += write_status_message(result.status);
    if (result.status == WriteStatus::tooComplicated) {
        text += '\n';
        text += format;
    }
    text += "\napparent state: ";
    if (unit == kInternalUnit)
        text += "internal io";
    else if (ReportRouting::stream_for(unit) != nullptr)
        text += "unit " + std::to_string(unit) + " (report stream)";
    else
        text += unit_description(unit);
    if (result.status != WriteStatus::tooComplicated) {
        text += "\nlast format: ";
        text += format;
    }
    if (result.sysError != 0) {
        text += "\nsystem error: ";
        text += error_text(result.sysError);
    }
    text += '\n';
    return text;
}

}  // namespace kalvent
