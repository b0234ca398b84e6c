// A formula's compiled muParser bytecode run over whole columns of points: each operation
// once over all the points of a call (like a vector machine) instead of one Eval() per
// point. muParser stays the parser, checker and optimiser; its function callbacks compute
// the functions. Every point gets the operations Eval() would give it, in the same order,
// so the values are the same bit for bit.
//
// An operation whose operands are all the same at every point (parameters, constants) is
// computed once per call; the functions muParser defines are pure, so that changes no value.
// Functions without arguments are called at every point, as Eval() does.
#pragma once

#include <muParser.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace kalvent::formula {

// Where the values of an operand are during a call.
enum class Place : std::uint8_t {
    x_column,   // column `index` of the call's x: one value per point
    parameter,  // beta[index]: the same at every point
    constant,   // `value` (a number of the formula, or one muParser folded)
    column,     // the work column of stack position `index`: one value per point
    scalar,     // the work scalar of stack position `index`
};

struct Operand {
    Place place = Place::constant;
    int index = 0;
    double value = 0.0;
    bool per_point() const { return place == Place::x_column || place == Place::column; }
};

// One operation of the bytecode. Its arguments are operands [first, first + argc) of the
// program; its result goes to stack position `position`, a work column when per_point,
// else the work scalar.
struct Step {
    mu::ECmdCode code = mu::cmUNKNOWN;
    int first = 0, argc = 0;
    int position = 0;
    bool per_point = false;
    mu::generic_callable_type function{};  // cmFUNC: muParser's callback
    bool variable_arguments = false;       // cmFUNC: takes (values, count)
    double factor = 1.0, offset = 0.0;     // cmVARMUL: value*factor + offset
};

// The values one call reads: n points, x column-major with leading dimension ldx
// (m columns), the parameters beta.
struct ColumnInputs {
    int n = 0;
    const double* x = nullptr;
    int ldx = 0;
    const double* beta = nullptr;
};

// Work storage of the programs of one evaluator: the stack's columns (position 0 is the
// output column itself), its scalars and the argument list of a variable-argument function.
// Sized by reserve(); never resized by run().
struct ColumnWork {
    int n = 0, depth = 0;
    std::vector<double> columns;  // positions 1 .. depth-1, n values each
    std::vector<double> scalars;  // one per position
    std::vector<double> gathered;  // one point's arguments of a variable-argument function

    // Makes room for programs of stack depth `stack_depth` over `points` points, with at
    // most `arguments` arguments of a variable-argument function; grows only.
    void reserve(int points, int stack_depth, int arguments) {
        if (points > n || stack_depth > depth || arguments > static_cast<int>(gathered.size()))
            grow(points, stack_depth, arguments);
    }

  private:
    void grow(int points, int stack_depth, int arguments);
};

class ColumnProgram {
  public:
    // Translates the bytecode of `parser` (parsed already, one result) whose variables are
    // bound to slots[0..m) (the x columns) and slots[m..m+np) (the parameters). Returns
    // nothing when the bytecode holds what this does not run (if-then-else jumps, string or
    // bulk functions, assignments, an unknown code, a muParser other than 2.3.3, a variable
    // bound elsewhere): the caller then evaluates point by point with Eval().
    static std::optional<ColumnProgram> translate(const mu::ParserBase& parser,
                                                  const double* slots, int m, int np);

    int depth() const { return depth_; }              // stack positions needed
    int most_arguments() const { return gathered_; }  // of a variable-argument function

    // Evaluates the formula at the points of `in` into out[0..in.n). `work` must have been
    // reserved for in.n points, depth() and most_arguments(). `out` must not overlap x.
    void run(const ColumnInputs& in, double* out, ColumnWork& work) const;

  private:
    std::vector<Step> steps_;
    std::vector<Operand> operands_;  // the arguments of the steps, in order
    Operand result_;
    int depth_ = 1, gathered_ = 0;
};

}  // namespace kalvent::formula
