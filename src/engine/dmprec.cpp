// Machine precision.
#include "engine/dmprec.hpp"

namespace kalvent {

namespace {
constexpr int kBase = 2;     // B: radix of double arithmetic
constexpr int kDigits = 53;  // T: base-B digits of the significand, hidden bit included
}  // namespace

double dmprec() {
    // B^(1-T) = (1/B)^(T-1) by binary powering: every factor is a power of two, so every
    // product is exact.
    double result = 1.0;
    double factor = 1.0 / kBase;
    for (int e = kDigits - 1; e > 0; e /= 2) {
        if (e % 2 == 1) result *= factor;
        factor *= factor;
    }
    return result;
}

}  // namespace kalvent
