// A formula's muParser bytecode run one operation at a time over all the points of a call.
//
// The translation walks the bytecode once with a stack of operands, as Eval() walks it with
// a stack of numbers: a variable or a number only pushes where its values are (nothing is
// copied), an operation pops its arguments and pushes its result, which lives in the work
// column (or work scalar) of the stack position it lands on. The run then does each
// operation over the whole column. The operations are written exactly as muParser 2.3.3's
// Eval() writes them (the project is compiled without contraction into fused
// multiply-adds, like the library), so each point gets the same roundings.
#include "formula/column_program.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

namespace kalvent::formula {

namespace {

// muParser's callbacks with a fixed argument count take at most this many values.
constexpr int kMostFixedArguments = 10;

// Is this the muParser whose bytecode this file knows (2.3.3), both the headers it was
// compiled against and the library it runs with?
bool known_muparser(const mu::ParserBase& parser) {
    constexpr bool codes = mu::cmLE == 0 && mu::cmLOR == 12 && mu::cmASSIGN == 13 &&
                           mu::cmVAR == 20 && mu::cmVAL == 21 && mu::cmVARPOW2 == 22 &&
                           mu::cmVARMUL == 25 && mu::cmFUNC == 26 && mu::cmEND == 33;
    const auto is_2_3_3 = [](const std::string& version) {
        return version.rfind("2.3.3", 0) == 0 && (version.size() == 5 || version[5] == ' ');
    };
    return codes && is_2_3_3(mu::ParserVersion) && is_2_3_3(parser.GetVersion(mu::pviBRIEF));
}

// The built-in binary operators (cmLE .. cmLOR; not cmASSIGN).
bool is_binary(mu::ECmdCode code) { return code >= mu::cmLE && code <= mu::cmLOR; }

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

// The result of an arithmetic operation u op v, with the NaN that muParser's compiled
// `u op= v` gives when both operands are NaN: the first one's (quieted), by the rule of the
// SSE instructions it runs on. A compiler may swap the operands of + and * in the loops
// below, which would pick v's; the choice is made here instead. `r` is u op v.
// (Both values are computed and one is selected, so that the loops stay vectorisable.)
double first_nan(double u, double v, double r) {
    const double quiet_u = u + u;
    return std::isnan(u) && std::isnan(v) ? quiet_u : r;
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
// when no argument varies).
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

// Appends step s over the top `argc` operands of `stack` to the program's steps and
// arguments, and replaces those operands by the step's result.
void append_step(Step s, int argc, std::vector<Operand>& stack, std::vector<Step>& steps,
                std::vector<Operand>& operands) {
    const int position = static_cast<int>(stack.size()) - argc;
    s.first = static_cast<int>(operands.size());
    s.argc = argc;
    s.position = position;
    s.per_point = s.code == mu::cmFUNC && argc == 0;  // called at every point, as Eval() does
    for (std::size_t k = static_cast<std::size_t>(position); k < stack.size(); ++k) {
        operands.push_back(stack[k]);
        s.per_point = s.per_point || stack[k].per_point();
    }
    stack.resize(static_cast<std::size_t>(position));
    stack.push_back(Operand{s.per_point ? Place::column : Place::scalar, position, 0.0});
    steps.push_back(s);
}

}  // namespace

void ColumnWork::grow(int points, int stack_depth, int arguments) {
    n = std::max(n, points);
    depth = std::max(depth, stack_depth);
    columns.resize(static_cast<std::size_t>(std::max(depth - 1, 0)) * static_cast<std::size_t>(n));
    scalars.resize(static_cast<std::size_t>(depth));
    if (arguments > static_cast<int>(gathered.size())) gathered.resize(static_cast<std::size_t>(arguments));
}

std::optional<ColumnProgram> ColumnProgram::translate(const mu::ParserBase& parser,
                                                      const double* slots, int m, int np) {
    if (!known_muparser(parser)) return std::nullopt;
    const mu::ParserByteCode& code = parser.GetByteCode();
    if (code.GetSize() == 0) return std::nullopt;
    const mu::SToken* tokens = code.GetBase();
    ColumnProgram p;
    std::vector<Operand> stack;
    const auto deepen = [&p](int depth) { p.depth_ = std::max(p.depth_, depth); };
    for (std::size_t t = 0; t < code.GetSize(); ++t) {
        const mu::SToken& token = tokens[t];
        const mu::ECmdCode c = token.Cmd;
        if (c == mu::cmEND) {
            if (stack.size() != 1) return std::nullopt;
            p.result_ = stack.front();
            return p;
        }
        Step step;
        step.code = c;
        if (c == mu::cmVAL) {
            stack.push_back(Operand{Place::constant, 0, token.Val.data2});
        } else if (c == mu::cmVAR || c == mu::cmVARPOW2 || c == mu::cmVARPOW3 ||
                   c == mu::cmVARPOW4 || c == mu::cmVARMUL) {
            const std::optional<Operand> v = bound_variable(token.Val.ptr, slots, m, np);
            if (!v) return std::nullopt;
            stack.push_back(*v);
            if (c != mu::cmVAR) {
                step.factor = token.Val.data;
                step.offset = token.Val.data2;
                append_step(step, 1, stack, p.steps_, p.operands_);
            }
        } else if (is_binary(c)) {
            if (stack.size() < 2) return std::nullopt;
            append_step(step, 2, stack, p.steps_, p.operands_);
        } else if (c == mu::cmFUNC) {
            const int argc = token.Fun.argc;
            step.function = token.Fun.cb;
            step.variable_arguments = argc < 0;
            const int count = argc < 0 ? -argc : argc;
            if (!step.function || (argc < 0 && count < 1) || (argc >= 0 && count > kMostFixedArguments) ||
                static_cast<int>(stack.size()) < count)
                return std::nullopt;
            if (step.variable_arguments) p.gathered_ = std::max(p.gathered_, count);
            append_step(step, count, stack, p.steps_, p.operands_);
        } else {
            return std::nullopt;  // jumps, strings, bulk functions, assignments, unknown codes
        }
        deepen(static_cast<int>(stack.size()));
    }
    return std::nullopt;  // no end mark
}

void ColumnProgram::run(const ColumnInputs& in, double* out, ColumnWork& work) const {
    const int n = in.n;
    const auto column = [&](int position) {
        return position == 0 ? out : work.columns.data() + static_cast<std::ptrdiff_t>(position - 1) * n;
    };
    const auto lane = [&](const Operand& o) -> Lane {
        switch (o.place) {
            case Place::x_column: return {in.x + static_cast<std::ptrdiff_t>(o.index) * in.ldx, true};
            case Place::parameter: return {in.beta + o.index, false};
            case Place::column: return {column(o.index), true};
            case Place::scalar: return {&work.scalars[static_cast<std::size_t>(o.index)], false};
            case Place::constant: break;
        }
        return {&o.value, false};
    };
    Lane args[kMostFixedArguments];
    for (const Step& s : steps_) {
        double* r = s.per_point ? column(s.position) : &work.scalars[static_cast<std::size_t>(s.position)];
        const int count = s.per_point ? n : 1;
        const Operand* first = operands_.data() + s.first;
        switch (s.code) {
            case mu::cmVARPOW2: unary([](double v) { return v * v; }, lane(*first), r, count); break;
            case mu::cmVARPOW3: unary([](double v) { return v * v * v; }, lane(*first), r, count); break;
            case mu::cmVARPOW4:
                unary([](double v) { return v * v * v * v; }, lane(*first), r, count);
                break;
            case mu::cmVARMUL: {
                const double factor = s.factor, offset = s.offset;
                if (std::isnan(factor) || std::isnan(offset))
                    unary([=](double v) {
                        const double product = first_nan(v, factor, v * factor);
                        return first_nan(product, offset, product + offset);
                    }, lane(*first), r, count);
                else
                    unary([=](double v) { return v * factor + offset; }, lane(*first), r, count);
                break;
            }
            case mu::cmFUNC:
                if (s.variable_arguments) {
                    // Lanes of a long argument list are looked up per point instead of kept.
                    for (int i = 0; i < count; ++i) {
                        for (int k = 0; k < s.argc; ++k) work.gathered[static_cast<std::size_t>(k)] = lane(first[k]).at(i);
                        r[i] = s.function.call_multfun(work.gathered.data(), s.argc);
                    }
                } else {
                    for (int k = 0; k < s.argc; ++k) args[k] = lane(first[k]);
                    function_call(s, args, r, count);
                }
                break;
            default: binary_operator(s.code, lane(first[0]), lane(first[1]), r, count); break;
        }
    }
    if (result_.place == Place::column) return;  // position 0: the steps wrote `out`
    const Lane result = lane(result_);
    if (result.varies)
        std::copy(result.values, result.values + n, out);
    else
        std::fill(out, out + n, result.values[0]);
}

}  // namespace kalvent::formula
