// A formula's compiled muParser bytecode run over columns of points: each operation once
// over a chunk of points (like a vector machine) instead of one Eval() per point. muParser
// stays the parser, checker and optimiser; its function callbacks compute the functions.
// Every point gets the operations Eval() would give it, in the same order, so the values
// are the same bit for bit.
//
// The same pass can also give the derivatives of the formula with respect to every
// parameter and every x column (forward mode, formula/derivative_rules.hpp): each result
// of the program carries, beside its values, a lane of derivatives for each variable it
// depends on. Which variables a result depends on is known from the bytecode alone, so a
// derivative that is zero everywhere is never stored nor computed, and a derivative that is
// another lane (d(a*t)/da is t) is that lane, not a copy.
//
// An operation whose operands are all the same at every point (parameters, constants) is
// computed once per chunk; the functions muParser defines are pure, so that changes no
// value. Functions without arguments are called at every point, as Eval() does.
//
// Storage: every value and derivative that varies from point to point lives in a column
// slot (one chunk of points), every other one in a scalar slot. A slot is reused once
// nothing that is still to be read refers to it; the program records how many slots of
// each kind it needs, and ColumnWork holds them, so a call allocates nothing.
#pragma once

#include <muParser.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "formula/column_kernels.hpp"

namespace kalvent::formula {

// Points per chunk: the columns of a chunk stay in the processor's first-level cache
// while every operation of the program runs over them.
constexpr int kChunkPoints = 256;

// Where the values of an operand (a value or a derivative lane) are during a call.
enum class Place : std::uint8_t {
    x_column,   // column `index` of the call's x: one value per point
    parameter,  // beta[index]: the same at every point
    constant,   // `value` (a number of the formula, one muParser folded, or a derivative
                // known from the bytecode: 1 for a variable with respect to itself)
    column,     // column slot `index` of the work storage: one value per point
    scalar,     // scalar slot `index` of the work storage
};

struct Operand {
    Place place = Place::constant;
    int index = 0;
    double value = 0.0;
    bool per_point() const { return place == Place::x_column || place == Place::column; }
    bool is_constant(double v) const { return place == Place::constant && value == v; }
};

// The pseudo-operation of an if-then-else: its operands are the condition, the value when
// it holds and the value when it does not (muParser's cmIF ... cmELSE ... cmENDIF).
constexpr mu::ECmdCode kSelect = mu::cmENDIF;

// One value operation of the bytecode. Its arguments are operands [first, first + argc) of
// the program; its result goes to `result` (a column slot when per point, else a scalar
// slot). The derivative operations [derivatives_first, + derivatives_count) follow it.
struct Step {
    mu::ECmdCode code = mu::cmUNKNOWN;
    int first = 0, argc = 0;
    Operand result;
    mu::generic_callable_type function{};  // cmFUNC: muParser's callback
    bool variable_arguments = false;       // cmFUNC: takes (values, count)
    double factor = 1.0, offset = 0.0;     // cmVARMUL: value*factor + offset
    int derivatives_first = 0, derivatives_count = 0;
};

// How a partial derivative of one operation is computed from its arguments' values u, v
// and its result r (formula/derivative_rules.hpp says each one, and what it gives where the
// function has no derivative).
enum class Partial : std::uint8_t {
    reciprocal,         // 1/u                   (u/v with respect to u; ln u)
    negative_quotient,  // -r/u                  (u/v with respect to v, with u := v)
    power_base,         // v*u^(v-1)             (u^v with respect to u)
    power_exponent,     // r*ln(u), 0 where r=0  (u^v with respect to v)
    twice,              // 2u                    (u^2)
    three_squares,      // 3u^2                  (u^3)
    four_cubes,         // 4u^3                  (u^4)
    cosine,             // cos u                 (sin)
    negative_sine,      // -sin u                (cos)
    tangent,            // 1 + r^2               (tan)
    arcsine,            // 1/sqrt((1-u)(1+u))    (asin)
    arccosine,          // -1/sqrt((1-u)(1+u))   (acos)
    arctangent,         // 1/(1+u^2)             (atan)
    hyperbolic_cosine,  // cosh u                (sinh)
    hyperbolic_sine,    // sinh u                (cosh)
    hyperbolic_tangent, // (1-r)(1+r)            (tanh)
    area_sine,          // 1/hypot(u, 1)         (asinh)
    area_cosine,        // 1/sqrt((u-1)(u+1))    (acosh)
    area_tangent,       // 1/((1-u)(1+u))        (atanh)
    log2,               // 1/(u ln 2)            (log2)
    log10,              // 1/(u ln 10)           (log10)
    square_root,        // 0.5/r                 (sqrt)
    sign,               // -1, 0 or 1            (abs)
    atan2_first,        // v/(u^2+v^2)           (atan2(u, v) with respect to u)
    atan2_second,       // -u/(u^2+v^2)          (atan2(u, v) with respect to v)
    first_least,        // index of the first least argument (min), as a double
    first_greatest,     // index of the first greatest argument (max), as a double
};

// One operation of the derivative pass, writing `out` (a column or scalar slot):
//   partial:  out = Partial(operands [first, first + count)), the inputs u, v, r in order
//             (those the rule reads);
//   combine:  out = sum over the `count` pairs (p, q) at operands [first, first + 2*count)
//             of p*q (a partial derivative times a derivative of an argument);
//   select:   out = c != 0 ? y : z with (c, y, z) at operands [first, first + 3);
//   choose:   out = operand[first + 1 + k] where k is the value of operand[first], one of
//             `count` lanes.
struct DerivativeOp {
    enum class Kind : std::uint8_t { partial, combine, select, choose };
    Kind kind = Kind::combine;
    Partial partial = Partial::reciprocal;
    int first = 0, count = 0;
    Operand out;
    bool x_only = false;  // serves only derivatives with respect to x columns

