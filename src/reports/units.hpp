// The unit table: numbered output streams 0 to 99.
//
// From the start of the process unit 0 is standard error, unit 5 standard input and unit 6
// standard output. Every other unit is unconnected until a program connects or attaches it,
// or until an output statement first names it: it is then connected, for writing, to the
// file "lunit.N" in the working directory (N the unit number without leading zeros),
// created or emptied.
//
// The table is the one piece of state the report layer shares between threads. Each unit
// has a lock of its own: every function here takes it while it reads or changes the unit,
// and an output statement holds it from the lookup of the stream to the last record
// (UnitLease), so that statements on one unit never interleave and a unit is never closed
// under a statement in progress. Statements on distinct units run side by side.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "reports/write_status.hpp"

namespace kalvent {

inline constexpr int kMaxUnit = 99;
inline constexpr int kStandardErrorUnit = 0;
inline constexpr int kStandardInputUnit = 5;
inline constexpr int kStandardOutputUnit = 6;

// Attaches an open stream to `unit` in place of its connection (a file the table owned is
// closed first). With owned, the table closes the stream in close_unit and reset_units;
// otherwise the caller keeps it open at least until the unit is closed or reset. A stream
// attached with formatted = false is an unformatted connection, which output statements
// refuse ("formatted io not allowed"). illegalUnit outside 0 to 99.
WriteStatus attach_unit(int unit, std::FILE* stream, std::string_view name, bool owned = false,
                        bool formatted = true);

// Connects `unit` to the file `path`, opened for writing (created, or emptied when it
// exists). notConnected, with the system's error, when it cannot be opened.
WriteResult connect_unit(int unit, const char* path);

// Flushes the unit's stream and closes it when the table owns it; the unit becomes
// unconnected (0, 5 and 6 too). cantWrite, with the system's error, when the flush or the
// close fails.
WriteResult close_unit(int unit);

// Closes every stream the table owns (unchecked) and restores the start-up table.
void reset_units();

// A unit held for one output statement: its lock and its stream. Releasing the lease (or
// destroying it) lets other statements and the table functions at the unit again.
class UnitLease {
  public:
    std::FILE* stream() const { return stream_; }
    void release() {
        if (lock_.owns_lock()) lock_.unlock();
    }

  private:
    friend WriteResult lease_unit_for_output(int unit, UnitLease& lease);
    std::unique_lock<std::mutex> lock_;
    std::FILE* stream_ = nullptr;
};

// Takes the lock of `unit` into `lease` and gives the unit's stream for an output statement,
// connecting an unconnected unit to its "lunit.N" file: illegalUnit, notConnected (with the
// system's error) or unformatted, and then the lease holds no lock.
WriteResult lease_unit_for_output(int unit, UnitLease& lease);

// "unit 11 named lunit.11", "unit 6 (standard output)", "unit 12 (not connected)".
std::string unit_description(int unit);

}  // namespace kalvent
