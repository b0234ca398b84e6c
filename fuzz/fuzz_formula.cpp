// Fuzz target: arbitrary text as formulas for FormulaModel::compile. The first line holds
// the formulas (separated by ;), the second the x names and the third the parameter names
// (separated by ,); absent lines take "t,u" and "a,b,c". Every input must end in a model or
// in a FormulaError with a message; a model evaluates at a few points, and its report of
// finite values agrees with the values it wrote.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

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
        constexpr int kPoints = 3;
        const int m = model.m(), nq = model.nq();
        std::vector<double> beta(model.np()), x(kPoints * m), f(kPoints * nq);
        for (std::size_t k = 0; k < beta.size(); ++k) beta[k] = 0.5 + 0.25 * k;
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = -1.0 + 0.75 * k;
        kalvent::FormulaEvaluator evaluator = model.evaluator();
        const bool finite = evaluator.evaluate(kPoints, beta.data(), x.data(), kPoints, f.data(), kPoints);
        bool all_finite = true;
        for (double v : f) all_finite = all_finite && std::isfinite(v);
        check(finite == all_finite);
    } catch (const kalvent::FormulaError& e) {
        check(e.what()[0] != '\0');
    }
    return 0;
}
