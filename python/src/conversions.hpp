// What both extension modules (kalvent._kalvent, kalvent._groups) convert between Python and
// the C++ interface, written once: the options of a fit from keyword arguments, a Result
// as a dict of its fields (from the field table), and the options' errors as
// kalvent.OptionError.
//
// Shapes on the Python side put the observations last: a (K, N) C-order array is the N by K
// column-major matrix of the C++ interface in the same memory.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kalvent/fit.hpp>
#include <kalvent/result_fields.hpp>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace kalvent_python {

namespace py = pybind11;

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using BoolArray = py::array_t<bool, py::array::c_style | py::array::forcecast>;

// The (C, R) C-order array `a` as the column-major R by C matrix it holds.
inline Eigen::Map<const Eigen::MatrixXd> as_matrix(const DoubleArray& a) {
    if (a.ndim() != 2) throw py::value_error("internal: a 2-d array was expected");
    return {a.data(), Eigen::Index(a.shape(1)), Eigen::Index(a.shape(0))};
}

// A column-major R by C matrix as the C-order numpy array (C, R): the same memory order.
inline py::array_t<double> observations_last(const Eigen::MatrixXd& a) {
    py::array_t<double> out({py::ssize_t(a.cols()), py::ssize_t(a.rows())});
    std::copy(a.data(), a.data() + a.size(), out.mutable_data());
    return out;
}

// A matrix as the numpy array of the same shape.
inline py::array_t<double> matrix_array(const Eigen::MatrixXd& a) {
    py::array_t<double> out({py::ssize_t(a.rows()), py::ssize_t(a.cols())});
    auto view = out.mutable_unchecked<2>();
    for (Eigen::Index i = 0; i < a.rows(); ++i)
        for (Eigen::Index j = 0; j < a.cols(); ++j) view(i, j) = a(i, j);
    return out;
}

// Weights from the package's (kind, value) pair: ("unit", None), ("scalar", w),
// ("diagonal", (k, rows)), ("full", (k, k)), ("full_per_observation", (N, k, k)).
// Fits an explicit model (y an array (N, NQ) in the module's layout) or an implicit one
// (y None) on `fitter` with the GIL released while the engine runs.
inline kalvent::Result fit_released(kalvent::Fitter& fitter, const kalvent::DynamicModel& model,
                                    const DoubleArray& x, const py::object& y,
                                    Eigen::Ref<const Eigen::VectorXd> beta0,
                                    const kalvent::Options& opts) {
    const auto xm = as_matrix(x);
    if (y.is_none()) {
        py::gil_scoped_release release;
        return fitter.fit_implicit(model, xm, beta0, opts);
    }
    const auto ya = y.cast<DoubleArray>();
    const auto ym = as_matrix(ya);
    py::gil_scoped_release release;
    return fitter.fit(model, xm, ym, beta0, opts);
}

inline kalvent::Weights weights_from(const py::tuple& kind_and_value) {
    const auto kind = kind_and_value[0].cast<std::string>();
    if (kind == "unit") return kalvent::Weights::unit();
    if (kind == "scalar") return kalvent::Weights::scalar(kind_and_value[1].cast<double>());
    const auto value = kind_and_value[1].cast<DoubleArray>();
    if (kind == "diagonal") return kalvent::Weights::diagonal(as_matrix(value));
    if (kind == "full") return kalvent::Weights::full(as_matrix(value).transpose());
    if (kind == "full_per_observation") {
        if (value.ndim() != 3) throw py::value_error("internal: (N, k, k) expected");
        const Eigen::Index n = value.shape(0), k = value.shape(1);
        std::vector<Eigen::MatrixXd> blocks;
        blocks.reserve(n);
        using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
        for (Eigen::Index i = 0; i < n; ++i)
            blocks.emplace_back(Eigen::Map<const RowMajor>(value.data() + i * k * k, k, k));
        return kalvent::Weights::full_per_observation(std::move(blocks));
    }
    throw py::value_error("internal: unknown weight kind " + kind);
}

// Standard deviations in the shapes of Options::sx: None (not given), a number (1 by 1),
// or a (K, R) array (R = 1: one per column shared by every point; R = N: per point).
inline Eigen::MatrixXd deviations_from(const py::handle& value) {
    if (value.is_none()) return {};
    if (py::isinstance<py::float_>(value) || py::isinstance<py::int_>(value))
        return Eigen::MatrixXd::Constant(1, 1, value.cast<double>());
    return as_matrix(value.cast<DoubleArray>());
}

