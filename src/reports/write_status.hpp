// Outcomes of an output statement and the messages that name them.
#pragma once

namespace kalvent {

enum class WriteStatus {
    ok,
    illegalUnit,     // unit number outside 0 to 99
    notConnected,    // the unit's file cannot be opened
    unformatted,     // the unit is connected for unformatted transfer
    errorInFormat,   // the format text cannot be parsed, or values are left that no
                     // data descriptor after the reversion point could take
    cantWrite,       // the unit's stream refused a character
    offEndOfRecord,  // an internal write reached the end of its variable
    tooComplicated,  // the format text has more than 300 elements
    wrongValue,      // a value of the wrong kind for its data descriptor
};

// A status with the system's error number when a stream or a file failed (0 otherwise).
struct WriteResult {
    WriteStatus status = WriteStatus::ok;
    int sysError = 0;
    bool ok() const { return status == WriteStatus::ok; }
};

// The message of a status: "illegal unit number", "unit not connected", "formatted io not
// allowed", "error in format", "can't write file", "off end of record", "format too
// complicated:" (the format text follows it in a diagnostic), "value does not match its
// field"; "" for ok.
const char* write_status_message(WriteStatus status);

}  // namespace kalvent
