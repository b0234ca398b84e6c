// The fields of the data descriptors, appended to a record.
//
// Integer field Iw (m < 0) or Iw.m: the value in decimal, right-justified in w columns, with
// a minus sign when negative and, for Iw.m, at least m digits (leading zeros); zero with
// m = 0 is w blanks. When the digits (or m) and the sign need more than w columns the field
// is w asterisks.
//
// Character field Aw: a value of length L is written as w - L blanks and the value when
// w > L, otherwise as its first w characters.
//
// Real field Dw.d (Ew.d is the same) under the scale factor k:
//   - asterisks when k != 0 and (k >= d + 2 or k <= -d), or when no significant digit
//     would remain (k = 0 and d = 0);
//   - a minus sign for a value below zero only (zero of either sign gets none);
//   - the magnitude correctly rounded (exact ties to even) to d + 1 significant digits
//     when k > 0, d + k when k <= 0; at most kMaxConvertedDigits are converted, further
//     digits are written as zeros;
//   - mantissa: k = 1 "d.ddd", k > 1 k digits, the point and d - k + 1 digits, k <= 0 the
//     point, -k zeros and d + k digits, with a leading 0 only when the field has a column
//     to spare; the exponent written is the decimal exponent of the rounded value plus
//     1 - k (0 for zero), as E, sign and two digits up to 99 and as sign and three digits
//     from 100 to 999;
//   - asterisks when the field needs more than w columns (d + 6 for k > 0, d + 5 for
//     k <= 0, one more for a minus sign), or when the exponent exceeds 999;
//   - infinity and not-a-number are written "INF", "-INF" and "NAN", right-justified, or
//     as w asterisks when that does not fit.
#pragma once

#include <string_view>

#include "reports/record.hpp"

namespace kalvent {

// Digits of a real field beyond this many are written as zeros, never converted.
inline constexpr int kMaxConvertedDigits = 40;

void put_integer_field(RecordBuffer& record, int value, int w, int m = -1);
void put_character_field(RecordBuffer& record, std::string_view value, int w);
void put_real_field(RecordBuffer& record, double value, int w, int d, int k);

}  // namespace kalvent
