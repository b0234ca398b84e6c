// Messages of the output statement outcomes.
#include "reports/write_status.hpp"

namespace kalvent {

// Gives each outcome the fixed text that write_diagnostic puts after its prefix; the texts are
// string literals, so they stay valid and the caller must not free them.
const char* write_status_message(WriteStatus status) {
    switch (status) {
        case WriteStatus::ok:
            return "";
        case WriteStatus::illegalUnit:
            return "illegal unit number";
        case WriteStatus::notConnected:
            return "unit not connected";
        case WriteStatus::unformatted:
            return "formatted io not allowed";
        case WriteStatus::errorInFormat:
            return "error in format";
        case WriteStatus::cantWrite:
            return "can't write file";
        case WriteStatus::offEndOfRecord:
            return "off end of record";
        case WriteStatus::tooComplicated:
            return "format too complicated:";
        case WriteStatus::wrongValue:
            return "value does not match its field";
    }
    // Reached only by a value that is none of the enumerators, since each of them returns above.
    return "";
}

}  // namespace kalvent
