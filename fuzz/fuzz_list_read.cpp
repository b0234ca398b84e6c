// Fuzz target: arbitrary bytes as the window program's "input", read from memory the way
// the program reads its file: NPTS and NHALF, then one statement of x and y per point.
// Every input must end in success or in one of the reader's errors with its diagnostic;
// a real that is read is never infinite or not-a-number.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/list_read.hpp"
#include "driver/window.hpp"  // kSeriesCapacity

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_failure(const kalvent::ListReader& reader, kalvent::ListStatus status) {
    check(status != kalvent::ListStatus::openFailure &&
          status != kalvent::ListStatus::readFailure &&
          status != kalvent::ListStatus::writeFailure);
    check(!reader.diagnostic(status).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kalvent::ListReader reader(text);
    int npts = 0, nhalf = 0;
    kalvent::ListStatus status = reader.read({npts, nhalf});
    if (status != kalvent::ListStatus::ok) {
        check_failure(reader, status);
        return 0;
    }
    const int points = std::clamp(npts, 0, kalvent::kSeriesCapacity);
    for (int i = 0; i < points; ++i) {
        double x = 0.0, y = 0.0;
        status = reader.read({x, y});
        if (status != kalvent::ListStatus::ok) {
            check_failure(reader, status);
            return 0;
        }
        check(std::isfinite(x) && std::isfinite(y));
    }
    return 0;
}
