// Fuzz target: the C++ interface (include/kalvent/fit.hpp), its runtime and compile-time
// model forms and Fitter::resume.
//
// The input bytes choose the sizes (N up to 24, zero included; a runtime model of up to 3
// parameters, 2 explanatory variables and 2 responses, or one of two compile-time models),
// the data (moderate values, zeros, not-a-number, infinities, huge and subnormal values),
// shapes right and wrong for y, beta0 and every option (the five weight shapes, fixed
// masks, scales, steps, delta0), the method, derivatives, covariance, iteration limit,
// tolerances, the report form with or without a stream, a model that misbehaves (refuses,
// throws, returns not-a-number, writes wrong derivatives), and up to two resumes; last, a
// covariance of the joint errors of x and y (Options::error_covariance: blocks of right and
// wrong sizes and counts, definite or not, with special values), and the band and inverse
// prediction of the exponential's result at values from the bytes; then bounds of any
// values and shapes, a robust loss and its scale (seeds that end before them fit without
// them).
//
// Every call either throws std::invalid_argument (a shape or option the interface refuses,
// or std::logic_error for a resume with nothing to continue) or returns a Result whose arrays
// have their documented sizes, whose status agrees with ok() and with INFO, and whose
// message is not empty; a bounded fit that converged has every parameter that is not fixed
// within its bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "fuzz_bytes.hpp"
#include "kalvent/fit.hpp"
#include "kalvent/prediction.hpp"

namespace {

using kalvent::fuzzing::check;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The input bytes, read front to back, with the shapes and values of the interface.
class Bytes : public kalvent::fuzzing::ByteReader {
  public:
    using ByteReader::ByteReader;
    double real() {
        static constexpr double special[] = {0.0, -0.0, 1.0, -1.0, kNaN, kInf, -kInf, 1e300,
                                             -1e300, 1e-300,
                                             std::numeric_limits<double>::denorm_min(), 2.0,
                                             0.5, 1e-8, 3.0, -2.0};
        return ByteReader::real(special);
    }
    // A size near `want`: mostly right, sometimes one off (a shape the interface refuses).
    int size_near(int want) {
        const int b = byte() % 8;
        return b == 6 ? want + 1 : (b == 7 && want > 0) ? want - 1 : want;
    }
    Eigen::MatrixXd matrix(int rows, int cols) {
        Eigen::MatrixXd a(rows, cols);
        for (Eigen::Index k = 0; k < a.size(); ++k) a.data()[k] = real();
        return a;
    }
};

// A weight of any shape for k columns and n observations, sizes sometimes wrong.
kalvent::Weights weights(Bytes& b, int n, int k) {
    using kalvent::Weights;
    switch (b.range(0, 5)) {
        case 0: return Weights::unit();
        case 1: return Weights::scalar(b.real());
        case 2: return Weights::diagonal(b.matrix(b.flag() ? 1 : b.size_near(n), b.size_near(k)));
        case 3: {
            const int s = b.size_near(k);
            Eigen::MatrixXd block = b.matrix(s, s);
            if (b.flag()) block = (block * block.transpose()).eval();  // semidefinite
            return Weights::full(block);
        }
        default: {
            std::vector<Eigen::MatrixXd> blocks(static_cast<std::size_t>(b.size_near(n)));
            for (Eigen::MatrixXd& block : blocks) {
                const double d = b.real();
                block = Eigen::MatrixXd::Identity(k, k) * d;
            }
            return Weights::full_per_observation(blocks);
        }
    }
}

// A covariance of the joint errors: none, one block or one per observation, of size k
// (sometimes one off), a product B B^T (semidefinite, often definite) or raw values.
kalvent::ErrorCovariance error_covariance(Bytes& b, int n, int k) {
    using kalvent::ErrorCovariance;
    const auto block = [&] {
        const int s = b.size_near(k);
        Eigen::MatrixXd c = b.matrix(s, s);
        if (b.flag()) c = (c * c.transpose()).eval();
        return c;
    };
    switch (b.range(0, 2)) {
        case 0: return ErrorCovariance::none();
        case 1: return ErrorCovariance::shared(block());
        default: {
            std::vector<Eigen::MatrixXd> blocks(static_cast<std::size_t>(b.size_near(n)));
            for (Eigen::MatrixXd& c : blocks) c = block();
            return ErrorCovariance::per_observation(blocks);
        }
    }
}

// Bounds of the parameters: the start moved by one distance (outward for side 1 and -1,
// and inward for a negative distance), or any values in a shape right or one off.
Eigen::VectorXd bounds(Bytes& b, const Eigen::VectorXd& beta0, int np, double side) {
    if (b.flag()) return (beta0.array() + side * b.real()).matrix();
    return b.matrix(b.size_near(np), 1);
}

// How the runtime model misbehaves.
struct Mischief {
    int kind = 0;  // 0 none, 1 refuses from a call on, 2 throws at a call, 3 NaN values,
                   // 4 wrong derivatives
    int at = 0;
    int calls = 0;
};

// Runtime model: f_l = sum_k beta_k * x_{(k+l) mod m}^(k mod 3), any sizes.
kalvent::DynamicModel runtime_model(int np, int m, int nq, bool derivatives, Mischief& mischief) {
    kalvent::DynamicModel model;
    model.np = np;
    model.m = m;
    model.nq = nq;
    model.supplies_derivatives = derivatives;
    model.evaluate = [&mischief](const kalvent::ModelEvaluation& e) {
        ++mischief.calls;
        if (mischief.kind == 1 && mischief.calls >= mischief.at) return false;
        if (mischief.kind == 2 && mischief.calls == mischief.at) throw std::runtime_error("fuzz");
        const int n = e.n;
        for (int i = 0; i < n; ++i)
            for (int l = 0; l < e.nq; ++l) {
                double f = 0.0;
                for (int k = 0; k < e.np; ++k) {
                    const int j = (k + l) % e.m, p = k % 3;
                    const double v = e.x[i + n * j];
                    const double basis = p == 0 ? 1.0 : p == 1 ? v : v * v;
                    const double slope = p == 0 ? 0.0 : p == 1 ? 1.0 : 2.0 * v;
                    f += e.beta[k] * basis;
                    if (e.jac_beta != nullptr)
                        e.jac_beta[i + n * (k + e.np * l)] = mischief.kind == 4 ? -3.0 * basis : basis;
                    if (e.jac_x != nullptr) {
                        if (k == 0)
                            for (int jj = 0; jj < e.m; ++jj) e.jac_x[i + n * (jj + e.m * l)] = 0.0;
                        e.jac_x[i + n * (j + e.m * l)] += e.beta[k] * slope;
                    }
                }
                if (e.f != nullptr) e.f[i + n * l] = mischief.kind == 3 ? kNaN : f;
            }
        return true;
    };
    return model;
}

struct Exponential {
    template <class T>
    T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] * exp(b[1] * x[0]);
    }
};
struct Circle {
    template <class T>
    T operator()(const T* b, const T* x) const {
        const T u = x[0] - b[0], v = x[1] - b[1];
        return u * u + v * v - b[2] * b[2];
    }
};

