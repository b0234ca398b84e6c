// The curve of a fit at new points with its confidence or prediction band, and the inverse
// prediction of a calibration (include/kalvent/prediction.hpp).
#include "kalvent/prediction.hpp"

#include <boost/math/tools/toms748_solve.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "stats/distributions.hpp"

namespace kalvent {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Relative step of the central differences of a model without derivatives: the cube root
// of the double spacing balances truncation against rounding.
const double kDifferenceStep = std::cbrt(std::numeric_limits<double>::epsilon());

// The range of the fitted x is scanned at this many intervals for the roots of an inverse
// prediction: a curve that crosses a reading twice within one interval is taken to cross
// it nowhere there.
constexpr int kScanIntervals = 1024;

// The curve is flat at a root where its slope times the span of the fitted x is below
// this share of its largest magnitude there: the root is then fixed by rounding, not by the
// curve (2^-26: half the digits of a double).
constexpr double kFlatSlope = 1.4901161193847656e-08;

// The bracketing solver stops when the root is known to this many bits.
constexpr int kRootBits = std::numeric_limits<double>::digits - 2;
constexpr std::uintmax_t kRootIterations = 200;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

std::string number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// The model's values at K points, and when asked its derivatives by beta and x in the
// layouts of ModelEvaluation (K rows).
struct PointValues {
    int k = 0, m = 0, np = 0, nq = 0;
    std::vector<double> f, jac_beta, jac_x;
    double value(int i, int l) const { return f[i + static_cast<std::size_t>(k) * l]; }
    double by_beta(int i, int b, int l) const {
        return jac_beta[i + static_cast<std::size_t>(k) * (b + static_cast<std::size_t>(np) * l)];
    }
    double by_x(int i, int j, int l) const {
        return jac_x[i + static_cast<std::size_t>(k) * (j + static_cast<std::size_t>(m) * l)];
    }
};

// One call of the model for values (and its own derivatives when given arrays for them).
void call(const DynamicModel& model, int k, const double* beta, const double* x, double* f,
          double* jb, double* jx) {
    const ModelEvaluation e{k, model.m, model.np, model.nq, beta, x, f, jb, jx};
    if (!model.evaluate(e))
        throw std::domain_error("the model cannot be evaluated at the points asked for");
}

// Values at K points x (K by M, column-major), with derivatives when `derivatives`: the
// model's own when it supplies them, else central differences.
PointValues evaluate_at(const DynamicModel& model, const Eigen::VectorXd& beta,
                        const Eigen::MatrixXd& x, bool derivatives) {
    PointValues v;
    v.k = static_cast<int>(x.rows());
    v.m = model.m;
    v.np = model.np;
    v.nq = model.nq;
    const std::size_t k = static_cast<std::size_t>(v.k);
    v.f.assign(k * v.nq, kNaN);
    if (!derivatives) {
        call(model, v.k, beta.data(), x.data(), v.f.data(), nullptr, nullptr);
        return v;
    }
    v.jac_beta.assign(k * v.np * v.nq, kNaN);
    v.jac_x.assign(k * v.m * v.nq, kNaN);
    if (model.supplies_derivatives) {
        call(model, v.k, beta.data(), x.data(), v.f.data(), v.jac_beta.data(), v.jac_x.data());
        return v;
    }
    call(model, v.k, beta.data(), x.data(), v.f.data(), nullptr, nullptr);
    std::vector<double> up(k * v.nq), down(k * v.nq);
    for (int b = 0; b < v.np; ++b) {
        Eigen::VectorXd moved = beta;
        const double h = kDifferenceStep * std::max(std::fabs(beta[b]), 1.0);
        moved[b] = beta[b] + h;
        call(model, v.k, moved.data(), x.data(), up.data(), nullptr, nullptr);
        moved[b] = beta[b] - h;
        call(model, v.k, moved.data(), x.data(), down.data(), nullptr, nullptr);
        for (int l = 0; l < v.nq; ++l)
            for (std::size_t i = 0; i < k; ++i)
                v.jac_beta[i + k * (b + static_cast<std::size_t>(v.np) * l)] =
                    (up[i + k * l] - down[i + k * l]) / (2 * h);
    }
    for (int j = 0; j < v.m; ++j) {
        Eigen::MatrixXd plus = x, minus = x;
        Eigen::VectorXd h(v.k);
        for (int i = 0; i < v.k; ++i) {
            h[i] = kDifferenceStep * std::max(std::fabs(x(i, j)), 1.0);
            plus(i, j) += h[i];
            minus(i, j) -= h[i];
        }
        call(model, v.k, beta.data(), plus.data(), up.data(), nullptr, nullptr);
        call(model, v.k, beta.data(), minus.data(), down.data(), nullptr, nullptr);
        for (int l = 0; l < v.nq; ++l)
            for (std::size_t i = 0; i < k; ++i)
                v.jac_x[i + k * (j + static_cast<std::size_t>(v.m) * l)] =
                    (up[i + k * l] - down[i + k * l]) / (2 * h[static_cast<Eigen::Index>(i)]);
    }
    return v;
}

// The covariance of beta the uncertainties use, checked against the model.
const Eigen::MatrixXd& covariance_of(const DynamicModel& model, const Result& r, bool absolute) {
    require(static_cast<bool>(model.evaluate), "model.evaluate: is empty");
    require(r.beta.size() == model.np,
            "result: " + std::to_string(r.beta.size()) + " parameters, but the model has NP = " +
                std::to_string(model.np));
    const Eigen::MatrixXd& c = absolute ? r.covariance_unscaled : r.covariance;
    require(c.rows() == model.np && c.cols() == model.np,
            std::string("result: ") + (absolute ? "covariance_unscaled" : "covariance") + " is " +
                std::to_string(c.rows()) + " by " + std::to_string(c.cols()) + ", expected " +
                std::to_string(model.np) + " by " + std::to_string(model.np));
    return c;
}

// g^T C g for the derivatives g of response l at point i. A parameter held fixed (zero
// variance) adds nothing even where its covariance entries are not numbers.
double curve_variance(const PointValues& v, int i, int l, const Eigen::MatrixXd& c) {
    double sum = 0.0;
    for (int a = 0; a < v.np; ++a) {
        if (c(a, a) == 0.0) continue;
        for (int b = 0; b < v.np; ++b) {
            if (c(b, b) == 0.0) continue;
            sum += v.by_beta(i, a, l) * c(a, b) * v.by_beta(i, b, l);
        }
    }
    return sum;
}

// A standard deviation option of the prediction band: none, one for all or k.
double deviation(const Eigen::VectorXd& s, int j) {
    if (s.size() == 0) return 0.0;
    return s.size() == 1 ? s[0] : s[j];
}

void check_deviations(const Eigen::VectorXd& s, int k, const char* name) {
    require(s.size() == 0 || s.size() == 1 || s.size() == k,
            std::string("options.") + name + ": " + std::to_string(s.size()) +
                " entries, expected none, 1 or " + std::to_string(k));
    for (Eigen::Index j = 0; j < s.size(); ++j)
        require(s[j] >= 0.0 && std::isfinite(s[j]),
                std::string("options.") + name + ": entry " + std::to_string(j) + " is " +
                    number(s[j]) + ", a standard deviation must be finite and at least 0");
}

}  // namespace

