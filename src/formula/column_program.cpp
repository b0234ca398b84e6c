// A formula's muParser bytecode run one operation at a time over the points of a chunk,
// with the derivatives of every result beside its values when asked for.
//
// The translation walks the bytecode once with a stack of operands, as Eval() walks it with
// a stack of numbers: a variable or a number only pushes where its values are (nothing is
// copied), an operation pops its arguments and pushes its result, which lives in a work
// slot taken for it. An if-then-else computes both branches and then selects one per point
// (every function muParser defines is pure, so nothing else changes). The run then does
// each operation over a chunk of points. The operations are written exactly as muParser
// 2.3.3's Eval() writes them (the project is compiled without contraction into fused
// multiply-adds, like the library), so each point gets the same roundings.
//
// Derivatives (forward mode): every operand on the translation's stack also carries its
// derivative lanes, one per variable it depends on. An operation with arguments a_k and
// result r has the partial derivatives p_k = dr/da_k (formula/derivative_rules.hpp), and
// dr/dz = sum over k of p_k * da_k/dz for each variable z of any argument. What is known
// from the bytecode is settled there: a partial that is a number, another operand or a
// product of numbers costs nothing at run time, and a derivative that is a single lane
// (d(a*t)/da = t) is that lane.
#include "formula/column_program.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <string>

#include "formula/column_kernels.hpp"
#include "formula/derivative_rules.hpp"