// The band and inverse prediction of a result of the exponential: arguments from the bytes;
// only refusals (std::invalid_argument, std::domain_error) may come out.
void predict(Bytes& b, const kalvent::Result& r) {
    kalvent::BandOptions o;
    o.level = b.real();
    o.absolute = b.flag();
    o.prediction = b.flag();
    if (b.flag()) o.sx = b.matrix(b.size_near(1), 1);
    if (b.flag()) o.sy = b.matrix(b.size_near(1), 1);
    if (b.flag()) o.rxy = b.real();
    const Eigen::MatrixXd x_new = b.matrix(b.range(0, 4), b.size_near(1));
    try {
        const kalvent::Band band = kalvent::curve_band<2, 1>(Exponential{}, r, x_new, o);
        check(band.value.rows() == x_new.rows() && band.half_width.rows() == x_new.rows());
    } catch (const std::invalid_argument&) {
    } catch (const std::domain_error&) {
    }
    const Eigen::VectorXd y0 = b.matrix(b.range(0, 3), 1);
    const Eigen::VectorXd sy0 = b.matrix(b.range(0, 2) == 2 ? y0.size() : b.range(0, 1), 1);
    try {
        const kalvent::InversePrediction p =
            kalvent::inverse_predict<2, 1>(Exponential{}, r, y0, sy0, b.flag());
        check(p.x0.size() == y0.size() && p.sd_x0.size() == y0.size());
    } catch (const std::invalid_argument&) {
    } catch (const std::domain_error&) {
    }
}

void check_result(const kalvent::Result& r, int n, int m, int np, int nq) {
    check(r.beta.size() == np && r.sd_beta.size() == np);
    check(r.covariance.rows() == np && r.covariance.cols() == np);
    check(r.delta.rows() == n && r.delta.cols() == m);
    check(r.x_fit.rows() == n && r.x_fit.cols() == m);
    check(r.epsilon.rows() == n && r.epsilon.cols() == nq);
    check(r.y_fit.rows() == n && r.y_fit.cols() == nq);
    check(r.ok() == (r.info < 10000 && r.info % 10 >= 1 && r.info % 10 <= 3 &&
                     r.status != kalvent::Status::model_stopped));
    check(!r.message().empty());
    check(!r.summary().empty());
    if (r.status == kalvent::Status::invalid_input) check(!r.explanation.empty());
    check(r.at_bound.size() == static_cast<std::size_t>(np));
    check(r.robust_weights.rows() == n && r.robust_weights.cols() == 1);
}