Band curve_band(const DynamicModel& model, const Result& r, Eigen::Ref<const Eigen::MatrixXd> x_new,
                const BandOptions& o) {
    const Eigen::MatrixXd& c = covariance_of(model, r, o.absolute);
    require(o.level > 0.0 && o.level < 1.0,
            "options.level: " + number(o.level) + ", a probability in (0, 1) is expected");
    require(x_new.cols() == model.m, "x_new: " + std::to_string(x_new.cols()) +
                                         " columns, but the model takes M = " +
                                         std::to_string(model.m));
    check_deviations(o.sx, model.m, "sx");
    check_deviations(o.sy, model.nq, "sy");
    require(o.rxy > -1.0 && o.rxy < 1.0,
            "options.rxy: " + number(o.rxy) + ", a correlation in (-1, 1) is expected");
    require(o.rxy == 0.0 || (model.m == 1 && model.nq == 1),
            "options.rxy: a correlation of the errors of x and y needs one x column and one "
            "response");

    const PointValues v = evaluate_at(model, r.beta, x_new, true);
    Band b;
    b.coverage_factor = stats::coverage_factor(o.level, r.degrees_of_freedom, o.absolute);
    b.value.resize(v.k, v.nq);
    b.sd.resize(v.k, v.nq);
    for (int l = 0; l < v.nq; ++l)
        for (int i = 0; i < v.k; ++i) {
            b.value(i, l) = v.value(i, l);
            double variance = curve_variance(v, i, l, c);
            if (o.prediction) {
                const double sy = deviation(o.sy, l);
                variance += sy * sy;
                for (int j = 0; j < v.m; ++j) {
                    const double slope = v.by_x(i, j, l), sx = deviation(o.sx, j);
                    variance += slope * slope * sx * sx;
                }
                if (o.rxy != 0.0) variance -= 2 * o.rxy * deviation(o.sx, 0) * sy * v.by_x(i, 0, l);
            }
            b.sd(i, l) = std::sqrt(variance);
        }
    b.half_width = b.coverage_factor * b.sd;
    return b;
}

