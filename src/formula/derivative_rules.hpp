// The derivatives of muParser's functions and unary operators, for the derivative pass of
// the column programs (formula/column_program.hpp): which function a callback of the
// bytecode is, and the loops that compute the partial derivatives (formula/column_program.hpp,
// Partial) from the arguments' values and the result.
//
// Where a function has no derivative at a point, the partial used there is the one listed
// in include/kalvent/formula.hpp ("Derivatives").
#pragma once

#include <muParser.h>

#include <cstdint>

#include "formula/column_kernels.hpp"
#include "formula/column_program.hpp"

namespace kalvent::formula {

// muParser 2.3.3's functions (ln and log are one function) and its unary operators.
enum class Function : std::uint8_t {
    unknown,  // a callback that is none of them: no derivative known
    minus, plus,
    sin, cos, tan, asin, acos, atan, atan2,
    sinh, cosh, tanh, asinh, acosh, atanh,
    exp, ln, log2, log10, sqrt,
    abs, sign, rint,
    sum, avg, min, max,
};

// Which function `callback` (of a cmFUNC token of `parser`'s bytecode) calls: muParser's
// functions by the parser's table of names, the unary minus and plus by their callbacks.
Function function_of(const mu::ParserBase& parser, const mu::generic_callable_type& callback);

// out[i] = the partial `p` at point i of its inputs (their lanes in the order Partial names
// them: u, v, r; for first_least and first_greatest every argument of the function) over
// `count` points, or one value when no input varies.
void compute_partial(Partial p, const Lane* inputs, int input_count, double* out, int count);

}  // namespace kalvent::formula