namespace kalvent::formula {

namespace {

// muParser's callbacks with a fixed argument count take at most this many values.
constexpr int kMostFixedArguments = 10;

// Is this the muParser whose bytecode this file knows (2.3.3), both the headers it was
// compiled against and the library it runs with?
bool known_muparser(const mu::ParserBase& parser) {
    constexpr bool codes = mu::cmLE == 0 && mu::cmLOR == 12 && mu::cmASSIGN == 13 &&
                           mu::cmIF == 16 && mu::cmELSE == 17 && mu::cmENDIF == 18 &&
                           mu::cmVAR == 20 && mu::cmVAL == 21 && mu::cmVARPOW2 == 22 &&
                           mu::cmVARMUL == 25 && mu::cmFUNC == 26 && mu::cmEND == 33;
    const auto is_2_3_3 = [](const std::string& version) {
        return version.rfind("2.3.3", 0) == 0 && (version.size() == 5 || version[5] == ' ');
    };
    return codes && is_2_3_3(mu::ParserVersion) && is_2_3_3(parser.GetVersion(mu::pviBRIEF));
}

// The built-in binary operators (cmLE .. cmLOR; not cmASSIGN).
bool is_binary(mu::ECmdCode code) { return code >= mu::cmLE && code <= mu::cmLOR; }

// Operators whose result is 1 or 0: no derivative (a step).
bool is_comparison(mu::ECmdCode code) {
    return (code >= mu::cmLE && code <= mu::cmGT) || code == mu::cmLAND || code == mu::cmLOR;
}

// The operators as muParser's Eval() computes them (comparisons and logic give 1 or 0).
void binary_operator(mu::ECmdCode code, Lane a, Lane b, double* r, int count) {
    switch (code) {
        case mu::cmLE: return binary([](double u, double v) -> double { return u <= v; }, a, b, r, count);
        case mu::cmGE: return binary([](double u, double v) -> double { return u >= v; }, a, b, r, count);
        case mu::cmNEQ: return binary([](double u, double v) -> double { return u != v; }, a, b, r, count);
        case mu::cmEQ: return binary([](double u, double v) -> double { return u == v; }, a, b, r, count);
        case mu::cmLT: return binary([](double u, double v) -> double { return u < v; }, a, b, r, count);
        case mu::cmGT: return binary([](double u, double v) -> double { return u > v; }, a, b, r, count);
        case mu::cmADD:
            return binary([](double u, double v) { return u + v; },
                          [](double u, double v) { return first_nan(u, v, u + v); }, a, b, r, count);
        case mu::cmSUB:
            return binary([](double u, double v) { return u - v; },
                          [](double u, double v) { return first_nan(u, v, u - v); }, a, b, r, count);
        case mu::cmMUL:
            return binary([](double u, double v) { return u * v; },
                          [](double u, double v) { return first_nan(u, v, u * v); }, a, b, r, count);
        case mu::cmDIV:
            return binary([](double u, double v) { return u / v; },
                          [](double u, double v) { return first_nan(u, v, u / v); }, a, b, r, count);
        case mu::cmPOW: return binary([](double u, double v) { return std::pow(u, v); }, a, b, r, count);
        case mu::cmLAND: return binary([](double u, double v) -> double { return u && v; }, a, b, r, count);
        case mu::cmLOR: return binary([](double u, double v) -> double { return u || v; }, a, b, r, count);
        default: return;  // translate() admits no other code here
    }
}

// Calls a fixed-argument callback with v[0..argc).
double call_fixed(const mu::generic_callable_type& f, int argc, const double* v) {
    switch (argc) {
        case 0: return f.call_fun<0>();
        case 1: return f.call_fun<1>(v[0]);
        case 2: return f.call_fun<2>(v[0], v[1]);
        case 3: return f.call_fun<3>(v[0], v[1], v[2]);
        case 4: return f.call_fun<4>(v[0], v[1], v[2], v[3]);
        case 5: return f.call_fun<5>(v[0], v[1], v[2], v[3], v[4]);
        case 6: return f.call_fun<6>(v[0], v[1], v[2], v[3], v[4], v[5]);
        case 7: return f.call_fun<7>(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
        case 8: return f.call_fun<8>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        case 9: return f.call_fun<9>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
        default: return f.call_fun<10>(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
    }
}

// A step of a fixed-argument function: the callback once per point of the result (once
// when no argument varies and the function takes arguments).
void function_call(const Step& s, const Lane* args, double* r, int count) {
    if (s.argc == 1) return unary([&](double v) { return s.function.call_fun<1>(v); }, args[0], r, count);
    if (s.argc == 2)
        return binary([&](double u, double v) { return s.function.call_fun<2>(u, v); }, args[0],
                      args[1], r, count);
    double v[kMostFixedArguments];
    for (int i = 0; i < count; ++i) {
        for (int k = 0; k < s.argc; ++k) v[k] = args[k].at(i);
        r[i] = call_fixed(s.function, s.argc, v);
    }
}

// Where a variable of the bytecode is bound: slot k < m is x column k, else parameter k-m.
std::optional<Operand> bound_variable(const double* variable, const double* slots, int m, int np) {
    for (int k = 0; k < m + np; ++k)
        if (variable == slots + k)
            return k < m ? Operand{Place::x_column, k, 0.0} : Operand{Place::parameter, k - m, 0.0};
    return std::nullopt;
}

// A value is not finite when its exponent bits are all set; adding one to the exponent then
// carries into the top bit. Or-ing these carries over many values and testing the top bit
// once checks them all without an early exit (the loops stay vectorised).
constexpr std::uint64_t kExponent = 0x7ff0000000000000, kExponentOne = 0x0010000000000000;
inline std::uint64_t finite_carry(double v) {
    return (std::bit_cast<std::uint64_t>(v) & kExponent) + kExponentOne;
}
inline bool no_carry(std::uint64_t carries) { return (carries >> 63) == 0; }

// Are the values of `lane` at `count` points finite?
bool finite_lane(Lane lane, int count) {
    const int points = lane.varies ? count : 1;
    std::uint64_t carries = 0;
    for (int i = 0; i < points; ++i) carries |= finite_carry(lane.values[i]);
    return no_carry(carries);
}

// out[0..count) = the values of `lane` (repeated when it does not vary); returns whether
// they are finite.
bool copy_lane(Lane lane, double* out, int count) {
    if (!lane.varies) {
        std::fill(out, out + count, lane.values[0]);
        return no_carry(finite_carry(lane.values[0]));
    }
    std::uint64_t carries = 0;
    for (int i = 0; i < count; ++i) {
        out[i] = lane.values[i];
        carries |= finite_carry(lane.values[i]);
    }
    return no_carry(carries);
}

// out[i] = p[i]*q[i] (or out[i] += p[i]*q[i] when `add`) at `points` points, whichever of
// p and q vary.
void product(Lane p, Lane q, double* out, int points, bool add) {
    if (p.varies && q.varies) {
        if (add) for (int i = 0; i < points; ++i) out[i] += p.values[i] * q.values[i];
        else for (int i = 0; i < points; ++i) out[i] = p.values[i] * q.values[i];
        return;
    }
    if (!p.varies && q.varies) std::swap(p, q);  // now q does not vary
    const double c = q.values[0];
    if (p.varies) {
        if (add) for (int i = 0; i < points; ++i) out[i] += p.values[i] * c;
        else for (int i = 0; i < points; ++i) out[i] = p.values[i] * c;
        return;
    }
    const double pc = p.values[0] * c;
    if (add) for (int i = 0; i < points; ++i) out[i] += pc;
    else std::fill(out, out + points, pc);
}

// One derivative operation (column_program.hpp, DerivativeOp) with its inputs' lanes, into
// `out` at `points` points (1 when out is a scalar slot).
void run_derivative(const DerivativeOp& op, const Lane* in, double* out, int points) {
    switch (op.kind) {
        case DerivativeOp::Kind::partial: return compute_partial(op.partial, in, op.count, out, points);
        case DerivativeOp::Kind::combine:
            for (int k = 0; k < op.count; ++k) product(in[2 * k], in[2 * k + 1], out, points, k > 0);
            return;
        case DerivativeOp::Kind::select:
            return ternary([](double c, double y, double z) { return c == 0 ? z : y; }, in[0], in[1], in[2],
                           out, points);
        case DerivativeOp::Kind::choose:
            for (int i = 0; i < points; ++i) out[i] = in[1 + static_cast<int>(in[0].at(i))].at(i);
            return;
    }
}

// Reference-counted work slots of one kind: a slot is free again once every operand that
// refers to it has been released.
class SlotPool {
  public:
    int take() {
        const auto free = std::find(refs_.begin(), refs_.end(), 0);
        if (free != refs_.end()) {
            *free = 1;
            return static_cast<int>(free - refs_.begin());
        }
        refs_.push_back(1);
        return static_cast<int>(refs_.size()) - 1;
    }
    void hold(int slot) { ++refs_[static_cast<std::size_t>(slot)]; }
    void release(int slot) { --refs_[static_cast<std::size_t>(slot)]; }
    int size() const { return static_cast<int>(refs_.size()); }

  private:
    std::vector<int> refs_;
};

// A value on the translation's stack: where its values are and its derivative lanes, by
// variable (ascending).
struct StackValue {
    Operand value;
    std::vector<DerivativeLane> derivatives;
};

// The lane of variable z among `derivatives`, or nullptr (zero).
const Operand* lane_of(const std::vector<DerivativeLane>& derivatives, int z) {
    for (const DerivativeLane& d : derivatives)
        if (d.variable == z) return &d.lane;
    return nullptr;
}

Operand constant(double v) { return Operand{Place::constant, 0, v}; }

}  // namespace

// Builds a ColumnProgram while the bytecode is walked: the stack of operands, the slots and
// the derivative operations.
class ProgramBuilder {
  public:
    ProgramBuilder(const mu::ParserBase& parser, int m, int np) : parser_(parser) {
        p_.m_ = m;
        p_.np_ = np;
    }

    int stack_size() const { return static_cast<int>(stack_.size()); }

    // A number of the formula.
    void push_constant(double v) { stack_.push_back(StackValue{constant(v), {}}); }

    // A variable: x column j (variable np + j) or parameter k (variable k), whose derivative
    // with respect to itself is 1.
    void push_variable(const Operand& v) {
        const int z = v.place == Place::parameter ? v.index : p_.np_ + v.index;
        stack_.push_back(StackValue{v, {DerivativeLane{z, constant(1.0)}}});
    }

    // Appends step s over the top `argc` operands and replaces them by its result.
    void apply(Step s, int argc) {
        const std::size_t first = stack_.size() - static_cast<std::size_t>(argc);
        bool per_point = s.code == mu::cmFUNC && argc == 0;  // called at every point, as Eval() does
        s.first = static_cast<int>(p_.operands_.size());
        s.argc = argc;
        for (std::size_t k = first; k < stack_.size(); ++k) {
            p_.operands_.push_back(stack_[k].value);
            per_point = per_point || stack_[k].value.per_point();
        }
        StackValue result{take(per_point), {}};
        s.result = result.value;
        s.derivatives_first = static_cast<int>(p_.derivative_ops_.size());
        if (p_.differentiable_) differentiate(s, first, result);
        s.derivatives_count = static_cast<int>(p_.derivative_ops_.size()) - s.derivatives_first;
        for (std::size_t k = first; k < stack_.size(); ++k) release(stack_[k]);
        for (const Operand& o : scratch_) release(o);
        scratch_.clear();
        stack_.resize(first);
        stack_.push_back(std::move(result));
        p_.steps_.push_back(s);
    }

    ColumnProgram finish() {
        p_.result_ = stack_.front().value;
        p_.result_derivatives_ = stack_.front().derivatives;
        p_.needs_.column_slots = columns_.size();
        p_.needs_.scalar_slots = scalars_.size();
        return std::move(p_);
    }

    void note_arguments(int count) { p_.needs_.arguments = std::max(p_.needs_.arguments, count); }

  private:
    const mu::ParserBase& parser_;
    ColumnProgram p_;
    std::vector<StackValue> stack_;
    SlotPool columns_, scalars_;
    std::vector<Operand> scratch_;  // partials of the current step, released after it

    Operand take(bool per_point) {
        return per_point ? Operand{Place::column, columns_.take(), 0.0}
                         : Operand{Place::scalar, scalars_.take(), 0.0};
    }
    void hold(const Operand& o) {
        if (o.place == Place::column) columns_.hold(o.index);
        if (o.place == Place::scalar) scalars_.hold(o.index);
    }
    void release(const Operand& o) {
        if (o.place == Place::column) columns_.release(o.index);
        if (o.place == Place::scalar) scalars_.release(o.index);
    }
    void release(const StackValue& v) {
        release(v.value);
        for (const DerivativeLane& d : v.derivatives) release(d.lane);
    }

    bool is_x(int z) const { return z >= p_.np_; }
    // Do all the derivatives of `v` concern x columns (none a parameter)?
    bool x_only(const StackValue& v) const {
        return std::all_of(v.derivatives.begin(), v.derivatives.end(),
                           [&](const DerivativeLane& d) { return is_x(d.variable); });
    }

    // A derivative operation over `inputs`, its result in a new slot (a column when any
    // input varies).
    Operand emit(DerivativeOp op, const std::vector<Operand>& inputs) {
        op.first = static_cast<int>(p_.derivative_operands_.size());
        p_.needs_.inputs = std::max(p_.needs_.inputs, static_cast<int>(inputs.size()));
        const bool per_point = std::any_of(inputs.begin(), inputs.end(), [](const Operand& o) { return o.per_point(); });
        p_.derivative_operands_.insert(p_.derivative_operands_.end(), inputs.begin(), inputs.end());
        op.out = take(per_point);
        p_.derivative_ops_.push_back(op);
        return op.out;
    }

    // A partial computed at run time, released after the step (unless a derivative keeps it).
    Operand partial(Partial kind, const std::vector<Operand>& inputs, bool x_only) {
        DerivativeOp op;
        op.kind = DerivativeOp::Kind::partial;
        op.partial = kind;
        op.count = static_cast<int>(inputs.size());
        op.x_only = x_only;
        const Operand out = emit(op, inputs);
        scratch_.push_back(out);
        return out;
    }

    // The variables any of the arguments depends on, ascending.
    std::vector<int> variables_of(std::size_t first) const {
        std::vector<int> all;
        for (std::size_t k = first; k < stack_.size(); ++k)
            for (const DerivativeLane& d : stack_[k].derivatives) all.push_back(d.variable);
        std::sort(all.begin(), all.end());
        all.erase(std::unique(all.begin(), all.end()), all.end());
        return all;
    }

    void differentiate(const Step& s, std::size_t first, StackValue& result);
    std::vector<Operand> partials_of(const Step& s, std::size_t first, const Operand& r);
    void combine(const std::vector<Operand>& partials, std::size_t first, StackValue& result);
    void select(std::size_t first, StackValue& result);
    void choose(Partial which, std::size_t first, StackValue& result);
};

// The derivative lanes of step s's result (arguments stack_[first..]), or none when the
// result does not depend on the variables. A function whose derivative is not known makes
// the program one without derivatives.
void ProgramBuilder::differentiate(const Step& s, std::size_t first, StackValue& result) {
    bool any = false;
    for (std::size_t k = first; k < stack_.size(); ++k) any = any || !stack_[k].derivatives.empty();
    if (!any || is_comparison(s.code)) return;  // a step, or a result fixed by the numbers
    if (s.code == kSelect) return select(first, result);
    if (s.code == mu::cmFUNC) {
        const Function f = function_of(parser_, s.function);
        if (f == Function::unknown) {
            p_.differentiable_ = false;
            return;
        }
        if (f == Function::sign || f == Function::rint) return;  // zero wherever it exists
        if (f == Function::min) return choose(Partial::first_least, first, result);
        if (f == Function::max) return choose(Partial::first_greatest, first, result);
    }
    combine(partials_of(s, first, result.value), first, result);
}

// The partial derivatives p_k of step s with respect to its arguments stack_[first + k],
// with result r: numbers and operands where they are, else computed by a partial
// operation (only for an argument that depends on some variable).
std::vector<Operand> ProgramBuilder::partials_of(const Step& s, std::size_t first, const Operand& r) {
    const int argc = s.argc;
    std::vector<Operand> p(static_cast<std::size_t>(argc), constant(0.0));
    const auto arg = [&](int k) -> const StackValue& { return stack_[first + static_cast<std::size_t>(k)]; };
    const auto value = [&](int k) { return arg(k).value; };
    const auto needed = [&](int k) { return !arg(k).derivatives.empty(); };
    // A partial of argument k computed from `inputs`, when argument k needs one.
    const auto computed = [&](int k, Partial kind, std::vector<Operand> inputs) {
        if (needed(k)) p[static_cast<std::size_t>(k)] = partial(kind, inputs, x_only(arg(k)));
    };
    // A partial of a one-argument function.
    const auto of_argument = [&](Partial kind) { computed(0, kind, {value(0)}); };
    const auto of_result = [&](Partial kind) { computed(0, kind, {r}); };
    switch (s.code) {
        case mu::cmADD: return {constant(1.0), constant(1.0)};
        case mu::cmSUB: return {constant(1.0), constant(-1.0)};
        case mu::cmMUL: return {value(1), value(0)};
        case mu::cmDIV:
            if (value(1).place == Place::constant) p[0] = constant(1.0 / value(1).value);
            else computed(0, Partial::reciprocal, {value(1)});
            computed(1, Partial::negative_quotient, {value(1), r});
            return p;
        case mu::cmPOW:
            computed(0, Partial::power_base, {value(0), value(1)});
            computed(1, Partial::power_exponent, {value(0), r});
            return p;
        case mu::cmVARPOW2: of_argument(Partial::twice); return p;
        case mu::cmVARPOW3: of_argument(Partial::three_squares); return p;
        case mu::cmVARPOW4: of_argument(Partial::four_cubes); return p;
        case mu::cmVARMUL: return {constant(s.factor)};
        case mu::cmFUNC: break;
        default: return p;
    }
    switch (function_of(parser_, s.function)) {
        case Function::minus: return {constant(-1.0)};
        case Function::plus: return {constant(1.0)};
        case Function::sin: of_argument(Partial::cosine); break;
        case Function::cos: of_argument(Partial::negative_sine); break;
        case Function::tan: of_result(Partial::tangent); break;
        case Function::asin: of_argument(Partial::arcsine); break;
        case Function::acos: of_argument(Partial::arccosine); break;
        case Function::atan: of_argument(Partial::arctangent); break;
        case Function::atan2:
            computed(0, Partial::atan2_first, {value(0), value(1)});
            computed(1, Partial::atan2_second, {value(0), value(1)});
            break;
        case Function::sinh: of_argument(Partial::hyperbolic_cosine); break;
        case Function::cosh: of_argument(Partial::hyperbolic_sine); break;
        case Function::tanh: of_result(Partial::hyperbolic_tangent); break;
        case Function::asinh: of_argument(Partial::area_sine); break;
        case Function::acosh: of_argument(Partial::area_cosine); break;
        case Function::atanh: of_argument(Partial::area_tangent); break;
        case Function::exp: p[0] = r; break;
        case Function::ln: of_argument(Partial::reciprocal); break;
        case Function::log2: of_argument(Partial::log2); break;
        case Function::log10: of_argument(Partial::log10); break;
        case Function::sqrt: of_result(Partial::square_root); break;
        case Function::abs: of_argument(Partial::sign); break;
        case Function::sum: std::fill(p.begin(), p.end(), constant(1.0)); break;
        case Function::avg: std::fill(p.begin(), p.end(), constant(1.0 / argc)); break;
        default: break;  // sign, rint, min, max, unknown: handled before
    }
    return p;
}

// dr/dz = sum over the arguments k of p_k * da_k/dz for every variable z of the arguments.
// Products of numbers are folded; a sum that is a single lane times 1 is that lane; a
// derivative that comes out as the number 0 is left out (it is zero everywhere).
void ProgramBuilder::combine(const std::vector<Operand>& partials, std::size_t first, StackValue& result) {
    for (const int z : variables_of(first)) {
        double number = 0.0;
        std::vector<Operand> terms;  // pairs p, q
        for (std::size_t k = 0; k < partials.size(); ++k) {
            const Operand* q = lane_of(stack_[first + k].derivatives, z);
            const Operand& pk = partials[k];
            if (q == nullptr || pk.is_constant(0.0) || q->is_constant(0.0)) continue;
            if (pk.place == Place::constant && q->place == Place::constant) {
                number += pk.value * q->value;
                continue;
            }
            terms.push_back(pk);
            terms.push_back(*q);
        }
        Operand lane;
        if (terms.empty()) {
            if (number == 0.0) continue;
            lane = constant(number);
        } else if (terms.size() == 2 && number == 0.0 && (terms[0].is_constant(1.0) || terms[1].is_constant(1.0))) {
            lane = terms[0].is_constant(1.0) ? terms[1] : terms[0];
            hold(lane);
        } else {
            if (number != 0.0) {
                terms.push_back(constant(number));
                terms.push_back(constant(1.0));
            }
            DerivativeOp op;
            op.kind = DerivativeOp::Kind::combine;
            op.count = static_cast<int>(terms.size() / 2);
            op.x_only = is_x(z);
            lane = emit(op, terms);
        }
        result.derivatives.push_back(DerivativeLane{z, lane});
    }
}

// c ? y : z: the derivative of the branch taken at each point (the condition's own
// derivatives do not enter: it only chooses).
void ProgramBuilder::select(std::size_t first, StackValue& result) {
    const StackValue& condition = stack_[first];
    const StackValue& taken = stack_[first + 1];
    const StackValue& other = stack_[first + 2];
    std::vector<int> variables;
    for (const auto* v : {&taken, &other})
        for (const DerivativeLane& d : v->derivatives) variables.push_back(d.variable);
    std::sort(variables.begin(), variables.end());
    variables.erase(std::unique(variables.begin(), variables.end()), variables.end());
    for (const int z : variables) {
        const Operand* y = lane_of(taken.derivatives, z);
        const Operand* n = lane_of(other.derivatives, z);
        const Operand yes = y != nullptr ? *y : constant(0.0), no = n != nullptr ? *n : constant(0.0);
        Operand lane;
        if (yes.place == Place::constant && no.place == Place::constant && yes.value == no.value) {
            lane = yes;
        } else {
            DerivativeOp op;
            op.kind = DerivativeOp::Kind::select;
            op.count = 3;
            op.x_only = is_x(z);
            lane = emit(op, {condition.value, yes, no});
        }
        result.derivatives.push_back(DerivativeLane{z, lane});
    }
}

// min and max: the derivative of the argument whose value the function returns.
void ProgramBuilder::choose(Partial which, std::size_t first, StackValue& result) {
    const std::vector<int> variables = variables_of(first);
    std::vector<Operand> values;
    for (std::size_t k = first; k < stack_.size(); ++k) values.push_back(stack_[k].value);
    const bool x_only_all = std::all_of(variables.begin(), variables.end(), [&](int z) { return is_x(z); });
    const Operand index = partial(which, values, x_only_all);
    for (const int z : variables) {
        std::vector<Operand> inputs = {index};
        for (std::size_t k = first; k < stack_.size(); ++k) {
            const Operand* q = lane_of(stack_[k].derivatives, z);
            inputs.push_back(q != nullptr ? *q : constant(0.0));
        }
        DerivativeOp op;
        op.kind = DerivativeOp::Kind::choose;
        op.count = static_cast<int>(values.size());
        op.x_only = is_x(z);
        result.derivatives.push_back(DerivativeLane{z, emit(op, inputs)});
    }
}

void ColumnWork::reserve(const ColumnNeeds& needs) {
    const auto grow = [](auto& v, int size) {
        if (size > static_cast<int>(v.size())) v.resize(static_cast<std::size_t>(size));
    };
    grow(columns, needs.column_slots * kChunkPoints);
    grow(scalars, needs.scalar_slots);
    grow(gathered, needs.arguments);
    grow(lanes, needs.inputs);
}

std::optional<ColumnProgram> ColumnProgram::translate(const mu::ParserBase& parser,
                                                      const double* slots, int m, int np) {
    if (!known_muparser(parser)) return std::nullopt;
    const mu::ParserByteCode& code = parser.GetByteCode();
    if (code.GetSize() == 0) return std::nullopt;
    const mu::SToken* tokens = code.GetBase();
    const auto size = static_cast<std::ptrdiff_t>(code.GetSize());
    ProgramBuilder b(parser, m, np);
    // The open if-then-else: the stack size below its condition, and the token positions
    // its jumps must land on (its cmELSE, then its cmENDIF).
    struct Branch {
        int below;
        std::ptrdiff_t next_jump;
    };
    std::vector<Branch> open;
    for (std::ptrdiff_t t = 0; t < size; ++t) {
        const mu::SToken& token = tokens[t];
        const mu::ECmdCode c = token.Cmd;
        if (c == mu::cmEND) {
            if (b.stack_size() != 1 || !open.empty()) return std::nullopt;
            return b.finish();
        }
        Step step;
        step.code = c;
        if (c == mu::cmVAL) {
            b.push_constant(token.Val.data2);
        } else if (c == mu::cmVAR || c == mu::cmVARPOW2 || c == mu::cmVARPOW3 ||
                   c == mu::cmVARPOW4 || c == mu::cmVARMUL) {
            const std::optional<Operand> v = bound_variable(token.Val.ptr, slots, m, np);
            if (!v) return std::nullopt;
            b.push_variable(*v);
            if (c != mu::cmVAR) {
                step.factor = token.Val.data;
                step.offset = token.Val.data2;
                b.apply(step, 1);
            }
        } else if (is_binary(c)) {
            if (b.stack_size() < 2) return std::nullopt;
            b.apply(step, 2);
        } else if (c == mu::cmFUNC) {
            const int argc = token.Fun.argc;
            step.function = token.Fun.cb;
            step.variable_arguments = argc < 0;
            const int count = argc < 0 ? -argc : argc;
            if (!step.function || (argc < 0 && count < 1) || (argc >= 0 && count > kMostFixedArguments) ||
                b.stack_size() < count)
                return std::nullopt;
            if (step.variable_arguments) b.note_arguments(count);
            b.apply(step, count);
        } else if (c == mu::cmIF) {
            // The condition stays on the stack below both branches; Eval() pops it here.
            if (b.stack_size() < 1 || token.Oprt.offset <= 0) return std::nullopt;
            open.push_back(Branch{b.stack_size() - 1, t + token.Oprt.offset});
        } else if (c == mu::cmELSE) {
            if (open.empty() || open.back().next_jump != t || b.stack_size() != open.back().below + 2 ||
                token.Oprt.offset <= 0)
                return std::nullopt;
            open.back().next_jump = t + token.Oprt.offset;
        } else if (c == mu::cmENDIF) {
            if (open.empty() || open.back().next_jump != t || b.stack_size() != open.back().below + 3)
                return std::nullopt;
            open.pop_back();
            step.code = kSelect;
            b.apply(step, 3);
        } else {
            return std::nullopt;  // strings, bulk functions, assignments, unknown codes
        }
    }
    return std::nullopt;  // no end mark
}

namespace {

// Raises largest[i] to |r[i]| at each of `count` points; a result computed once for the
// chunk (`points` 1) counts at every point. Not-a-number values are passed over.
void raise_largest_magnitudes(const double* r, int points, int count, double* largest) {
    for (int i = 0; i < count; ++i) largest[i] = std::fmax(largest[i], std::fabs(r[points == 1 ? 0 : i]));
}

}  // namespace

ColumnFinite ColumnProgram::run(const ColumnInputs& in, const ColumnOutputs& out, ColumnWork& work) const {
    const int n = in.n;
    ColumnFinite finite;
    if (n <= 0) return finite;
    const bool derivatives = out.derivatives() && differentiable_;
    const bool with_x = out.jac_x != nullptr;
    const int stride = std::min(n, kChunkPoints);
    Lane args[kMostFixedArguments];
    for (int start = 0; start < n; start += stride) {
        const int count = std::min(stride, n - start);
        const auto lane = [&](const Operand& o) -> Lane {
            switch (o.place) {
                case Place::x_column:
                    return {in.x + static_cast<std::ptrdiff_t>(o.index) * in.ldx + start, true};
                case Place::parameter: return {in.beta + o.index, false};
                case Place::column:
                    return {work.columns.data() + static_cast<std::ptrdiff_t>(o.index) * stride, true};
                case Place::scalar: return {&work.scalars[static_cast<std::size_t>(o.index)], false};
                case Place::constant: break;
            }
            return {&o.value, false};
        };
        const auto target = [&](const Operand& o) {
            return o.place == Place::column ? work.columns.data() + static_cast<std::ptrdiff_t>(o.index) * stride
                                            : &work.scalars[static_cast<std::size_t>(o.index)];
        };
        for (const Step& s : steps_) {
            double* r = target(s.result);
            const int points = s.result.per_point() ? count : 1;
            const Operand* first = operands_.data() + s.first;
            switch (s.code) {
                case mu::cmVARPOW2: unary([](double v) { return v * v; }, lane(*first), r, points); break;
                case mu::cmVARPOW3: unary([](double v) { return v * v * v; }, lane(*first), r, points); break;
                case mu::cmVARPOW4:
                    unary([](double v) { return v * v * v * v; }, lane(*first), r, points);
                    break;
                case mu::cmVARMUL: {
                    const double factor = s.factor, offset = s.offset;
                    if (std::isnan(factor) || std::isnan(offset))
                        unary([=](double v) {
                            const double product = first_nan(v, factor, v * factor);
                            return first_nan(product, offset, product + offset);
                        }, lane(*first), r, points);
                    else
                        unary([=](double v) { return v * factor + offset; }, lane(*first), r, points);
                    break;
                }
                case mu::cmFUNC:
                    if (s.variable_arguments) {
                        // Lanes of a long argument list are looked up per point instead of kept.
                        for (int i = 0; i < points; ++i) {
                            for (int k = 0; k < s.argc; ++k)
                                work.gathered[static_cast<std::size_t>(k)] = lane(first[k]).at(i);
                            r[i] = s.function.call_multfun(work.gathered.data(), s.argc);
                        }
                    } else if (s.argc == 0) {
                        for (int i = 0; i < points; ++i) r[i] = s.function.call_fun<0>();
                    } else {
                        for (int k = 0; k < s.argc; ++k) args[k] = lane(first[k]);
                        function_call(s, args, r, points);
                    }
                    break;
                case kSelect:  // Eval() takes the second branch where the condition is 0
                    ternary([](double c, double y, double z) { return c == 0 ? z : y; }, lane(first[0]),
                            lane(first[1]), lane(first[2]), r, points);
                    break;
                default: binary_operator(s.code, lane(first[0]), lane(first[1]), r, points); break;
            }
            if (work.largest_magnitudes != nullptr)
                raise_largest_magnitudes(r, points, count, work.largest_magnitudes + start);
            if (!derivatives) continue;
            const DerivativeOp* ops = derivative_ops_.data() + s.derivatives_first;
            for (int d = 0; d < s.derivatives_count; ++d) {
                const DerivativeOp& op = ops[d];
                if (op.x_only && !with_x) continue;
                const Operand* inputs = derivative_operands_.data() + op.first;
                const int input_count = op.input_count();
                for (int k = 0; k < input_count; ++k) work.lanes[static_cast<std::size_t>(k)] = lane(inputs[k]);
                run_derivative(op, work.lanes.data(), target(op.out), op.out.per_point() ? count : 1);
            }
        }
        const Lane result = lane(result_);
        const bool values = out.f != nullptr ? copy_lane(result, out.f + start, count) : finite_lane(result, count);
        finite.values = values && finite.values;
        if (derivatives) {
            // Every derivative column: the lane of its variable, or zeros.
            auto d = result_derivatives_.begin();
            const int variables = np_ + (with_x ? m_ : 0);
            for (int z = 0; z < variables; ++z) {
                if (z < np_ && out.jac_beta == nullptr) continue;
                double* column = z < np_ ? out.jac_beta + static_cast<std::ptrdiff_t>(z) * out.ld
                                         : out.jac_x + static_cast<std::ptrdiff_t>(z - np_) * out.ld;
                while (d != result_derivatives_.end() && d->variable < z) ++d;
                if (d != result_derivatives_.end() && d->variable == z)
                    finite.derivatives = copy_lane(lane(d->lane), column + start, count) && finite.derivatives;
                else
                    std::fill(column + start, column + start + count, 0.0);
            }
        }
    }
    return finite;
}

}  // namespace kalvent::formula