// A converged fit keeps every parameter that is not fixed within its bounds, and says which
// ended on one.
void check_bounds(const kalvent::Result& r, const kalvent::Options& o) {
    if (!r.ok() || !o.bounded()) return;
    for (Eigen::Index k = 0; k < r.beta.size(); ++k) {
        if (!o.fixed_beta.empty() && o.fixed_beta[static_cast<std::size_t>(k)]) continue;
        const double lo = o.lower_bounds.size() != 0 ? o.lower_bounds[k] : -kInf;
        const double hi = o.upper_bounds.size() != 0 ? o.upper_bounds[k] : kInf;
        check(!(r.beta[k] < lo) && !(r.beta[k] > hi));
        const auto side = r.at_bound[static_cast<std::size_t>(k)];
        if (side == kalvent::BoundSide::lower) check(r.beta[k] == lo);
        if (side == kalvent::BoundSide::upper) check(r.beta[k] == hi);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kalvent;
    Bytes b(data, size);
    const int form = b.range(0, 3);  // 0, 1 runtime explicit / implicit; 2 exp; 3 circle
    const bool implicit = form == 1 || form == 3;
    int np = b.range(0, 3), m = b.range(0, 2), nq = implicit ? 1 : b.range(0, 2);
    if (form == 2) np = 2, m = 1, nq = 1;
    if (form == 3) np = 3, m = 2, nq = 1;
    const int n = b.range(0, 24);

    const Eigen::MatrixXd x = b.matrix(n, b.size_near(m));
    const Eigen::MatrixXd y = b.matrix(b.size_near(n), b.size_near(nq));
    const Eigen::VectorXd beta0 = b.matrix(b.size_near(np), 1);

    Options o;
    o.method = static_cast<Method>(b.range(0, 2));
    if (implicit && b.flag()) o.method = Method::odr;
    o.derivatives = static_cast<Derivatives>(b.range(0, 4));
    o.covariance = static_cast<Covariance>(b.range(0, 2));
    o.max_iterations = b.range(-1, 6);
    if (b.flag()) o.sum_of_squares_tolerance = b.real();
    if (b.flag()) o.parameter_tolerance = b.real();
    if (b.flag()) o.trust_region_factor = b.real();
    o.reliable_digits = b.range(-1, 17);
    if (b.flag()) o.fixed_beta.assign(static_cast<std::size_t>(b.size_near(np)), b.flag());
    if (b.flag()) {
        o.fixed_x.resize(b.flag() ? 1 : b.size_near(n), b.size_near(m));
        for (Eigen::Index k = 0; k < o.fixed_x.size(); ++k) o.fixed_x.data()[k] = b.flag();
    }
    if (b.flag()) o.weight_y = weights(b, n, nq);
    if (b.flag()) o.weight_x = weights(b, n, m);
    if (b.flag()) o.beta_scale = b.matrix(b.size_near(np), 1);
    if (b.flag()) o.beta_step = b.matrix(b.size_near(np), 1);
    if (b.flag()) o.x_scale = b.matrix(b.flag() ? 1 : b.size_near(n), b.size_near(m));
    if (b.flag()) o.x_step = b.matrix(b.flag() ? 1 : b.size_near(n), b.size_near(m));
    o.x_scale_rule = b.flag() ? ScaleRule::engine : ScaleRule::per_column;
    if (b.flag()) o.delta0 = b.matrix(b.size_near(n), b.size_near(m));
    std::ostringstream reports;
    o.report = static_cast<Report>(b.range(0, 2));
    if (b.flag()) o.report_stream = &reports;

    Mischief mischief;
    mischief.kind = b.range(0, 4);
    mischief.at = b.range(1, 30);
    const DynamicModel model = runtime_model(np, m, nq, b.flag(), mischief);
    const int resumes = b.range(0, 2);
    const int more = b.range(-1, 5);
    if (b.flag()) o.error_covariance = error_covariance(b, n, implicit ? m : m + nq);
    // Bounds, near the start or anywhere, and a robust loss.
    if (b.flag()) o.lower_bounds = bounds(b, beta0, np, -1.0);
    if (b.flag()) o.upper_bounds = bounds(b, beta0, np, 1.0);
    o.loss = static_cast<Loss>(b.range(0, 4));
    if (b.flag()) o.f_scale = b.real();
    const bool strategy = o.bounded() || o.loss != Loss::linear;

    Fitter fitter;
    try {
        Result r;
        switch (form) {
            case 0: r = fitter.fit(model, x, y, beta0, o); break;
            case 1: r = fitter.fit_implicit(model, x, beta0, o); break;
            case 2: r = fitter.fit<2, 1>(Exponential{}, x, y, beta0, o); break;
            default: r = fitter.fit_implicit<3, 2>(Circle{}, x, beta0, o); break;
        }
        check_result(r, n, m, np, nq);
        check_bounds(r, o);
        if (form == 2) predict(b, r);
        int last_info = r.info;
        for (int k = 0; k < resumes; ++k) {
            try {
                const Result more_r = fitter.resume(more);
                check_result(more_r, n, m, np, nq);
                last_info = more_r.info;
            } catch (const std::logic_error&) {
                // Only after a fit that did not run to an end, or one of several fits.
                check(last_info >= 10000 || strategy);
                break;
            }
        }
    } catch (const std::invalid_argument&) {
    }
    return 0;
}
