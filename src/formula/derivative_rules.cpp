// Partial derivatives of muParser's functions, one loop per function over a chunk of points.
//
// Each partial is written in the form that keeps its accuracy where the textbook form
// loses it: 1 - u^2 as (1 - u)(1 + u) near |u| = 1, sech^2 as (1 - tanh)(1 + tanh), the
// derivatives of atan2 through hypot (no overflow of u^2 + v^2), 1/sqrt(u^2 + 1) as
// 1/hypot(u, 1).
#include "formula/derivative_rules.hpp"

#include <cmath>
#include <numbers>
#include <string_view>

namespace kalvent::formula {

namespace {

// The unary operators' callbacks of muParser 2.3.3, found by parsing "-v" and "+v" once
// (they are not in the parser's table of functions). Made once, never changed.
struct UnaryOperators {
    mu::erased_fun_type minus = nullptr, plus = nullptr;
};

mu::erased_fun_type first_function(mu::Parser& parser, const char* expression) {
    parser.SetExpr(expression);
    parser.Eval();
    const mu::ParserByteCode& code = parser.GetByteCode();
    const mu::SToken* tokens = code.GetBase();
    for (std::size_t t = 0; t < code.GetSize(); ++t)
        if (tokens[t].Cmd == mu::cmFUNC) return tokens[t].Fun.cb._pRawFun;
    return nullptr;
}

UnaryOperators find_unary_operators() {
    UnaryOperators found;
    try {
        mu::Parser parser;
        double v = 1.0;
        parser.DefineVar("v", &v);
        parser.EnableOptimizer(false);  // "+v" keeps its operator
        found.minus = first_function(parser, "-v");
        found.plus = first_function(parser, "+v");
    } catch (const mu::Parser::exception_type&) {
        // Not found: formulas with unary operators then have no derivatives.
    }
    return found;
}

const UnaryOperators& unary_operators() {
    static const UnaryOperators operators = find_unary_operators();
    return operators;
}

Function function_named(std::string_view name) {
    struct Named {
        std::string_view name;
        Function function;
    };
    static constexpr Named kNames[] = {
        {"sin", Function::sin},     {"cos", Function::cos},     {"tan", Function::tan},
        {"asin", Function::asin},   {"acos", Function::acos},   {"atan", Function::atan},
        {"atan2", Function::atan2}, {"sinh", Function::sinh},   {"cosh", Function::cosh},
        {"tanh", Function::tanh},   {"asinh", Function::asinh}, {"acosh", Function::acosh},
        {"atanh", Function::atanh}, {"exp", Function::exp},     {"ln", Function::ln},
        {"log", Function::ln},      {"log2", Function::log2},   {"log10", Function::log10},
        {"sqrt", Function::sqrt},   {"abs", Function::abs},     {"sign", Function::sign},
        {"rint", Function::rint},   {"sum", Function::sum},     {"avg", Function::avg},
        {"min", Function::min},     {"max", Function::max},
    };
    for (const Named& n : kNames)
        if (n.name == name) return n.function;
    return Function::unknown;
}

// The index of the first argument that is less (greater, when `greatest`) than every
// argument before it and not less than any after it: the argument whose value min (max)
// returns, the first one at a tie.
double chosen_argument(const Lane* args, int argc, int i, bool greatest) {
    int best = 0;
    double value = args[0].at(i);
    for (int k = 1; k < argc; ++k) {
        const double v = args[k].at(i);
        if (greatest ? value < v : v < value) {
            best = k;
            value = v;
        }
    }
    return best;
}

}  // namespace

Function function_of(const mu::ParserBase& parser, const mu::generic_callable_type& callback) {
    if (callback._pUserData != nullptr) return Function::unknown;  // muParser's own take none
    const mu::erased_fun_type address = callback._pRawFun;
    const UnaryOperators& unary = unary_operators();
    if (address == unary.minus) return Function::minus;
    if (address == unary.plus) return Function::plus;
    for (const auto& [name, definition] : parser.GetFunDef())
        if (reinterpret_cast<mu::erased_fun_type>(definition.GetAddr()) == address)
            return function_named(name);
    return Function::unknown;
}

void compute_partial(Partial p, const Lane* in, int input_count, double* out, int count) {
    const Lane u = in[0];
    const Lane v = input_count > 1 ? in[1] : in[0];
    switch (p) {
        case Partial::reciprocal: return unary([](double a) { return 1.0 / a; }, u, out, count);
        case Partial::negative_quotient:  // u the divisor, v the quotient
            return binary([](double d, double q) { return -q / d; }, u, v, out, count);
        case Partial::power_base:  // 0 for an exponent of 0: u^0 is 1 for every u
            return binary([](double a, double b) { return b == 0.0 ? 0.0 : b * std::pow(a, b - 1.0); },
                          u, v, out, count);
        case Partial::power_exponent:  // u the base, v the power: 0 where the power is 0
            return binary([](double a, double r) { return r == 0.0 ? 0.0 : r * std::log(a); }, u, v,
                          out, count);
        case Partial::twice: return unary([](double a) { return a + a; }, u, out, count);
        case Partial::three_squares: return unary([](double a) { return 3.0 * a * a; }, u, out, count);
        case Partial::four_cubes: return unary([](double a) { return 4.0 * a * a * a; }, u, out, count);
        case Partial::cosine: return unary([](double a) { return std::cos(a); }, u, out, count);
        case Partial::negative_sine: return unary([](double a) { return -std::sin(a); }, u, out, count);
        case Partial::tangent: return unary([](double r) { return 1.0 + r * r; }, u, out, count);
        case Partial::arcsine:
            return unary([](double a) { return 1.0 / std::sqrt((1.0 - a) * (1.0 + a)); }, u, out, count);
        case Partial::arccosine:
            return unary([](double a) { return -1.0 / std::sqrt((1.0 - a) * (1.0 + a)); }, u, out, count);
        case Partial::arctangent: return unary([](double a) { return 1.0 / (1.0 + a * a); }, u, out, count);
        case Partial::hyperbolic_cosine: return unary([](double a) { return std::cosh(a); }, u, out, count);
        case Partial::hyperbolic_sine: return unary([](double a) { return std::sinh(a); }, u, out, count);
        case Partial::hyperbolic_tangent:
            return unary([](double r) { return (1.0 - r) * (1.0 + r); }, u, out, count);
        case Partial::area_sine: return unary([](double a) { return 1.0 / std::hypot(a, 1.0); }, u, out, count);
        case Partial::area_cosine:
            return unary([](double a) { return 1.0 / std::sqrt((a - 1.0) * (a + 1.0)); }, u, out, count);
        case Partial::area_tangent:
            return unary([](double a) { return 1.0 / ((1.0 - a) * (1.0 + a)); }, u, out, count);
        case Partial::log2:
            return unary([](double a) { return 1.0 / (a * std::numbers::ln2); }, u, out, count);
        case Partial::log10:
            return unary([](double a) { return 1.0 / (a * std::numbers::ln10); }, u, out, count);
        case Partial::square_root: return unary([](double r) { return 0.5 / r; }, u, out, count);
        case Partial::sign:
            return unary([](double a) { return static_cast<double>((a > 0.0) - (a < 0.0)); }, u, out, count);
        case Partial::atan2_first:  // atan2(u, v) = the angle of (v, u)
            return binary([](double y, double x) {
                const double h = std::hypot(x, y);
                return x / h / h;
            }, u, v, out, count);
        case Partial::atan2_second:
            return binary([](double y, double x) {
                const double h = std::hypot(x, y);
                return -y / h / h;
            }, u, v, out, count);
        case Partial::first_least:
        case Partial::first_greatest: {
            const bool greatest = p == Partial::first_greatest;
            bool varies = false;
            for (int k = 0; k < input_count; ++k) varies = varies || in[k].varies;
            const int points = varies ? count : 1;
            for (int i = 0; i < points; ++i) out[i] = chosen_argument(in, input_count, i, greatest);
            return;
        }
    }
}

}  // namespace kalvent::formula
