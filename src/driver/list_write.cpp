// Free-format writing: item texts, the record-length rule, checked output.
#include "driver/list_write.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace kalvent {

namespace {

// Significant digits of a real item ("%.9G").
constexpr int kRealDigits = 9;

}  // namespace

std::size_t list_real_text(double x, char* out) {
    char* p = out;
    *p++ = ' ';
    *p++ = (x < 0) ? '-' : ' ';
    if (x == 0) {
        *p++ = '0';
        *p++ = '.';
        *p = '\0';
        return static_cast<std::size_t>(p - out);
    }
    // std::to_chars with the general format and a precision is the "%.9G" conversion of
    // the C locale, correctly rounded, whatever locale the program has set.
    char* const body = p;
    p = std::to_chars(p, out + kListRealTextSize - 2, std::fabs(x), std::chars_format::general,
                      kRealDigits)
            .ptr;
    for (char* q = body; q != p; ++q)
        *q = static_cast<char>(std::toupper(static_cast<unsigned char>(*q)));
    const std::size_t n = static_cast<std::size_t>(p - body);
    if (body[0] != 'I' && body[0] != 'N') {
        char* e = static_cast<char*>(std::memchr(body, 'E', n));
        const bool hasPoint = std::memchr(body, '.', n) != nullptr;
        if (!hasPoint) {
            if (e == nullptr) {
                *p++ = '.';
            } else {
                std::memmove(e + 1, e, static_cast<std::size_t>(p - e));
                *e = '.';
                ++p;
            }
        }
    }
    *p = '\0';
    return static_cast<std::size_t>(p - out);
}

ListWriter::~ListWriter() {
    if (owned_ && file_ != nullptr) std::fclose(file_);
}

ListStatus ListWriter::open(const char* path) {
    name_ = path;
    // "w": created when missing, emptied when it exists, so the file ends up holding
    // exactly the lines of this run, none at all when the run writes none.
    std::FILE* f = std::fopen(path, "w");
    if (f == nullptr) {
        sysError_ = errno;
        return ListStatus::openFailure;
    }
    if (owned_ && file_ != nullptr) std::fclose(file_);
    file_ = f;
    owned_ = true;
    return ListStatus::ok;
}

bool ListWriter::put(const char* text, std::size_t n) {
    if (file_ == nullptr) {
        sysError_ = EBADF;
        return false;
    }
    errno = 0;
    if (std::fwrite(text, 1, n, file_) != n || std::ferror(file_)) {
        sysError_ = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

ListStatus ListWriter::write(std::span<const ListValue> items) {
    std::size_t length = 0;  // of the current record
    char real[kListRealTextSize];
    for (const ListValue& item : items) {
        std::string_view text;
        if (item.isText()) {
            text = item.text();
        } else {
            text = std::string_view(real, list_real_text(item.real(), real));
        }
        const bool startsRecord = item.isText() && length == 0;
        const std::size_t itemLength = text.size() + (startsRecord ? 1 : 0);
        if (length > 0 && length + itemLength >= kListRecordLength) {
            if (!put("\n", 1)) return ListStatus::writeFailure;
            length = 0;
        }
        if (item.isText() && length == 0) {
            if (!put(" ", 1)) return ListStatus::writeFailure;
            ++length;
        }
        if (!put(text.data(), text.size())) return ListStatus::writeFailure;
        length += text.size();
    }
    if (!put("\n", 1)) return ListStatus::writeFailure;
    return ListStatus::ok;
}

ListStatus ListWriter::close() {
    if (file_ == nullptr) return ListStatus::ok;
    std::FILE* f = file_;
    file_ = nullptr;
    errno = 0;
    bool good = std::fflush(f) == 0 && !std::ferror(f);
    int error = errno;
    if (owned_) {
        errno = 0;
        if (std::fclose(f) != 0 && good) {
            good = false;
            error = errno;
        }
    }
    owned_ = false;
    if (good) return ListStatus::ok;
    sysError_ = error != 0 ? error : EIO;
    return ListStatus::writeFailure;
}

std::string ListWriter::diagnostic(ListStatus status) const {
    return list_diagnostic(status, sysError_, kOutputUnit, name_);
}

}  // namespace kalvent