// The covariance of the joint errors of x and y (Options::error_covariance): None, one
// (K, K) block for every observation, or (N, K, K) one per observation (C order: each block
// row by row; blocks are symmetric, so the order of their entries does not matter).
inline kalvent::ErrorCovariance error_covariance_from(const py::handle& value) {
    if (value.is_none()) return kalvent::ErrorCovariance::none();
    const auto a = value.cast<DoubleArray>();
    using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    if (a.ndim() == 2)
        return kalvent::ErrorCovariance::shared(
            Eigen::Map<const RowMajor>(a.data(), a.shape(0), a.shape(1)));
    if (a.ndim() != 3) throw py::value_error("internal: (K, K) or (N, K, K) expected");
    std::vector<Eigen::MatrixXd> blocks;
    blocks.reserve(static_cast<std::size_t>(a.shape(0)));
    const Eigen::Index rows = a.shape(1), cols = a.shape(2);
    for (py::ssize_t i = 0; i < a.shape(0); ++i)
        blocks.emplace_back(Eigen::Map<const RowMajor>(a.data() + i * rows * cols, rows, cols));
    return kalvent::ErrorCovariance::per_observation(std::move(blocks));
}

inline kalvent::Method method_from(const std::string& name) {
    if (name == "odr") return kalvent::Method::odr;
    if (name == "implicit") return kalvent::Method::implicit_odr;
    if (name == "ols") return kalvent::Method::least_squares;
    throw py::value_error("method must be 'odr', 'implicit' or 'ols', not '" + name + "'");
}

inline kalvent::Derivatives derivatives_from(const std::string& name) {
    if (name == "automatic") return kalvent::Derivatives::automatic;
    if (name == "forward") return kalvent::Derivatives::forward;
    if (name == "central") return kalvent::Derivatives::central;
    if (name == "supplied") return kalvent::Derivatives::supplied;
    if (name == "supplied_checked") return kalvent::Derivatives::supplied_checked;
    throw py::value_error(
        "derivatives must be 'automatic', 'forward', 'central', 'supplied' or "
        "'supplied_checked', not '" + name + "'");
}

inline kalvent::Loss loss_from(const std::string& name) {
    if (const auto loss = kalvent::loss_named(name)) return *loss;
    throw py::value_error("loss must be 'linear', 'huber', 'soft_l1', 'cauchy' or 'arctan', not '" +
                          name + "'");
}

// Bounds of the parameters: a 1-d array of NP values (-inf, inf where open).
inline Eigen::VectorXd bounds_from(const py::handle& value) {
    const auto a = value.cast<DoubleArray>();
    if (a.ndim() != 1) throw py::value_error("internal: 1-d bounds expected");
    return Eigen::Map<const Eigen::VectorXd>(a.data(), a.shape(0));
}

inline kalvent::Report report_from(const std::string& name) {
    if (name == "none") return kalvent::Report::none;
    if (name == "short") return kalvent::Report::short_form;
    if (name == "long") return kalvent::Report::long_form;
    throw py::value_error("report must be None, 'short' or 'long', not '" + name + "'");
}

// The options of a fit from the package's dict (keys named as the fields of
// kalvent::Options and the keywords of kalvent.fit; arrays with the observations last; a
// missing key or None keeps the default). `reports` receives the report texts.
inline kalvent::Options options_from(const py::dict& o, std::ostream* reports) {
    const auto given = [&o](const char* key) { return o.contains(key) && !o[key].is_none(); };
    kalvent::Options opts;
    if (given("method")) opts.method = method_from(o["method"].cast<std::string>());
    if (given("derivatives")) opts.derivatives = derivatives_from(o["derivatives"].cast<std::string>());
    if (given("max_iterations")) opts.max_iterations = o["max_iterations"].cast<int>();
    if (given("sum_of_squares_tolerance"))
        opts.sum_of_squares_tolerance = o["sum_of_squares_tolerance"].cast<double>();
    if (given("parameter_tolerance"))
        opts.parameter_tolerance = o["parameter_tolerance"].cast<double>();
    if (given("fixed_beta")) opts.fixed_beta = o["fixed_beta"].cast<std::vector<bool>>();
    if (given("fixed_x")) {  // (M, rows)
        const auto mask = o["fixed_x"].cast<BoolArray>();
        const Eigen::Index m = mask.shape(0), rows = mask.shape(1);
        opts.fixed_x.resize(rows, m);
        for (Eigen::Index j = 0; j < m; ++j)
            for (Eigen::Index i = 0; i < rows; ++i) opts.fixed_x(i, j) = mask.at(j, i);
    }
    if (given("delta0")) opts.delta0 = as_matrix(o["delta0"].cast<DoubleArray>());
    if (given("weight_y")) opts.weight_y = weights_from(o["weight_y"].cast<py::tuple>());
    if (given("weight_x")) opts.weight_x = weights_from(o["weight_x"].cast<py::tuple>());
    if (o.contains("sx")) opts.sx = deviations_from(o["sx"]);
    if (o.contains("sy")) opts.sy = deviations_from(o["sy"]);
    if (o.contains("error_covariance"))
        opts.error_covariance = error_covariance_from(o["error_covariance"]);
    if (given("lower_bounds")) opts.lower_bounds = bounds_from(o["lower_bounds"]);
    if (given("upper_bounds")) opts.upper_bounds = bounds_from(o["upper_bounds"]);
    if (given("loss")) opts.loss = loss_from(o["loss"].cast<std::string>());
    if (given("f_scale")) opts.f_scale = o["f_scale"].cast<double>();
    if (given("report")) opts.report = report_from(o["report"].cast<std::string>());
    opts.report_stream = opts.report == kalvent::Report::none ? nullptr : reports;
    return opts;
}

