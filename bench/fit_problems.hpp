// The two fitting problems of the fit benchmarks, generated the same way for every solver:
//   line   y = b1·x + b2           true (2.5, -0.75), start (1, 1)
//   exp    y = b1·exp(b2·x)        true (2, 0.5),     start (1, 0.3)
// Both have errors in x and in y (unit weights on both), so the fit is an explicit
// orthogonal distance regression with one explanatory variable and one response.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

enum class Model { line, exp };

inline const char* model_name(Model m) {
    return m == Model::line ? "line" : "exp";
}

struct Problem {
    Model model;
    std::vector<double> x, y;
    double start[2];
};

// A small deterministic generator (splitmix64) and the Box-Muller transform, so that the
// data do not depend on the standard library's distributions.
class Noise {
  public:
    explicit Noise(std::uint64_t seed) : s_(seed) {}
    double uniform() {
        std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        z ^= z >> 31;
        return (static_cast<double>(z >> 11) + 0.5) * 0x1.0p-53;
    }
    double normal() {
        const double r = std::sqrt(-2.0 * std::log(uniform()));
        return r * std::cos(6.283185307179586 * uniform());
    }

  private:
    std::uint64_t s_;
};

inline Problem make_problem(Model model, int n) {
    Problem p{model, std::vector<double>(n), std::vector<double>(n), {}};
    Noise noise(12345u + static_cast<unsigned>(n));
    for (int i = 0; i < n; ++i) {
        if (model == Model::line) {
            const double t = 10.0 * i / n;
            p.x[i] = t + 0.05 * noise.normal();
            p.y[i] = 2.5 * t - 0.75 + 0.05 * noise.normal();
        } else {
            const double t = 4.0 * i / n;
            p.x[i] = t + 0.01 * noise.normal();
            p.y[i] = 2.0 * std::exp(0.5 * t) + 0.02 * noise.normal();
        }
    }
    if (model == Model::line) {
        p.start[0] = 1.0;
        p.start[1] = 1.0;
    } else {
        p.start[0] = 1.0;
        p.start[1] = 0.3;
    }
    return p;
}

// The model value at x + delta, written once for double and for automatic-derivative types.
template <Model model, class T>
T model_value(const T* beta, const T& xd) {
    using std::exp;
    if constexpr (model == Model::line) {
        return beta[0] * xd + beta[1];
    } else {
        return beta[0] * exp(beta[1] * xd);
    }
}

// The models in the C++ interface's form (kalvent::fit<2, 1>): one observation, templated
// on the scalar.
template <Model model>
struct InterfaceModel {
    template <class T>
    T operator()(const T* beta, const T* x) const {
        return model_value<model>(beta, x[0]);
    }
};
using LineModel = InterfaceModel<Model::line>;
using ExpModel = InterfaceModel<Model::exp>;

// The model routine's work for `model` at n points x + delta (xd): the values into f and the
// derivatives with respect to beta (dfdbeta, leading dimension ldrow) and to delta
// (dfddelta), each only when the digits of ieval ask for it (units, tens, hundreds).
template <Model model>
void analytic_values(int n, int ldrow, const double* beta, const double* xd, int ieval, double* f,
                     double* dfdbeta, double* dfddelta) {
    const bool values = ieval % 10 >= 1, dbeta = ieval / 10 % 10 >= 1,
               ddelta = ieval / 100 % 10 >= 1;
    for (int i = 0; i < n; ++i) {
        if constexpr (model == Model::line) {
            if (values) f[i] = beta[0] * xd[i] + beta[1];
            if (dbeta) {
                dfdbeta[i] = xd[i];
                dfdbeta[i + ldrow] = 1.0;
            }
            if (ddelta) dfddelta[i] = beta[0];
        } else {
            const double e = std::exp(beta[1] * xd[i]);
            if (values) f[i] = beta[0] * e;
            if (dbeta) {
                dfdbeta[i] = e;
                dfdbeta[i + ldrow] = beta[0] * xd[i] * e;
            }
            if (ddelta) dfddelta[i] = beta[0] * beta[1] * e;
        }
    }
}

}  // namespace bench
