// The loops of the column programs: one operation over the points of a chunk, with the
// operands that do not vary from point to point kept out of the loop.
#pragma once

#include <cmath>

namespace kalvent::formula {

// The values of one operand in a run: one per point when `varies`, else values[0].
struct Lane {
    const double* values;
    bool varies;
    double at(int i) const { return values[varies ? i : 0]; }
};

// result[i] = op(a[i]) over `count` points (one value when a does not vary).
template <class Op>
void unary(Op op, Lane a, double* result, int count) {
    if (!a.varies) {
        result[0] = op(a.values[0]);
        return;
    }
    for (int i = 0; i < count; ++i) result[i] = op(a.values[i]);
}

// result[i] = op(a[i], b[i]); the loops keep an operand that does not vary in a register.
// `careful` is op with first_nan's choice of NaN (below), needed only where both operands
// can be NaN: not beside a single value that is a number.
template <class Op, class Careful>
void binary(Op op, Careful careful, Lane a, Lane b, double* result, int count) {
    if (a.varies && b.varies) {
        for (int i = 0; i < count; ++i) result[i] = careful(a.values[i], b.values[i]);
    } else if (a.varies) {
        const double bv = b.values[0];
        if (std::isnan(bv))
            for (int i = 0; i < count; ++i) result[i] = careful(a.values[i], bv);
        else
            for (int i = 0; i < count; ++i) result[i] = op(a.values[i], bv);
    } else if (b.varies) {
        const double av = a.values[0];
        if (std::isnan(av))
            for (int i = 0; i < count; ++i) result[i] = careful(av, b.values[i]);
        else
            for (int i = 0; i < count; ++i) result[i] = op(av, b.values[i]);
    } else {
        result[0] = careful(a.values[0], b.values[0]);
    }
}

// The same for an operation whose result does not depend on which NaN comes first.
template <class Op>
void binary(Op op, Lane a, Lane b, double* result, int count) {
    binary(op, op, a, b, result, count);
}

// result[i] = op(a[i], b[i], c[i]) over `count` points when any operand varies, else one
// value.
template <class Op>
void ternary(Op op, Lane a, Lane b, Lane c, double* result, int count) {
    if (!a.varies && !b.varies && !c.varies) {
        result[0] = op(a.values[0], b.values[0], c.values[0]);
        return;
    }
    for (int i = 0; i < count; ++i) result[i] = op(a.at(i), b.at(i), c.at(i));
}

// The result of an arithmetic operation u op v, with the NaN that muParser's compiled
// `u op= v` gives when both operands are NaN: the first one's (quieted), by the rule of the
// SSE instructions it runs on. A compiler may swap the operands of + and * in the loops
// below, which would pick v's; the choice is made here instead. `r` is u op v.
// (Both values are computed and one is selected, so that the loops stay vectorisable.)
inline double first_nan(double u, double v, double r) {
    const double quiet_u = u + u;
    return std::isnan(u) && std::isnan(v) ? quiet_u : r;
}

}  // namespace kalvent::formula