InversePrediction inverse_predict(const DynamicModel& model, const Result& r,
                                  Eigen::Ref<const Eigen::VectorXd> y0,
                                  Eigen::Ref<const Eigen::VectorXd> sy0, bool absolute) {
    const Eigen::MatrixXd& c = covariance_of(model, r, absolute);
    require(model.m == 1 && model.nq == 1,
            "inverse_predict: the model has M = " + std::to_string(model.m) + " x columns and NQ = " +
                std::to_string(model.nq) + " responses; an inverse prediction needs one of each");
    require(sy0.size() == 0 || sy0.size() == 1 || sy0.size() == y0.size(),
            "sy0: " + std::to_string(sy0.size()) + " entries, expected none, 1 or one per y0 (" +
                std::to_string(y0.size()) + ")");
    for (Eigen::Index t = 0; t < y0.size(); ++t)
        require(std::isfinite(y0[t]), "y0: entry " + std::to_string(t) + " is " + number(y0[t]) +
                                          ", not a finite number");
    for (Eigen::Index t = 0; t < sy0.size(); ++t)
        require(sy0[t] >= 0.0 && std::isfinite(sy0[t]),
                "sy0: entry " + std::to_string(t) + " is " + number(sy0[t]) +
                    ", a standard deviation must be finite and at least 0");

    // The range of the fitted x, scanned for the crossings of every reading.
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (Eigen::Index i = 0; i < r.x_fit.rows(); ++i)
        if (r.x_fit.cols() == 1 && std::isfinite(r.x_fit(i, 0))) {
            lo = std::min(lo, r.x_fit(i, 0));
            hi = std::max(hi, r.x_fit(i, 0));
        }
    require(lo < hi, "result: the fitted x (x_fit) span no range to look for x0 in");
    Eigen::MatrixXd grid(kScanIntervals + 1, 1);
    for (int s = 0; s <= kScanIntervals; ++s)
        grid(s, 0) = s == kScanIntervals ? hi : lo + (hi - lo) * s / kScanIntervals;
    const PointValues scan = evaluate_at(model, r.beta, grid, false);
    const auto curve_at = [&](double x) {
        Eigen::MatrixXd point(1, 1);
        point(0, 0) = x;
        return evaluate_at(model, r.beta, point, false).value(0, 0);
    };
    const std::string range = "[" + number(lo) + ", " + number(hi) + "]";
    double magnitude = 0.0;
    for (int s = 0; s <= kScanIntervals; ++s)
        if (std::isfinite(scan.value(s, 0))) magnitude = std::max(magnitude, std::fabs(scan.value(s, 0)));

    InversePrediction out;
    out.x0.resize(y0.size());
    out.sd_x0.resize(y0.size());
    for (Eigen::Index t = 0; t < y0.size(); ++t) {
        const double y = y0[t];
        const std::string reading = "y0 = " + number(y);
        // Grid points on the reading and intervals whose ends straddle it.
        std::vector<double> exact;
        std::vector<int> brackets;
        for (int s = 0; s <= kScanIntervals; ++s) {
            const double d0 = scan.value(s, 0) - y;
            if (d0 == 0.0) exact.push_back(grid(s, 0));
            if (s < kScanIntervals) {
                const double d1 = scan.value(s + 1, 0) - y;
                if ((d0 < 0.0 && d1 > 0.0) || (d0 > 0.0 && d1 < 0.0)) brackets.push_back(s);
            }
        }
        const std::size_t roots = exact.size() + brackets.size();
        if (roots == 0)
            throw std::domain_error(reading + " is not reached by the fitted curve within the range "
                                    "of the fitted x " + range + ": no inverse prediction");
        if (roots > 1)
            throw std::domain_error(reading + " is reached " + std::to_string(roots) +
                                    " times by the fitted curve within the range of the fitted x " +
                                    range + ": the inverse prediction is not unique");
        double x0 = 0.0;
        if (!exact.empty()) {
            x0 = exact[0];
        } else {
            const int s = brackets[0];
            std::uintmax_t iterations = kRootIterations;
            const auto root = boost::math::tools::toms748_solve(
                [&](double x) { return curve_at(x) - y; }, grid(s, 0), grid(s + 1, 0),
                scan.value(s, 0) - y, scan.value(s + 1, 0) - y,
                boost::math::tools::eps_tolerance<double>(kRootBits), iterations);
            x0 = (root.first + root.second) / 2;
        }
        Eigen::MatrixXd at(1, 1);
        at(0, 0) = x0;
        const PointValues v = evaluate_at(model, r.beta, at, true);
        const double slope = v.by_x(0, 0, 0);
        if (!(std::fabs(slope) * (hi - lo) > kFlatSlope * magnitude) || !std::isfinite(slope))
            throw std::domain_error(reading + ": the fitted curve is flat at x0 = " + number(x0) +
                                    " (df/dx = " + number(slope) +
                                    "): x0 has no finite uncertainty");
        const double sy = sy0.size() == 0 ? 0.0 : sy0.size() == 1 ? sy0[0] : sy0[t];
        out.x0[t] = x0;
        out.sd_x0[t] = std::sqrt(sy * sy + curve_variance(v, 0, 0, c)) / std::fabs(slope);
    }
    return out;
}

}  // namespace kalvent
