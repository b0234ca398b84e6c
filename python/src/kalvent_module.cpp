// The extension module kalvent._kalvent: the runtime-sized fit of <kalvent/fit.hpp> with a
// model written in Python.
//
// The package kalvent (python/kalvent/) checks the arguments and brings them into the
// shapes this module takes; the module builds the Options and the DynamicModel, runs the
// engine with the GIL released, takes the GIL again inside every model call, and hands the
// Result back as a dict.
//
// Shapes on the Python side put the observations last: x is (M, N) in C order, which is
// the N by M column-major matrix of the C++ interface in the same memory; y and the model
// values are (NQ, N); the Jacobians (NQ, NP, N) and (NQ, M, N), the engine's layouts of
// ModelEvaluation. The model callables see x as (N,) when M = 1 and may return (N,) values
// when NQ = 1 (size-one axes may be left out of what they return).

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kalvent/fit.hpp>
#include <kalvent/prediction.hpp>

#include "conversions.hpp"
#include "fitter_core.hpp"
#include "stats/fit_statistics.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using kalvent_python::as_matrix;
using kalvent_python::DoubleArray;
using kalvent_python::FitterCore;
using kalvent_python::ModelLabels;
using kalvent_python::NonFiniteValue;

// "(3, 10)" for the shape of an array, as numpy prints it.
std::string shape_text(const std::vector<py::ssize_t>& shape) {
    std::string text = "(";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        if (i > 0) text += ", ";
        text += std::to_string(shape[i]);
    }
    return text + (shape.size() == 1 ? ",)" : ")");
}

// The shape without its size-one axes: what a callable may return in place of the full one.
std::vector<py::ssize_t> without_unit_axes(const std::vector<py::ssize_t>& shape) {
    std::vector<py::ssize_t> kept;
    for (py::ssize_t s : shape)
        if (s != 1) kept.push_back(s);
    return kept;
}

// Copies what a model callable returned into the engine's array `out`, whose layout is the
// C-order array of shape `full`. Accepts `full` or `full` without its size-one axes; other
// shapes raise ValueError naming the callable and both shapes. Returns false when a value
// is not finite (the engine then rejects the point).
bool store_returned(py::handle value, const std::vector<py::ssize_t>& full, const char* what,
                    double* out) {
    DoubleArray a = DoubleArray::ensure(value);
    if (!a) {
        PyErr_Clear();
        throw py::type_error(std::string(what) + " returned " +
                             std::string(py::str(py::type::of(value).attr("__name__"))) +
                             ", not an array of numbers");
    }
    std::vector<py::ssize_t> got(a.shape(), a.shape() + a.ndim());
    const std::vector<py::ssize_t> squeezed = without_unit_axes(full);
    if (got != full && without_unit_axes(got) != squeezed) {
        throw py::value_error(std::string(what) + " returned an array of shape " +
                              shape_text(got) + "; expected " + shape_text(squeezed));
    }
    const double* data = a.data();
    const py::ssize_t count = a.size();
    std::copy(data, data + count, out);
    return std::all_of(data, data + count, [](double v) { return std::isfinite(v); });
}

// The Python callables of one model, the first exception they raised and the last value
// they returned that was not finite. Its Python objects are released with the GIL held,
// whichever thread drops the last reference.
struct PythonModel {
    py::object f, jac_beta, jac_x;  // jac_* None when not supplied
    int m = 1, nq = 1;              // the problem's sizes: they choose the Python shapes
    std::exception_ptr error;       // the first exception raised by a callable
    std::shared_ptr<NonFiniteValue> nonfinite;  // where a refused evaluation is recorded
                                                // (none for the bands of a finished fit)

    ~PythonModel() {
        py::gil_scoped_acquire gil;
        f = py::object();
        jac_beta = py::object();
        jac_x = py::object();
        error = nullptr;
    }

