// Free-format reading: scanning of values, repeat counts, nulls and slashes.
#include "driver/list_read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kalvent {

namespace {

constexpr int kEof = -1;

// Largest repeat count and largest integer item: the 32-bit range.
constexpr long long kMaxRepeat = INT_MAX;
constexpr long long kIntMin = INT_MIN;
constexpr long long kIntMax = INT_MAX;
// An int has at most 10 decimal digits before its point.
constexpr long long kMaxIntegerDigits = 10;
// Bound on the decimal exponent handed to strtod; beyond it every double is 0 or infinite.
constexpr long long kExponentClamp = 999999999;

bool isWhite(int c) {
    return c == ' ' || c == '\t' || c == '\n';
}
bool isDigit(int c) {
    return c >= '0' && c <= '9';
}
bool isSign(int c) {
    return c == '+' || c == '-';
}
bool isExponentLetter(int c) {
    return c == 'D' || c == 'E' || c == 'd' || c == 'e';
}

}  // namespace

std::string list_diagnostic(ListStatus status, int sysError, int unit, std::string_view name) {
    const char* first = nullptr;
    switch (status) {
        case ListStatus::ok:
            return {};
        case ListStatus::openFailure:
            return std::string("open: ") + std::strerror(sysError) + "\n";
        case ListStatus::readFailure:
            return std::string("read: ") + std::strerror(sysError) + "\n";
        case ListStatus::writeFailure:
            return std::string("write: ") + std::strerror(sysError) + "\n";
        case ListStatus::endOfFile:
            first = "list in: end of file";
            break;
        case ListStatus::invalidNumber:
            first = "invalid number: incomprehensible list input";
            break;
        case ListStatus::invalidInteger:
            first = "invalid integer: read unexpected character";
            break;
        case ListStatus::integerOutOfRange:
            first = "invalid integer: value out of range";
            break;
        case ListStatus::exponentField:
            first = "exponent field: incomprehensible list input";
            break;
        case ListStatus::badRepeatCount:
            first = "bad repetition count: incomprehensible list input";
            break;
    }
    std::string text(first);
    text += "\napparent state: unit ";
    text += std::to_string(unit);
    text += " named ";
    text += name;
    text += "\nlast format: list io\nlately reading sequential formatted external IO\n";
    return text;
}

ListReader::ListReader(std::string_view text, std::string_view name)
    : name_(name), cur_(text.data()), end_(text.data() + text.size()) {}

ListReader::~ListReader() {
    if (fd_ >= 0) ::close(fd_);
    delete[] buffer_;
}

ListStatus ListReader::open(const char* path) {
    nameStore_ = path;
    name_ = nameStore_;
    // Read-only and without O_CREAT: a missing "input" is reported, never created.
    int fd;
    do {
        fd = ::open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        sysError_ = errno;
        return ListStatus::openFailure;
    }
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
    if (buffer_ == nullptr) buffer_ = new char[kBufferSize];
    cur_ = end_ = buffer_;
    failed_ = false;
    return ListStatus::ok;
}

