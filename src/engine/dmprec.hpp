// Machine precision of double arithmetic.
#pragma once

namespace kalvent {

// dmprec: the relative machine precision B^(1-T) of IEEE double arithmetic, with the base
// B = 2 and T = 53 base-B digits: 2^-52 = 2.220446049250313e-16, the spacing of doubles
// just above 1. B and T are stored constants, not measured at run time, and the power is
// formed by repeated squaring of 1/B, so the result is exact.
double dmprec();

}  // namespace kalvent
