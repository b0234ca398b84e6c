// Fuzz target: arbitrary text as formulas for FormulaModel::compile. The first line holds
// the formulas (separated by ;), the second the x names and the third the parameter names
// (separated by ,); absent lines take "t,u" and "a,b,c". Every input must end in a model or
// in a FormulaError with a message; a model evaluates at a few points (special values
// among them), its report of finite values agrees with the values it wrote, and the values
// equal bit for bit those of muParser's Eval() called point by point.
//
// Derivatives: the model has them (every formula compile() accepts has them with muParser
// 2.3.3); computed beside the values, the values stay those of Eval() bit for bit and the
// report of finite derivatives agrees with what was written. Where a formula has none of
// the functions without a derivative everywhere (abs, sign, rint, min, max, comparisons,
// logic, if-then-else), every derivative is checked against central differences at the
// ordinary points: where the differences with steps h and h/phi (phi the golden ratio)
// agree with each other (the formula is smooth there, and both steps are resolved) and no
// value the formula computes there is so large that its rounding could hide a step, the
// exact derivative must agree with them.
#include <algorithm>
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

bool all_finite(const std::vector<double>& v) {
    return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

// Could the formulas hold a function whose derivative is not its slope everywhere (a step
// or a kink), where differences and derivatives may disagree?
bool may_have_steps(const std::vector<std::string>& formulas) {
    static const char* const kNames[] = {"abs", "sign", "rint", "min", "max", "<", ">", "=", "!",
                                         "&", "|", "?"};
    for (const std::string& f : formulas)
        for (const char* name : kNames)
            if (f.find(name) != std::string::npos) return true;
    return false;
}

// The model's values and derivatives at kPoints points; the difference checks move one
// variable (an x column, or a parameter) at a time.
struct Sample {
    kalvent::FormulaEvaluator& evaluator;
    int points, np, m, nq;
    std::vector<double> beta, x;

    // The values with variable z (parameter z < np, else x column z - np) moved by
    // step[i] at point i (a parameter by step[0]); false when any is not finite.
    bool values_moved(int z, const std::vector<double>& step, std::vector<double>& f) {
        std::vector<double> b = beta, xs = x;
        if (z < np)
            b[z] += step[0];
        else
            for (int i = 0; i < points; ++i) xs[i + points * (z - np)] += step[i];
        f.assign(static_cast<std::size_t>(points * nq), 0.0);
        return evaluator.evaluate(points, b.data(), xs.data(), points, f.data(), points);
    }
};

// Checks d f / d variable z against central differences with steps h and h/phi, at every
// point and formula where both differences exist and agree (relative 1e-6) and where the
// largest value computed at the point (largest[i]) rounds by at most 1e-7 of the step times
// the slope.
//
// Why these steps and this agreement: a step can be lost in the rounding of a large
// intermediate (sin(c + 4e10*t^2) moves its argument only by whole units in the last place
// of 4e11), so each difference sees its span rounded to K whole units of that intermediate
// rather than the span itself. With steps in the ratio 2 the two roundings often match (K
// and K/2) and both differences agree on the same wrong slope; with the irrational ratio
// phi, K1/K2 agrees with phi to 2e-6 only from K1 = 610 on (Fibonacci numbers), where the
// rounding moves the longer step's slope by at most 1/609, inside the 3e-3 the exact
// derivative is held to (1e-3 of |d1| + |d2| + |exact|). A point where neither step moved
// a value at all says nothing about the slope and is skipped. The agreement cannot see a
// step lost in one term while another term carries it (c + sin(c + 1e20) moves only
// through its first c): a term is lost only where a value of the formula is large against
// the step times its slope, so such points are skipped by their largest value.
void check_against_differences(Sample& s, int z, const std::vector<double>& f, const double* derivative,
                               int stride, const std::vector<double>& largest) {
    constexpr double kInverseGoldenRatio = 0.6180339887498949;
    const int n = s.points;
    std::vector<double> h(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double v = z < s.np ? s.beta[z] : s.x[i + n * (z - s.np)];
        h[i] = 1e-5 * (1.0 + std::abs(v));
        if (z < s.np) h[i] = h[0];
    }
    std::vector<double> shorter(h), minus(h), minus_shorter(h);
    for (int i = 0; i < n; ++i) {
        shorter[i] = h[i] * kInverseGoldenRatio;
        minus[i] = -h[i];
        minus_shorter[i] = -shorter[i];
    }
    std::vector<double> fp, fm, fps, fms;
    // Any value that is not finite among the moved ones: differences not compared at all.
    if (!s.values_moved(z, h, fp) || !s.values_moved(z, minus, fm) || !s.values_moved(z, shorter, fps) ||
        !s.values_moved(z, minus_shorter, fms))
        return;
    for (int l = 0; l < s.nq; ++l)
        for (int i = 0; i < n; ++i) {
            const int k = i + n * l;
            if (fp[k] == fm[k] && fps[k] == fms[k]) continue;  // neither step resolved
            const int c = z < s.np ? 0 : i;
            const double d1 = (fp[k] - fm[k]) / (2 * h[c]), d2 = (fps[k] - fms[k]) / (2 * shorter[c]);
            const double scale = std::abs(d1) + std::abs(d2) + 1e-12 * (1 + std::abs(f[k])) / h[c];
            if (std::abs(d1 - d2) > 1e-6 * scale) continue;  // not smooth here at this scale
            const double exact = derivative[i + static_cast<std::ptrdiff_t>(stride) * l];
            const double rounding = largest[i] * std::numeric_limits<double>::epsilon() / h[c];
            if (!(rounding <= 1e-7 * (std::abs(exact) + std::abs(d1)))) continue;  // a step may be lost
            check(std::abs(exact - d1) <= 1e-3 * (scale + std::abs(exact)));
        }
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
        const int m = model.m(), nq = model.nq(), np = model.np();
        std::vector<double> beta(np), x(kPoints * m), f(kPoints * nq), f_points(f.size());
        for (std::size_t k = 0; k < beta.size(); ++k) beta[k] = 0.5 + 0.25 * k;
        if (!beta.empty() && size % 3 == 0) beta.back() = kValues[size % kCount];
        for (std::size_t k = 0; k < x.size(); ++k) x[k] = kValues[k % kCount];
        kalvent::FormulaEvaluator evaluator = model.evaluator();
        const bool finite = evaluator.evaluate(kPoints, beta.data(), x.data(), kPoints, f.data(), kPoints);
        check(finite == all_finite(f));
        kalvent::FormulaEvaluator by_points = model.evaluator();
        kalvent::FormulaEvaluatorInternals::evaluate_point_by_point(by_points);
        by_points.evaluate(kPoints, beta.data(), x.data(), kPoints, f_points.data(), kPoints);
        check(std::memcmp(f.data(), f_points.data(), f.size() * sizeof(double)) == 0);

        // The values again with every derivative beside them.
        check(evaluator.has_derivatives());
        std::vector<double> f_d(f.size()), jac_beta(static_cast<std::size_t>(kPoints * np * nq)),
            jac_x(static_cast<std::size_t>(kPoints * m * nq));
        const kalvent::FormulaFinite with = evaluator.evaluate(
            kPoints, beta.data(), x.data(), kPoints, f_d.data(), kPoints,
            kalvent::FormulaDerivatives{jac_beta.data(), jac_x.data(), kPoints});
        check(std::memcmp(f_d.data(), f_points.data(), f.size() * sizeof(double)) == 0);
        check(with.values == finite);
        check(with.derivatives == (all_finite(jac_beta) && all_finite(jac_x)));

        // Against differences, at the 5 ordinary points (every x column holds ordinary
        // values at the first 5 points of its own) with parameters that are numbers.
        if (may_have_steps(formulas) || !std::all_of(beta.begin(), beta.end(), [](double b) { return std::isfinite(b); }))
            return 0;
        constexpr int kOrdinary = 5;
        Sample s{evaluator, kOrdinary, np, m, nq, beta, {}};
        s.x.resize(static_cast<std::size_t>(kOrdinary * m));
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < kOrdinary; ++i) s.x[i + kOrdinary * j] = kValues[(i + j) % kOrdinary];
        std::vector<double> fs(static_cast<std::size_t>(kOrdinary * nq)), jb(static_cast<std::size_t>(kOrdinary * np * nq)),
            jx(static_cast<std::size_t>(kOrdinary * m * nq));
        std::vector<double> largest(static_cast<std::size_t>(kOrdinary), 0.0);
        kalvent::FormulaEvaluatorInternals::record_largest_magnitudes(evaluator, largest.data());
        const kalvent::FormulaFinite ordinary = evaluator.evaluate(kOrdinary, beta.data(), s.x.data(), kOrdinary, fs.data(),
                                                 kOrdinary, kalvent::FormulaDerivatives{jb.data(), jx.data(), kOrdinary});
        kalvent::FormulaEvaluatorInternals::record_largest_magnitudes(evaluator, nullptr);
        if (!ordinary) return 0;
        for (int z = 0; z < np + m; ++z) {
            const bool parameter = z < np;
            const double* d = parameter ? jb.data() + kOrdinary * z : jx.data() + kOrdinary * (z - np);
            check_against_differences(s, z, fs, d, kOrdinary * (parameter ? np : m), largest);
        }
    } catch (const kalvent::FormulaError& e) {
        check(e.what()[0] != '\0');
    }
    return 0;
}
