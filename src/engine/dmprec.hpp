// Machine precision of double arithmetic.
#pragma once

namespace kalvent {

// dmprec: the relative machine precision B^(1-T) of IEEE double arithmetic, with the base
// B = 2 and T = 53 base-B digits: 2^-52 = 2.220446049250313e-16, the spacing of doubles
// just above 1. B and T are stored constants, not measured at run time, and the power is
// formed by repeated squaring of 1/B, so the result is exact. The function is constexpr: a
// caller that needs the value in a loop (the Cholesky factorization of every observation's
// small matrices) gets it at compile time.
constexpr double dmprec() {
    constexpr int kBase = 2;     // B: radix of double arithmetic
    constexpr int kDigits = 53;  // T: base-B digits of the significand, hidden bit included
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

static_assert(dmprec() == 0x1p-52, "dmprec: the spacing of doubles above 1");

}  // namespace kalvent
