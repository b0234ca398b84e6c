// The unit table.
#include "reports/units.hpp"

#include <array>
#include <cerrno>

namespace kalvent {

namespace {

// Keeps the numbered streams, each in a slot with its own mutex. The functions that are given a
// unit number check it, find the slot, take its lock and only then touch the Unit, partly through
// helpers that expect the lock to be held. lease_unit_for_output hands its lock on to the caller,
// so the stream stays reserved until the lease is released. The table itself is built by the first
// call that reaches a slot.
struct Unit {
    std::FILE* stream = nullptr;
    std::string name;
    bool owned = false;
    bool formatted = true;
    bool isFile = false;  // name is a file name, not a description of a standard stream
};

// A unit and the lock that guards it.
struct UnitSlot {
    std::mutex lock;
    Unit unit;
};

// The members left out keep their defaults, so owned is false and release does not close a
// standard stream.
Unit start_up_unit(int unit) {
    switch (unit) {
        case kStandardErrorUnit:
            return {stderr, "standard error"};
        case kStandardInputUnit:
            return {stdin, "standard input"};
        case kStandardOutputUnit:
            return {stdout, "standard output"};
        default:
            return {};
    }
}

struct UnitTable {
    UnitTable() {
        for (int u = 0; u <= kMaxUnit; ++u) slots[static_cast<std::size_t>(u)].unit = start_up_unit(u);
    }
    std::array<UnitSlot, kMaxUnit + 1> slots;
};

// Built on first use (the initialisation of a local static is thread-safe).
UnitTable& table() {
    static UnitTable units;
    return units;
}

bool valid(int unit) {
    return unit >= 0 && unit <= kMaxUnit;
}

// Does no range check; callers test valid() first or loop within 0 to kMaxUnit.
UnitSlot& slot(int unit) {
    return table().slots[static_cast<std::size_t>(unit)];
}

// The functions below take a unit whose lock the caller holds.

void release(Unit& u) {
    if (u.owned && u.stream != nullptr) std::fclose(u.stream);
    u = Unit{};
}

void attach_locked(Unit& u, std::FILE* stream, std::string_view name, bool owned,
                   bool formatted) {
    // Has to come before the assignment, which would otherwise lose the only pointer to an owned
    // stream.
    release(u);
    u = {stream, std::string(name), owned, formatted, true};
}

WriteResult connect_locked(Unit& u, const char* path) {
    std::FILE* f = std::fopen(path, "w");
    // The old connection has not been touched yet, so a failed open leaves the unit as it was.
    if (f == nullptr) return {WriteStatus::notConnected, errno};
    attach_locked(u, f, path, true, true);
    return {};
}

}  // namespace

WriteStatus attach_unit(int unit, std::FILE* stream, std::string_view name, bool owned,
                        bool formatted) {
    if (!valid(unit)) return WriteStatus::illegalUnit;
    UnitSlot& s = slot(unit);
    const std::lock_guard<std::mutex> hold(s.lock);
    attach_locked(s.unit, stream, name, owned, formatted);
    return WriteStatus::ok;
}

WriteResult connect_unit(int unit, const char* path) {
    if (!valid(unit)) return {WriteStatus::illegalUnit};
    UnitSlot& s = slot(unit);
    const std::lock_guard<std::mutex> hold(s.lock);
    return connect_locked(s.unit, path);
}

WriteResult close_unit(int unit) {
    if (!valid(unit)) return {WriteStatus::illegalUnit};
    UnitSlot& s = slot(unit);
    const std::lock_guard<std::mutex> hold(s.lock);
    Unit& u = s.unit;
    WriteResult result;
    if (u.stream != nullptr) {
        // ferror reports an earlier failure without setting errno; clearing it first keeps an
        // unrelated old code out of the result.
        errno = 0;
        if (std::fflush(u.stream) != 0 || std::ferror(u.stream))
            result = {WriteStatus::cantWrite, errno};
        if (u.owned) {
            errno = 0;
            // The close is attempted even after a failed flush, so the stream is not leaked, and
            // result.ok() lets the first error stand.
            if (std::fclose(u.stream) != 0 && result.ok()) result = {WriteStatus::cantWrite, errno};
        }
    }
    u = Unit{};
    return result;
}

void reset_units() {
    // Units are locked one at a time: the loop waits for a statement in progress on each, and the
    // table as a whole does not change in one step.
    for (int unit = 0; unit <= kMaxUnit; ++unit) {
        UnitSlot& s = slot(unit);
        const std::lock_guard<std::mutex> hold(s.lock);
        // A stream the table does not own is flushed but stays open, since release closes owned
        // streams only.
        if (!s.unit.owned && s.unit.stream != nullptr) std::fflush(s.unit.stream);
        release(s.unit);
        s.unit = start_up_unit(unit);
    }
}

WriteResult lease_unit_for_output(int unit, UnitLease& lease) {
    // A lease used before may still hold a lock, perhaps that of the same unit, and a std::mutex
    // must not be locked twice by one thread.
    lease.release();
    lease.stream_ = nullptr;
    if (!valid(unit)) return {WriteStatus::illegalUnit};
    UnitSlot& s = slot(unit);
    // A unique_lock can be moved into the lease at the end; on the early returns its destructor
    // unlocks the unit.
    std::unique_lock<std::mutex> hold(s.lock);
    Unit& u = s.unit;
    if (u.stream == nullptr) {
        const std::string name = "lunit." + std::to_string(unit);
        if (WriteResult r = connect_locked(u, name.c_str()); !r.ok()) return r;
    }
    if (!u.formatted) return {WriteStatus::unformatted};
    lease.stream_ = u.stream;
    lease.lock_ = std::move(hold);
    return {};
}

std::string unit_description(int unit) {
    std::string text = "unit " + std::to_string(unit);
    // A number outside the table still gets a text, for example "unit 120", without a slot being
    // looked up.
    if (!valid(unit)) return text;
    UnitSlot& s = slot(unit);
    const std::lock_guard<std::mutex> hold(s.lock);
    const Unit& u = s.unit;
    if (u.stream == nullptr) return text + " (not connected)";
    if (!u.isFile) return text + " (" + u.name + ")";
    return text + " named " + u.name;
}

}  // namespace kalvent
