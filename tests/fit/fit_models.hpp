// Models and data of the C++ interface's tests: each model in its compile-time form (for
// dual numbers) and its runtime form (all observations at once, derivatives by hand).
#pragma once

#include <Eigen/Core>

#include <cmath>

#include "kalvent/fit.hpp"

namespace kalvent::fittest {

// y = b0·x + b1.
struct Line {
    template <class T>
    T operator()(const T* b, const T* x) const {
        return b[0] * x[0] + b[1];
    }
};

// y = b0·exp(b1·x).
struct Exponential {
    template <class T>
    T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] * exp(b[1] * x[0]);
    }
};

// y = b0 + b1·x0 + b2·x1: linear in the parameters.
struct Plane {
    template <class T>
    T operator()(const T* b, const T* x) const {
        return b[0] + b[1] * x[0] + b[2] * x[1];
    }
};

// Implicit circle: (x0 - b0)² + (x1 - b1)² - b2² = 0.
struct Circle {
    template <class T>
    T operator()(const T* b, const T* x) const {
        const T u = x[0] - b[0], v = x[1] - b[1];
        return u * u + v * v - b[2] * b[2];
    }
};

// Two responses of one x: y0 = b0·x + b1, y1 = b2·x², written through f.
struct TwoResponses {
    template <class T>
    void operator()(const T* b, const T* x, T* f) const {
        f[0] = b[0] * x[0] + b[1];
        f[1] = b[2] * x[0] * x[0];
    }
};

// Runtime forms of the line and the exponential, with exact derivatives written by hand.
inline DynamicModel dynamic_line() {
    DynamicModel model;
    model.np = 2;
    model.m = 1;
    model.nq = 1;
    model.supplies_derivatives = true;
    model.evaluate = [](const ModelEvaluation& e) {
        for (int i = 0; i < e.n; ++i) {
            if (e.f != nullptr) e.f[i] = e.beta[0] * e.x[i] + e.beta[1];
            if (e.jac_beta != nullptr) {
                e.jac_beta[i] = e.x[i];
                e.jac_beta[i + e.n] = 1.0;
            }
            if (e.jac_x != nullptr) e.jac_x[i] = e.beta[0];
        }
        return true;
    };
    return model;
}

inline DynamicModel dynamic_exponential(bool with_derivatives) {
    DynamicModel model;
    model.np = 2;
    model.m = 1;
    model.nq = 1;
    model.supplies_derivatives = with_derivatives;
    model.evaluate = [](const ModelEvaluation& e) {
        for (int i = 0; i < e.n; ++i) {
            const double g = std::exp(e.beta[1] * e.x[i]);
            if (e.f != nullptr) e.f[i] = e.beta[0] * g;
            if (e.jac_beta != nullptr) {
                e.jac_beta[i] = g;
                e.jac_beta[i + e.n] = e.beta[0] * e.x[i] * g;
            }
            if (e.jac_x != nullptr) e.jac_x[i] = e.beta[0] * e.beta[1] * g;
        }
        return true;
    };
    return model;
}

// The implicit circle, values only.
inline DynamicModel dynamic_circle() {
    DynamicModel model;
    model.np = 3;
    model.m = 2;
    model.nq = 1;
    model.evaluate = [](const ModelEvaluation& e) {
        for (int i = 0; i < e.n; ++i) {
            const double u = e.x[i] - e.beta[0], v = e.x[i + e.n] - e.beta[1];
            e.f[i] = u * u + v * v - e.beta[2] * e.beta[2];
        }
        return true;
    };
    return model;
}

// Scattered points about a line: x_i = i/2, y_i = 1.5·x_i - 2 + a deterministic wobble.
struct LineData {
    Eigen::VectorXd x, y;
};
inline LineData line_data(int n) {
    LineData d{Eigen::VectorXd(n), Eigen::VectorXd(n)};
    for (int i = 0; i < n; ++i) {
        d.x[i] = 0.5 * i + 0.05 * std::cos(3.1 * i);
        d.y[i] = 1.5 * (0.5 * i) - 2.0 + 0.2 * std::sin(1.7 * i + 0.3);
    }
    return d;
}

// Exact values of y = 2·exp(0.5·x) on [0, 3).
inline LineData exponential_data(int n) {
    LineData d{Eigen::VectorXd(n), Eigen::VectorXd(n)};
    for (int i = 0; i < n; ++i) {
        d.x[i] = 3.0 * i / n;
        d.y[i] = 2.0 * std::exp(0.5 * d.x[i]);
    }
    return d;
}

}  // namespace kalvent::fittest