    // One evaluation for the engine, with the GIL taken for its duration.
    bool evaluate(const kalvent::ModelEvaluation& ev) {
        py::gil_scoped_acquire gil;
        try {
            return call(ev);
        } catch (...) {
            if (!error) error = std::current_exception();
            throw;
        }
    }

 private:
    bool call(const kalvent::ModelEvaluation& ev) {
        const py::ssize_t n = ev.n, np = ev.np;
        DoubleArray beta(np);
        std::copy(ev.beta, ev.beta + np, beta.mutable_data());
        DoubleArray x = m == 1 ? DoubleArray(n) : DoubleArray({py::ssize_t(m), n});
        std::copy(ev.x, ev.x + n * m, x.mutable_data());
        bool finite = true;
        if (ev.f)
            finite &= store_returned(f(beta, x), {nq, n}, "f(beta, x)", ev.f);
        if (ev.jac_beta)
            finite &= store_returned(jac_beta(beta, x), {nq, np, n}, "jac_beta(beta, x)",
                                     ev.jac_beta);
        if (ev.jac_x) {
            if (jac_x.is_none())  // least squares asks for no x derivatives that it uses
                std::fill(ev.jac_x, ev.jac_x + n * m * nq, 0.0);
            else
                finite &= store_returned(jac_x(beta, x), {nq, py::ssize_t(m), n},
                                         "jac_x(beta, x)", ev.jac_x);
        }
        // A fit records where; a finished fit's bands have nothing to record it in.
        if (!finite && nonfinite) nonfinite->record_first(ev);
        return finite;
    }
};

// The Python names of the statuses (those of the C++ enumerators) and their words.
const char* status_name(kalvent::Status status) {
    switch (status) {
        case kalvent::Status::converged_sum_of_squares: return "converged_sum_of_squares";
        case kalvent::Status::converged_parameters: return "converged_parameters";
        case kalvent::Status::converged_both: return "converged_both";
        case kalvent::Status::iteration_limit: return "iteration_limit";
        case kalvent::Status::invalid_input: return "invalid_input";
        case kalvent::Status::derivatives_wrong: return "derivatives_wrong";
        case kalvent::Status::model_stopped: return "model_stopped";
        case kalvent::Status::numerical_failure: return "numerical_failure";
    }
    return "unknown";
}

constexpr kalvent::Status kAllStatuses[] = {
    kalvent::Status::converged_sum_of_squares, kalvent::Status::converged_parameters,
    kalvent::Status::converged_both,           kalvent::Status::iteration_limit,
    kalvent::Status::invalid_input,            kalvent::Status::derivatives_wrong,
    kalvent::Status::model_stopped,            kalvent::Status::numerical_failure};

// The names in an explanation of the model's values, from the package's dict: the keys
// "parameter_names" and "x_names" (lists of strings, or None: beta[k] and x).
ModelLabels labels_from(const py::dict& options) {
    ModelLabels labels;
    const auto names = [&options](const char* key) {
        return options.contains(key) && !options[key].is_none()
                   ? options[key].cast<std::vector<std::string>>()
                   : std::vector<std::string>{};
    };
    labels.parameter_names = names("parameter_names");
    labels.x_names = names("x_names");
    return labels;
}

