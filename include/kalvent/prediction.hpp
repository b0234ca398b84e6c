// What a fitted model says beyond its parameters: the curve at new x with the half-width of
// its confidence band (how well the curve is known there) or of its prediction band (where
// a new observation falls), and the inverse prediction of a calibration: the x0 at which
// the curve reaches a new reading y0, with its standard uncertainty.
//
//   kalvent::Result r = kalvent::fit<2, 1>(Line{}, x, y, beta0, options);
//   kalvent::Band b = kalvent::curve_band<2, 1>(Line{}, r, x_new);          // 95 % confidence
//   kalvent::InversePrediction x0 = kalvent::inverse_predict<2, 1>(Line{}, r, y0, sy0);
//
// Both propagate the covariance of beta to the curve by the delta method: with g the
// derivatives of f(x; beta) by beta at the new x (from the same automatic derivatives as
// the fit: dual numbers for a compile-time model; a DynamicModel's own when it supplies
// them, else central differences), the variance of the fitted value is g^T Cov g.
//
// Which covariance: by default the one scaled by the residual variance (the uncertainties
// of the data estimated from the scatter of the fit) with Student's t of the fit's degrees
// of freedom as the coverage factor; `absolute` takes covariance_unscaled and the normal
// quantile (the uncertainties are stated and taken as right, as for a metrology
// calibration).
//
// Faults of the arguments (a level outside (0, 1), shapes that do not fit the model or the
// result, a correlation outside (-1, 1)) throw std::invalid_argument; an inverse prediction
// without a root in the range of the fitted x, with several there, or where the curve is
// flat throws std::domain_error. Nothing is computed when the result has no covariance: the
// widths are NaN.
#pragma once

#include <Eigen/Core>

#include "kalvent/fit.hpp"

namespace kalvent {

// What band to compute.
struct BandOptions {
    double level = 0.95;    // the band's probability, in (0, 1)
    bool absolute = false;  // covariance_unscaled and the normal quantile (see above)
    // The prediction band of a new observation instead of the confidence band of the curve:
    // its variance adds sy^2 + sum_j (df/dx_j)^2 sx_j^2 - 2 r sx sy df/dx, the last term for
    // a correlation r of the errors of the new x and y (in the measurement sense of
    // ErrorCovariance: positive when both tend to be too high together).
    bool prediction = false;
    Eigen::VectorXd sx;  // the new observation's standard deviations of x: none (x exact),
                         // one for every column, or M
    Eigen::VectorXd sy;  // of y: none, one for every response, or NQ
    double rxy = 0.0;    // the correlation of its errors of x and y (one x column, one
                         // response), in (-1, 1)
};

// The fitted model at K new points and the half-width of its band there.
struct Band {
    Eigen::MatrixXd value;       // K by NQ: f(x_new; beta)
    Eigen::MatrixXd sd;          // K by NQ: the standard uncertainty of the fitted value (or
                                 // of the new observation's difference from it)
    Eigen::MatrixXd half_width;  // K by NQ: coverage_factor * sd
    double coverage_factor = 0.0;
};

// The curve of `result` (fitted with `model`) at x_new (K by M) and its band.
Band curve_band(const DynamicModel& model, const Result& result,
                Eigen::Ref<const Eigen::MatrixXd> x_new, const BandOptions& options = {});
template <int NP, int M, int NQ = 1, class Model>
Band curve_band(const Model& model, const Result& result, Eigen::Ref<const Eigen::MatrixXd> x_new,
                const BandOptions& options = {});

// The x at which the fitted curve reaches new readings y0, for a model of one x and one
// response.
struct InversePrediction {
    Eigen::VectorXd x0;     // f(x0; beta) = y0, inside the range of the fitted x (x_fit)
    Eigen::VectorXd sd_x0;  // its standard uncertainty: u(x0)^2 = (sy0^2 + g^T Cov g) /
                            // (df/dx)^2 at x0
};

// One x0 per reading y0; sy0 holds one standard deviation per reading or one for all (none:
// the readings are exact). `absolute` as in BandOptions. std::domain_error names the first
// reading without a single root in the range of the fitted x, or with a flat curve there.
InversePrediction inverse_predict(const DynamicModel& model, const Result& result,
                                  Eigen::Ref<const Eigen::VectorXd> y0,
                                  Eigen::Ref<const Eigen::VectorXd> sy0 = Eigen::VectorXd(),
                                  bool absolute = false);
template <int NP, int M, int NQ = 1, class Model>
InversePrediction inverse_predict(const Model& model, const Result& result,
                                  Eigen::Ref<const Eigen::VectorXd> y0,
                                  Eigen::Ref<const Eigen::VectorXd> sy0 = Eigen::VectorXd(),
                                  bool absolute = false);

namespace detail {

// A compile-time model as a DynamicModel that supplies its dual-number derivatives (the
// model is copied into it).
template <int NP, int M, int NQ, class Model>
DynamicModel dynamic_of_compiled(const Model& model) {
    static_assert(NP >= 1 && M >= 1 && NQ >= 1, "a model has NP, M, NQ >= 1");
    DynamicModel d;
    d.np = NP;
    d.m = M;
    d.nq = NQ;
    d.supplies_derivatives = true;
    d.evaluate = [model](const ModelEvaluation& e) {
        evaluate_compiled<NP, M, NQ, Model>(&model, e);
        return true;
    };
    return d;
}

}  // namespace detail

template <int NP, int M, int NQ, class Model>
Band curve_band(const Model& model, const Result& result, Eigen::Ref<const Eigen::MatrixXd> x_new,
                const BandOptions& options) {
    return curve_band(detail::dynamic_of_compiled<NP, M, NQ>(model), result, x_new, options);
}

template <int NP, int M, int NQ, class Model>
InversePrediction inverse_predict(const Model& model, const Result& result,
                                  Eigen::Ref<const Eigen::VectorXd> y0,
                                  Eigen::Ref<const Eigen::VectorXd> sy0, bool absolute) {
    return inverse_predict(detail::dynamic_of_compiled<NP, M, NQ>(model), result, y0, sy0,
                           absolute);
}

}  // namespace kalvent
