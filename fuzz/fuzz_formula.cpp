// Fuzz target: arbitrary text as formulas for FormulaModel::compile. The first line holds
// the formulas (separated by ;), the second the x names and the third the parameter names
// (separated by ,); absent lines take "t,u" and "a,b,c". Every input must end in a model or
// in a FormulaError with a message; a model evaluates at a few points (special values
// among them), its report of finite values agrees with the values it wrote, and the values
// equal bit for bit those of muParser's Eval() called point by point.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "formula/evaluator_internals.hpp"
#include "kalvent/formula.hpp"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) parts.push_back(part);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> lines =
        split(std::string(reinterpret_cast<const char*>(data), size), '\n');
    if (lines.empty()) return 0;
    const std::vector<std::string> formulas = split(lines[0], ';');
    const std::vector<std::string> x_names = lines.size() > 1 ? split(lines[1], ',') : split("t,u", ',');
    const std::vector<std::string> parameters = lines.size() > 2 ? split(lines[2], ',') : split("a,b,c", ',');
    try {
        const kalvent::FormulaModel model = kalvent::FormulaModel::compile(formulas, x_names, parameters);
        check(model.nq() == static_cast<int>(formulas.size()) && model.m() == static_cast<int>(x_names.size()));
        // Ordinary values, then NaN of both signs, infinities and zeros of both signs.
        constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
        constexpr double kInf = std::numeric_limits<double>::infinity();
        const double kValues[] = {-1.0, -0.25, 0.5, 1.75, 3.0, kNaN, -kNaN, kInf, -kInf, 0.0, -0.0};
        constexpr int kCount = sizeof kValues / sizeof kValues[0], kPoints = 13;
        const int m = model.m(), nq = model.nq();
        std::vector<double> beta(model.np()), x(kPoints * m), f(kPoints * nq), f_points(f.size());
        for (std::size_t k = 0; k < beta.size(); ++k) beta[k] = 0.5 + 0.25 * k;
        if (!beta.empty() && size % 3 == 0) beta.back() = kValues[size % kCount];
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = kValues[k % kCount];
        kalvent::FormulaEvaluator evaluator = model.evaluator();
        const bool finite = evaluator.evaluate(kPoints, beta.data(), x.data(), kPoints, f.data(), kPoints);
        bool all_finite = true;
        for (double v : f) all_finite = all_finite && std::isfinite(v);
        check(finite == all_finite);
        kalvent::FormulaEvaluator by_points = model.evaluator();
        kalvent::FormulaEvaluatorInternals::evaluate_point_by_point(by_points);
        by_points.evaluate(kPoints, beta.data(), x.data(), kPoints, f_points.data(), kPoints);
        check(std::memcmp(f.data(), f_points.data(), f.size() * sizeof(double)) == 0);
    } catch (const kalvent::FormulaError& e) {
        check(e.what()[0] != '\0');
    }
    return 0;
}