// One problem of the package: the C++ Fitter (with its reports, FitterCore) and the Python
// model it calls.
class PythonFitter {
 public:
    // Fits the model (f, jac_beta, jac_x: callables, jac_* may be None) to x (M, N) and y
    // (NQ, N), or implicitly when y is None, from beta0 (NP). Returns the Result as a dict;
    // raises what the model raised when that stopped the fit.
    py::dict fit(py::object f, py::object jac_beta, py::object jac_x, const DoubleArray& x,
                 py::object y, const DoubleArray& beta0, int nq, const py::dict& options) {
        FitterCore::Busy busy(core_);
        if (x.ndim() != 2 || beta0.ndim() != 1)
            throw std::invalid_argument("internal: x must be (M, N) and beta0 (NP,)");
        const kalvent::Options opts = core_.start(options, labels_from(options));
        auto model = std::make_shared<PythonModel>();
        model->f = std::move(f);
        model->jac_beta = std::move(jac_beta);
        model->jac_x = std::move(jac_x);
        model->m = int(x.shape(0));
        model->nq = nq;
        model->nonfinite = core_.nonfinite();

        kalvent::DynamicModel dynamic;
        dynamic.np = int(beta0.shape(0));
        dynamic.m = model->m;
        dynamic.nq = nq;
        dynamic.supplies_derivatives = !model->jac_beta.is_none();
        dynamic.evaluate = [model](const kalvent::ModelEvaluation& ev) {
            return model->evaluate(ev);
        };
        model_ = model;

        const Eigen::Map<const Eigen::VectorXd> b0(beta0.data(), beta0.shape(0));
        kalvent::Result result =
            kalvent_python::fit_released(core_.fitter(), dynamic, x, y, b0, opts);
        return core_.finish(result, std::exchange(model_->error, nullptr));
    }

    // Up to more_iterations further iterations of the last fit (the engine's restart).
    py::dict resume(int more_iterations) {
        FitterCore::Busy busy(core_);
        if (!model_) throw py::value_error("resume: this Fitter has no fit to continue");
        core_.start_resume();
        model_->error = nullptr;
        kalvent::Result result;
        {
            py::gil_scoped_release release;
            result = core_.fitter().resume(more_iterations);
        }
        return core_.finish(result, std::exchange(model_->error, nullptr));
    }

 private:
    FitterCore core_;
    std::shared_ptr<PythonModel> model_;
};

// The model of a finished fit for its bands and inverse predictions: the callables, with
// their own derivatives only when both Jacobians are given (else central differences).
kalvent::DynamicModel fitted_model(py::object f, py::object jac_beta, py::object jac_x, int np,
                                   int m, int nq) {
    auto model = std::make_shared<PythonModel>();
    model->f = std::move(f);
    model->jac_beta = std::move(jac_beta);
    model->jac_x = std::move(jac_x);
    model->m = m;
    model->nq = nq;
    kalvent::DynamicModel dynamic;
    dynamic.np = np;
    dynamic.m = m;
    dynamic.nq = nq;
    dynamic.supplies_derivatives = !model->jac_beta.is_none() && !model->jac_x.is_none();
    dynamic.evaluate = [model](const kalvent::ModelEvaluation& ev) { return model->evaluate(ev); };
    return dynamic;
}

// The parts of a Result the bands and inverse predictions read: beta, both covariances, the
// degrees of freedom and the fitted x ((M, N), observations last).
kalvent::Result fitted_result(const DoubleArray& beta, const DoubleArray& covariance,
                              const DoubleArray& covariance_unscaled, int degrees_of_freedom,
                              const DoubleArray& x_fit) {
    kalvent::Result r;
    r.beta = Eigen::Map<const Eigen::VectorXd>(beta.data(), beta.size());
    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    r.covariance = Eigen::Map<const RowMajor>(covariance.data(), covariance.shape(0), covariance.shape(1));
    r.covariance_unscaled = Eigen::Map<const RowMajor>(covariance_unscaled.data(),
                                                       covariance_unscaled.shape(0),
                                                       covariance_unscaled.shape(1));
    r.degrees_of_freedom = degrees_of_freedom;
    r.x_fit = as_matrix(x_fit);
    return r;
}

Eigen::VectorXd vector_of(const DoubleArray& a) {
    return Eigen::Map<const Eigen::VectorXd>(a.data(), a.size());
}