bool ListReader::refill() {
    if (fd_ < 0 || failed_) return false;
    ssize_t n;
    do {
        n = ::read(fd_, buffer_, kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        sysError_ = errno;
        failed_ = true;
        return false;
    }
    if (n == 0) return false;
    cur_ = buffer_;
    end_ = buffer_ + n;
    return true;
}

int ListReader::peek() {
    if (cur_ == end_ && !refill()) return kEof;
    return static_cast<unsigned char>(*cur_);
}

void ListReader::skipWhite() {
    while (isWhite(peek())) advance();
}

void ListReader::skipBlanksAndTabs() {
    for (int c = peek(); c == ' ' || c == '\t'; c = peek()) advance();
}

void ListReader::skipValueSeparator() {
    skipBlanksAndTabs();
    if (peek() == ',') advance();
}

void ListReader::skipRecord() {
    for (int c = peek(); c != kEof; c = peek()) {
        advance();
        if (c == '\n') return;
    }
}

// Scans one value at the current position into lx. With allowRepeat, digits followed by
// an asterisk are a repeat count: repeat receives it and lx is left empty. For an integer
// item a decimal point or an exponent letter is refused where it stands.
ListStatus ListReader::scanValue(Lexeme& lx, bool allowRepeat, long long& repeat,
                                 bool integerItem) {
    lx = Lexeme{};
    repeat = 0;
    bool signed_ = false;
    int c = peek();
    if (isSign(c)) {
        lx.negative = (c == '-');
        signed_ = true;
        advance();
        c = peek();
    }
    bool anyDigit = false;
    bool significant = false;  // a nonzero digit has been seen
    long long count = 0;       // value of the digits as a repeat count, saturated
    for (;; c = peek()) {
        if (isDigit(c)) {
            anyDigit = true;
            count = std::min(count * 10 + (c - '0'), kMaxRepeat + 1);
            if (c != '0') significant = true;
            if (significant) {
                if (lx.ndigits < kMaxSignificantDigits)
                    lx.digits[lx.ndigits++] = static_cast<char>(c);
                // Digits before the point move the decimal exponent, whether kept or not.
                if (!lx.hasPoint) ++lx.exponent;
            } else if (lx.hasPoint) {
                --lx.exponent;  // a leading zero after the point
            }
        } else if (c == '.' && !lx.hasPoint) {
            if (integerItem) return ListStatus::invalidInteger;
            lx.hasPoint = true;
        } else {
            break;
        }
        advance();
    }
    if (c == '*') {
        if (!allowRepeat || signed_ || lx.hasPoint || !anyDigit || count == 0 || count > kMaxRepeat)
            return ListStatus::badRepeatCount;
        advance();
        repeat = count;
        return ListStatus::ok;
    }
    if (!anyDigit) {
        // A sign or point alone before a separator is a null value.
        if (c == ',' || c == '/') {
            lx.null = true;
            return ListStatus::ok;
        }
        return ListStatus::invalidNumber;
    }
    // The exponent: a letter with an optional sign, or a bare sign; digits must follow.
    if (!isExponentLetter(c) && !isSign(c)) {
        if (!significant) lx.exponent = 0;
        return ListStatus::ok;
    }
    if (isExponentLetter(c)) {
        if (integerItem) return ListStatus::invalidInteger;
        lx.hasExponentLetter = true;
        advance();
        c = peek();
    }
    bool expNegative = false;
    if (isSign(c)) {
        expNegative = (c == '-');
        advance();
        c = peek();
    }
    if (!isDigit(c)) return ListStatus::exponentField;
    long long e = 0;
    for (; isDigit(c); c = peek()) {
        e = e * 10 + (c - '0');
        if (e > kMaxExponent) return ListStatus::exponentField;
        advance();
    }
    lx.exponent += expNegative ? -e : e;
    if (!significant) lx.exponent = 0;
    return ListStatus::ok;
}

// Stores a scanned value into an item; a null leaves the item alone.
ListStatus ListReader::assign(const Lexeme& lx, const ListItem& item) const {
    if (lx.null) return ListStatus::ok;
    if (int* target = item.intTarget()) {
        if (lx.hasPoint || lx.hasExponentLetter) return ListStatus::invalidInteger;
        // The integer part of 0.d1d2...dn x 10^exponent, exactly, from the digits.
        long long v = 0;
        if (lx.ndigits > 0 && lx.exponent > 0) {
            if (lx.exponent > kMaxIntegerDigits) return ListStatus::integerOutOfRange;
            for (long long i = 0; i < lx.exponent; ++i)
                v = v * 10 + (i < lx.ndigits ? lx.digits[i] - '0' : 0);
        }
        if (lx.negative) v = -v;
        if (v < kIntMin || v > kIntMax) return ListStatus::integerOutOfRange;
        *target = static_cast<int>(v);
        return ListStatus::ok;
    }
    // Rebuild the number as "[-]d1d2...dnE<exponent - n>" (no decimal point, so the text
    // means the same in every locale) and let strtod round it to the nearest double.
    char text[kMaxSignificantDigits + 32];
    char* p = text;
    if (lx.negative) *p++ = '-';
    if (lx.ndigits == 0) {
        *p++ = '0';
    } else {
        std::memcpy(p, lx.digits, static_cast<std::size_t>(lx.ndigits));
        p += lx.ndigits;
        *p++ = 'E';
        const long long e = std::clamp(lx.exponent - lx.ndigits, -kExponentClamp, kExponentClamp);
        p = std::to_chars(p, text + sizeof text - 1, e).ptr;
    }
    *p = '\0';
    const double v = std::strtod(text, nullptr);
    if (std::isinf(v)) return ListStatus::invalidNumber;
    *item.realTarget() = v;
    return ListStatus::ok;
}

ListStatus ListReader::read(std::span<const ListItem> items) {
    ListStatus status = ListStatus::ok;
    Lexeme pendingValue;
    long long pending = 0;  // items still to receive pendingValue
    for (const ListItem& item : items) {
        const bool integerItem = item.intTarget() != nullptr;
        if (pending > 0) {
            status = assign(pendingValue, item);
            if (status != ListStatus::ok) break;
            if (--pending == 0) skipValueSeparator();
            continue;
        }
        skipWhite();
        const int c = peek();
        if (c == kEof) {
            status = ListStatus::endOfFile;
            break;
        }
        if (c == '/') break;  // this item and the later ones keep their values
        if (c == ',') {
            advance();
            continue;
        }
        Lexeme lx;
        long long repeat = 0;
        status = scanValue(lx, true, repeat, integerItem);
        if (status != ListStatus::ok) break;
        if (repeat > 0) {
            const int next = peek();
            if (isWhite(next) || next == ',' || next == '/' || next == kEof) {
                lx.null = true;
            } else {
                long long nested = 0;
                status = scanValue(lx, false, nested, integerItem);
                if (status != ListStatus::ok) break;
            }
            pending = repeat - 1;
            pendingValue = lx;
        }
        status = assign(lx, item);
        if (status != ListStatus::ok) break;
        if (pending == 0) skipValueSeparator();
    }
    // A repeat count still pending here is dropped with the rest of the record.
    if (status == ListStatus::ok) skipRecord();
    if (failed_) status = ListStatus::readFailure;
    return status;
}

std::string ListReader::diagnostic(ListStatus status) const {
    return list_diagnostic(status, sysError_, kInputUnit, name_);
}

}  // namespace kalvent
