// The unit table.
#include "reports/units.hpp"

#include <array>
#include <cerrno>

namespace kalvent {

namespace {

struct Unit {
    std::FILE* stream = nullptr;
    std::string name;
    bool owned = false;
    bool formatted = true;
    bool isFile = false;  // name is a file name, not a description of a standard stream
};

using UnitTable = std::array<Unit, kMaxUnit + 1>;

void start_up(UnitTable& units) {
    for (Unit& u : units) u = Unit{};
    units[kStandardErrorUnit] = {stderr, "standard error"};
    units[kStandardInputUnit] = {stdin, "standard input"};
    units[kStandardOutputUnit] = {stdout, "standard output"};
}

UnitTable& table() {
    static UnitTable units = [] {
        UnitTable t;
        start_up(t);
        return t;
    }();
    return units;
}

bool valid(int unit) {
    return unit >= 0 && unit <= kMaxUnit;
}

void release(Unit& u) {
    if (u.owned && u.stream != nullptr) std::fclose(u.stream);
    u = Unit{};
}

}  // namespace

WriteStatus attach_unit(int unit, std::FILE* stream, std::string_view name, bool owned,
                        bool formatted) {
    if (!valid(unit)) return WriteStatus::illegalUnit;
    Unit& u = table()[static_cast<std::size_t>(unit)];
    release(u);
    u = {stream, std::string(name), owned, formatted, true};
    return WriteStatus::ok;
}

WriteResult connect_unit(int unit, const char* path) {
    if (!valid(unit)) return {WriteStatus::illegalUnit};
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) return {WriteStatus::notConnected, errno};
    attach_unit(unit, f, path, true);
    return {};
}

WriteResult close_unit(int unit) {
    if (!valid(unit)) return {WriteStatus::illegalUnit};
    Unit& u = table()[static_cast<std::size_t>(unit)];
    WriteResult result;
    if (u.stream != nullptr) {
        errno = 0;
        if (std::fflush(u.stream) != 0 || std::ferror(u.stream))
            result = {WriteStatus::cantWrite, errno};
        if (u.owned) {
            errno = 0;
            if (std::fclose(u.stream) != 0 && result.ok()) result = {WriteStatus::cantWrite, errno};
        }
    }
    u = Unit{};
    return result;
}

void reset_units() {
    for (Unit& u : table()) {
        if (!u.owned && u.stream != nullptr) std::fflush(u.stream);
        release(u);
    }
    start_up(table());
}

WriteResult unit_for_output(int unit, std::FILE*& stream) {
    if (!valid(unit)) return {WriteStatus::illegalUnit};
    Unit& u = table()[static_cast<std::size_t>(unit)];
    if (u.stream == nullptr) {
        const std::string name = "lunit." + std::to_string(unit);
        if (WriteResult r = connect_unit(unit, name.c_str()); !r.ok()) return r;
    }
    if (!u.formatted) return {WriteStatus::unformatted};
    stream = u.stream;
    return {};
}

std::string unit_description(int unit) {
    std::string text = "unit " + std::to_string(unit);
    if (!valid(unit)) return text;
    const Unit& u = table()[static_cast<std::size_t>(unit)];
    if (u.stream == nullptr) return text + " (not connected)";
    if (!u.isFile) return text + " (" + u.name + ")";
    return text + " named " + u.name;
}

}  // namespace kalvent
