// Integer, character and real fields.
#include "reports/fields.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kalvent {

namespace {

// Exponents up to this magnitude take the letter E and two digits.
constexpr long long kMaxTwoDigitExponent = 99;
// Exponents up to this magnitude fit the four characters as sign and three digits.
constexpr long long kMaxThreeDigitExponent = 999;

void put_asterisks(RecordBuffer& record, long long w) {
    record.append('*', static_cast<std::size_t>(w));
}

// Right-justifies a short text in w columns, or writes asterisks when it does not fit.
void put_justified(RecordBuffer& record, std::string_view text, long long w) {
    const long long n = static_cast<long long>(text.size());
    if (n > w) {
        put_asterisks(record, w);
        return;
    }
    record.append(' ', static_cast<std::size_t>(w - n));
    record.append(text);
}

}  // namespace

// Counts the columns first and only then appends, so the record receives exactly w characters. For
// -7 with w = 5 and m = 3, one digit padded to three plus the sign needs 4 columns, which gives
// one blank, the sign, two zeros and the 7.
void put_integer_field(RecordBuffer& record, int value, int w, int m) {
    const long long v = value;
    const bool negative = v < 0;
    // Negating the widened value keeps the smallest int representable, where -value would
    // overflow.
    const unsigned long long magnitude = static_cast<unsigned long long>(negative ? -v : v);
    if (m == 0 && magnitude == 0) {
        record.append(' ', static_cast<std::size_t>(w));
        return;
    }
    char digits[24];
    const long long length = std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits;
    // The default m = -1 loses to any length here, so a plain Iw gets no leading zeros.
    const long long ndigits = std::max<long long>(length, m);
    const long long needed = ndigits + (negative ? 1 : 0);
    if (needed > w) {
        put_asterisks(record, w);
        return;
    }
    record.append(' ', static_cast<std::size_t>(w - needed));
    if (negative) record.append('-');
    record.append('0', static_cast<std::size_t>(ndigits - length));
    record.append(std::string_view(digits, static_cast<std::size_t>(length)));
}

void put_character_field(RecordBuffer& record, std::string_view value, int w) {
    const std::size_t width = static_cast<std::size_t>(w);
    if (width > value.size()) {
        record.append(' ', width - value.size());
        record.append(value);
    } else {
        record.append(value.substr(0, width));
    }
}

// The width is settled from d, k and the sign alone, before any conversion, so rounding cannot
// change the layout. 123.45 with w = 10, d = 3, k = 0 converts to 1.23e+02, needs 8 columns and
// comes out as one blank and 0.123E+03.
void put_real_field(RecordBuffer& record, double value, int w, int d, int k) {
    const long long W = w, D = d, K = k;
    if (!std::isfinite(value)) {
        put_justified(record, std::isnan(value) ? "NAN" : value < 0 ? "-INF" : "INF", W);
        return;
    }
    // Beyond these bounds the mantissa cannot be split: k >= d + 2 asks for more digits before the
    // point than the d + 1 available, and k <= -d leaves no digit after the zeros.
    if (K != 0 && (K >= D + 2 || K <= -D)) {
        put_asterisks(record, W);
        return;
    }
    const long long significant = K > 0 ? D + 1 : D + K;
    const bool negative = value < 0;
    // The point and the four exponent characters make 5; to these come d + 1 digits for k > 0, or
    // d for k <= 0, its leading zeros included.
    const long long needed = (K > 0 ? D + 6 : D + 5) + (negative ? 1 : 0);
    if (significant <= 0 || needed > W) {
        put_asterisks(record, W);
        return;
    }

    // The digits d1 d2 ... of the magnitude, correctly rounded by the library's conversion,
    // and the written exponent.
    const int converted = static_cast<int>(std::min<long long>(significant, kMaxConvertedDigits));
    char digits[kMaxConvertedDigits];
    long long exponent = 0;
    if (value == 0) {
        // Kept apart from the conversion because x + 1 - k would give zero a nonzero exponent,
        // such as 1 for k = 0.
        std::memset(digits, '0', static_cast<std::size_t>(converted));
    } else {
        char text[kMaxConvertedDigits + 16];
        const char* end = std::to_chars(text, text + sizeof text, std::fabs(value),
                                        std::chars_format::scientific, converted - 1)
                              .ptr;
        // text is "d" or "d.ddd", then "e", a sign and the decimal exponent.
        int n = 0;
        const char* p = text;
        for (; *p != 'e'; ++p)
            if (*p != '.') digits[n++] = *p;
        int x = 0;
        // std::from_chars accepts a minus sign but no plus, so a plus is skipped together with the
        // e.
        std::from_chars(p + (p[1] == '+' ? 2 : 1), end, x);
        // The conversion has already carried any rounding: 9.996 at three digits is 1.00e+01, so x
        // is 1, not 0.
        exponent = x + 1 - K;
    }
    if (std::llabs(exponent) > kMaxThreeDigitExponent) {
        put_asterisks(record, W);
        return;
    }
    // Digits [from, to) of the rounded value: the converted ones, then zeros.
    auto put_digits = [&](long long from, long long to) {
        // The clamp also covers a range that starts past the converted digits: stored then equals
        // from and the whole range is zeros.
        const long long stored = std::clamp<long long>(converted, from, to);
        if (stored > from)
            record.append(std::string_view(digits + from, static_cast<std::size_t>(stored - from)));
        record.append('0', static_cast<std::size_t>(to - stored));
    };

    const bool leadingZero = K <= 0 && W > needed;
    record.append(' ', static_cast<std::size_t>(W - needed - (leadingZero ? 1 : 0)));
    if (negative) record.append('-');
    if (leadingZero) record.append('0');
    if (K > 0) {
        put_digits(0, K);
        record.append('.');
        put_digits(K, D + 1);
    } else {
        record.append('.');
        record.append('0', static_cast<std::size_t>(-K));
        put_digits(0, significant);
    }
    const long long magnitude = std::llabs(exponent);
    char e[4];
    if (magnitude <= kMaxTwoDigitExponent) {
        e[0] = 'E';
        e[1] = exponent < 0 ? '-' : '+';
        e[2] = static_cast<char>('0' + magnitude / 10);
        e[3] = static_cast<char>('0' + magnitude % 10);
    } else {
        e[0] = exponent < 0 ? '-' : '+';
        e[1] = static_cast<char>('0' + magnitude / 100);
        e[2] = static_cast<char>('0' + magnitude / 10 % 10);
        e[3] = static_cast<char>('0' + magnitude % 10);
    }
    record.append(std::string_view(e, 4));
}

}  // namespace kalvent