// A scalar field's value as the Python object of its type.
inline py::object field_object(const kalvent::ScalarField& field, const kalvent::Result& r) {
    const kalvent::FieldValue v = field.get(r);
    if (const double* d = std::get_if<double>(&v)) return py::float_(*d);
    if (const int* i = std::get_if<int>(&v)) return py::int_(*i);
    if (const bool* b = std::get_if<bool>(&v)) return py::bool_(*b);
    return py::str(std::get<std::string>(v));
}

// Every field of the Result under its name (field table): scalars as Python values,
// parameter fields as (NP,) arrays, matrices of parameters as (NP, NP), per-observation
// matrices with the observations last; and the summary.
inline py::dict result_dict(const kalvent::Result& r) {
    py::dict d;
    for (const kalvent::ScalarField& f : kalvent::scalar_fields())
        d[py::str(std::string(f.name))] = field_object(f, r);
    const int np = static_cast<int>(r.beta.size());
    for (const kalvent::ParameterField& f : kalvent::parameter_fields()) {
        py::array_t<double> values(np);
        for (int k = 0; k < np; ++k) values.mutable_data()[k] = f.get(r, k);
        d[py::str(std::string(f.name))] = values;
    }
    for (const kalvent::ArrayField& f : kalvent::array_fields()) {
        const Eigen::MatrixXd& a = f.get(r);
        d[py::str(std::string(f.name))] = f.shape == kalvent::ArrayShape::parameters_square
                                              ? matrix_array(a)
                                              : observations_last(a);
    }
    d["summary"] = r.summary();
    return d;
}

inline const char* type_name(kalvent::FieldType t) {
    switch (t) {
        case kalvent::FieldType::real: return "float";
        case kalvent::FieldType::integer: return "int";
        case kalvent::FieldType::boolean: return "bool";
        case kalvent::FieldType::text: return "str";
    }
    return "str";
}

inline const char* shape_name(kalvent::ArrayShape s) {
    switch (s) {
        case kalvent::ArrayShape::parameters_square: return "parameters_square";
        case kalvent::ArrayShape::observations_x: return "observations_x";
        case kalvent::ArrayShape::observations_y: return "observations_y";
        case kalvent::ArrayShape::observations: return "observations";
    }
    return "";
}

// The field table for the package: {"scalars": [(name, type, meaning, views)],
// "parameters": [(name, column_prefix, meaning, views)], "arrays": [(name, shape, meaning)],
// "labels": {name: (label, digits)} of every scalar and parameter field}, views as a list of
// "summary", "command", "groups", "report".
inline py::dict field_table() {
    const auto views = [](unsigned v) {
        py::list names;
        if (v & kalvent::kViewSummary) names.append("summary");
        if (v & kalvent::kViewCommand) names.append("command");
        if (v & kalvent::kViewGroups) names.append("groups");
        if (v & kalvent::kViewReport) names.append("report");
        return names;
    };
    py::list scalars, parameters, arrays;
    py::dict labels;
    for (const kalvent::ScalarField& f : kalvent::scalar_fields()) {
        scalars.append(py::make_tuple(std::string(f.name), type_name(f.type),
                                      std::string(f.meaning), views(f.views)));
        labels[py::str(std::string(f.name))] = py::make_tuple(std::string(f.label), f.digits);
    }
    for (const kalvent::ParameterField& f : kalvent::parameter_fields()) {
        parameters.append(py::make_tuple(std::string(f.name), std::string(f.column_prefix),
                                         std::string(f.meaning), views(f.views)));
        labels[py::str(std::string(f.name))] = py::make_tuple(std::string(f.label), f.digits);
    }
    for (const kalvent::ArrayField& f : kalvent::array_fields())
        arrays.append(py::make_tuple(std::string(f.name), shape_name(f.shape), std::string(f.meaning)));
    py::dict table;
    table["scalars"] = scalars;
    table["parameters"] = parameters;
    table["arrays"] = arrays;
    table["labels"] = labels;
    return table;
}

inline const char* problem_name(kalvent::OptionError::Problem p) {
    switch (p) {
        case kalvent::OptionError::Problem::shape: return "shape";
        case kalvent::OptionError::Problem::value: return "value";
        case kalvent::OptionError::Problem::rule: return "rule";
    }
    return "rule";
}

// kalvent::OptionError raised as kalvent.OptionError (a ValueError with the option, the
// kind of problem, the detail, the point and the column).
inline void register_option_error() {
    py::register_exception_translator([](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const kalvent::OptionError& e) {
            py::object type = py::module_::import("kalvent._options").attr("OptionError");
            py::object raised =
                type(e.option(), problem_name(e.problem()), e.detail(),
                     e.point() >= 0 ? py::object(py::int_(e.point())) : py::object(py::none()),
                     e.column() >= 0 ? py::object(py::int_(e.column())) : py::object(py::none()));
            PyErr_SetObject(type.ptr(), raised.ptr());
        }
    });
}

}  // namespace kalvent_python