    int input_count() const {
        switch (kind) {
            case Kind::combine: return 2 * count;
            case Kind::select: return 3;
            case Kind::choose: return 1 + count;
            case Kind::partial: break;
        }
        return count;
    }
};

// A derivative lane of a result: d result / d variable, where variable k < np is
// parameter k and np + j is x column j.
struct DerivativeLane {
    int variable = 0;
    Operand lane;
};

// The values one call reads: n points, x column-major with leading dimension ldx
// (m columns), the parameters beta.
struct ColumnInputs {
    int n = 0;
    const double* x = nullptr;
    int ldx = 0;
    const double* beta = nullptr;
};

// Where one call writes a formula's results, each nullptr when not asked for: the values
// f[0..n); d f / d beta_k at jac_beta[i + ld*k] (k < np); d f / d x_j at jac_x[i + ld*j]
// (j < m). None may overlap x.
struct ColumnOutputs {
    double* f = nullptr;
    double* jac_beta = nullptr;
    double* jac_x = nullptr;
    int ld = 0;
    bool derivatives() const { return jac_beta != nullptr || jac_x != nullptr; }
};

// What a run found: are its values (written or not) and the derivatives it wrote finite?
struct ColumnFinite {
    bool values = true, derivatives = true;
};

// What a program needs of the work storage.
struct ColumnNeeds {
    int column_slots = 0, scalar_slots = 0;
    int arguments = 0;  // most arguments of a variable-argument function
    int inputs = 0;     // most inputs of a derivative operation
};

// Work storage of the programs of one evaluator: column slots of kChunkPoints values,
// scalar slots, the argument list of a variable-argument function and the input lanes of
// a derivative operation. Sized by reserve(); never resized by run().
struct ColumnWork {
    std::vector<double> columns;
    std::vector<double> scalars;
    std::vector<double> gathered;  // one point's arguments of a variable-argument function
    std::vector<Lane> lanes;       // the inputs of one derivative operation
    // For the tests only (FormulaEvaluatorInternals), null otherwise: when set, run() raises
    // largest_magnitudes[i] to the magnitude of every value it computes at point i of the
    // call, so a test knows how large the formula's intermediate values were.
    double* largest_magnitudes = nullptr;

    // Makes room for programs of these needs; grows only.
    void reserve(const ColumnNeeds& needs);
};

class ColumnProgram {
  public:
    // Translates the bytecode of `parser` (parsed already, one result) whose variables are
    // bound to slots[0..m) (the x columns) and slots[m..m+np) (the parameters). Returns
    // nothing when the bytecode holds what this does not run (string or bulk functions,
    // assignments, an unknown code, jumps that do not nest as if-then-else, a muParser other
    // than 2.3.3, a variable bound elsewhere): the caller then evaluates point by point with
    // Eval(). A function callback whose derivative is not known (none of muParser's own)
    // leaves a program without derivatives.
    static std::optional<ColumnProgram> translate(const mu::ParserBase& parser,
                                                  const double* slots, int m, int np);

    const ColumnNeeds& needs() const { return needs_; }
    bool differentiable() const { return differentiable_; }

    // Evaluates the formula at the points of `in` into `out`: its values, and its
    // derivatives when out asks for them (ignored unless differentiable()). `work` must
    // have been reserved for needs(). Says whether the values (written or not) and the
    // derivatives written are finite.
    ColumnFinite run(const ColumnInputs& in, const ColumnOutputs& out, ColumnWork& work) const;

  private:
    friend class ProgramBuilder;
    std::vector<Step> steps_;
    std::vector<Operand> operands_;  // the arguments of the steps, in order
    std::vector<DerivativeOp> derivative_ops_;
    std::vector<Operand> derivative_operands_;  // the operands of derivative_ops_, in order
    Operand result_;
    std::vector<DerivativeLane> result_derivatives_;  // by variable, ascending
    ColumnNeeds needs_;
    int np_ = 0, m_ = 0;
    bool differentiable_ = true;
};

}  // namespace kalvent::formula
