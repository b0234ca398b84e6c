// Fuzz target: arbitrary format texts with a few values. The input is
//   byte 0             the number of values (mod 8)
//   per value          a kind byte (mod 3: integer, real, character) and 8 payload bytes
//                      (a character value: its length mod 8, then up to 7 characters)
//   the rest           the format text
// Each statement runs twice, into a character variable and onto a unit attached to a
// stream in memory; nothing reaches the terminal. A statement whose walk could write
// more than kMaxWork characters (a legitimate format may ask for gigabytes, for example
// "(2000000000(1X),'A')") is only parsed. Invariants: the unit's text and the variable
// agree whenever the internal write succeeds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "reports/format.hpp"
#include "reports/units.hpp"
#include "reports/write.hpp"

namespace {

constexpr int kMaxValues = 8;
constexpr std::size_t kPayload = 8;
constexpr std::size_t kVariableLength = 256;
constexpr long long kMaxWork = 2000000;
constexpr int kUnit = 42;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

long long saturating_product(long long a, long long b) {
    if (a != 0 && b > kMaxWork * 4 / a) return kMaxWork * 4;
    return a * b;
}

// A bound on the characters and steps of one pass through the format.
long long pass_work(const kalvent::Format& format) {
    long long multiplier[kalvent::Format::kMaxElements + 1];
    int depth = 0;
    multiplier[0] = 1;
    long long work = 0;
    for (const kalvent::FormatElement& e : format.elements()) {
        long long cost = 1;
        switch (e.op) {
            case kalvent::FormatOp::groupOpen:
                multiplier[depth + 1] = saturating_product(multiplier[depth], e.repeat);
                ++depth;
                break;
            case kalvent::FormatOp::groupClose:
                --depth;
                break;
            case kalvent::FormatOp::literal:
                cost += static_cast<long long>(e.text.size());
                break;
            case kalvent::FormatOp::move:
                cost += e.count;
                break;
            case kalvent::FormatOp::integer:
            case kalvent::FormatOp::character:
            case kalvent::FormatOp::real:
                cost = saturating_product(e.repeat, static_cast<long long>(e.width) + 1);
                break;
            default:
                break;
        }
        work += saturating_product(multiplier[depth], cost);
        if (work > kMaxWork) return kMaxWork + 1;
    }
    return work;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::size_t p = 1;
    const int wanted = data[0] % kMaxValues;
    kalvent::ReportValue values[kMaxValues] = {0, 0, 0, 0, 0, 0, 0, 0};
    char texts[kMaxValues][kPayload];
    int n = 0;
    for (; n < wanted && p + 1 + kPayload <= size; ++n) {
        const int kind = data[p] % 3;
        const std::uint8_t* payload = data + p + 1;
        p += 1 + kPayload;
        if (kind == 0) {
            std::int32_t v;
            std::memcpy(&v, payload, sizeof v);
            values[n] = static_cast<int>(v);
        } else if (kind == 1) {
            double v;
            std::memcpy(&v, payload, sizeof v);
            values[n] = v;
        } else {
            std::memcpy(texts[n], payload, kPayload);
            values[n] = std::string_view(texts[n] + 1, payload[0] % kPayload);  // length, then text
        }
    }
    const std::string_view format(reinterpret_cast<const char*>(data + p), size - p);
    const std::span<const kalvent::ReportValue> list(values, static_cast<std::size_t>(n));

    kalvent::Format parsed;
    const kalvent::WriteStatus status = parsed.parse(format);
    if (status != kalvent::WriteStatus::ok) {
        check(status == kalvent::WriteStatus::errorInFormat ||
              status == kalvent::WriteStatus::tooComplicated);
        return 0;
    }
    if (saturating_product(pass_work(parsed), n + 1) > kMaxWork) return 0;

    char variable[kVariableLength];
    const kalvent::WriteResult internal = kalvent::try_write_internal(variable, format, list);

    char* buffer = nullptr;
    std::size_t length = 0;
    std::FILE* memory = open_memstream(&buffer, &length);
    check(memory != nullptr);
    kalvent::attach_unit(kUnit, memory, "memory");
    const kalvent::WriteResult unit = kalvent::try_write(kUnit, format, list);
    kalvent::close_unit(kUnit);
    std::fclose(memory);

    check(unit.status == internal.status ||
          internal.status == kalvent::WriteStatus::offEndOfRecord);
    if (internal.ok()) {
        // One record (literals may hold line feeds of their own), shorter than the
        // variable, which is blank-filled after it.
        check(length >= 1 && length <= kVariableLength && buffer[length - 1] == '\n');
        check(std::memcmp(buffer, variable, length - 1) == 0);
        for (std::size_t i = length - 1; i < kVariableLength; ++i) check(variable[i] == ' ');
    }
    std::free(buffer);
    return 0;
}