// The curve of a fit at x_new ((M, K)) and the half-width of its band: a dict of
// value, sd and half_width ((NQ, K)) and the coverage factor.
py::dict curve_band(py::object f, py::object jac_beta, py::object jac_x, int nq,
                    const DoubleArray& beta, const DoubleArray& covariance,
                    const DoubleArray& covariance_unscaled, int degrees_of_freedom,
                    const DoubleArray& x_fit, const DoubleArray& x_new, double level,
                    bool absolute, bool prediction, const DoubleArray& sx, const DoubleArray& sy,
                    double rxy) {
    const int m = static_cast<int>(x_new.shape(0));
    const kalvent::Result r =
        fitted_result(beta, covariance, covariance_unscaled, degrees_of_freedom, x_fit);
    kalvent::BandOptions o;
    o.level = level;
    o.absolute = absolute;
    o.prediction = prediction;
    o.sx = vector_of(sx);
    o.sy = vector_of(sy);
    o.rxy = rxy;
    const kalvent::Band b =
        kalvent::curve_band(fitted_model(f, jac_beta, jac_x, static_cast<int>(beta.size()), m, nq),
                            r, as_matrix(x_new), o);
    py::dict out;
    out["value"] = kalvent_python::observations_last(b.value);
    out["sd"] = kalvent_python::observations_last(b.sd);
    out["half_width"] = kalvent_python::observations_last(b.half_width);
    out["coverage_factor"] = b.coverage_factor;
    return out;
}

// The x0 at which the fitted curve reaches each reading y0 and its standard uncertainty.
py::tuple inverse_predict(py::object f, py::object jac_beta, py::object jac_x,
                          const DoubleArray& beta, const DoubleArray& covariance,
                          const DoubleArray& covariance_unscaled, int degrees_of_freedom,
                          const DoubleArray& x_fit, const DoubleArray& y0, const DoubleArray& sy0,
                          bool absolute) {
    const int m = static_cast<int>(x_fit.shape(0));
    const kalvent::Result r =
        fitted_result(beta, covariance, covariance_unscaled, degrees_of_freedom, x_fit);
    const kalvent::InversePrediction p = kalvent::inverse_predict(
        fitted_model(f, jac_beta, jac_x, static_cast<int>(beta.size()), m, 1), r, vector_of(y0),
        vector_of(sy0), absolute);
    py::array_t<double> x0(p.x0.size()), sd(p.sd_x0.size());
    std::copy(p.x0.data(), p.x0.data() + p.x0.size(), x0.mutable_data());
    std::copy(p.sd_x0.data(), p.sd_x0.data() + p.sd_x0.size(), sd.mutable_data());
    return py::make_tuple(x0, sd);
}

}  // namespace

PYBIND11_MODULE(_kalvent, m) {
    m.doc() = "The compiled core of the package kalvent: use kalvent.fit, kalvent.curve_fit "
              "and kalvent.Fitter instead.";

    py::class_<PythonFitter>(m, "Fitter",
                             "One problem: the engine's work arrays, a copy of the data and "
                             "the model, so that a fit can be resumed.")
        .def(py::init<>())
        .def("fit", &PythonFitter::fit, py::arg("f"), py::arg("jac_beta"), py::arg("jac_x"),
             py::arg("x"), py::arg("y"), py::arg("beta0"), py::arg("nq"), py::arg("options"),
             "Fits f to x (M, N) and y (NQ, N), or implicitly when y is None; returns the "
             "result as a dict.")
        .def("resume", &PythonFitter::resume, py::arg("more_iterations"),
             "Continues the last fit by up to more_iterations iterations.");

    m.def("curve_band", &curve_band, "The curve of a fit at new x and the half-width of its band.");
    m.def("inverse_predict", &inverse_predict,
          "The x at which the fitted curve reaches readings y0, with standard uncertainties.");

    py::list statuses;
    for (kalvent::Status s : kAllStatuses)
        statuses.append(py::make_tuple(status_name(s), std::string(kalvent::to_string(s))));
    m.attr("STATUSES") = statuses;
    m.attr("FIELDS") = kalvent_python::field_table();
    // The correlations of parameters a summary or report shows: above this in magnitude.
    m.attr("NOTABLE_CORRELATION") = kalvent::stats::kNotableCorrelation;
    kalvent_python::register_option_error();
}
