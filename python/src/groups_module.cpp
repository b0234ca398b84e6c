// The extension module kalvent._groups: kalvent::fit_groups with a formula model, for
// kalvent.fit_groups (python/kalvent/groups.py), which finds the columns, sorts the rows by
// group and builds the result frame; and one fit of a formula model (FormulaFitter), for
// kalvent.fit with a formula (python/kalvent/_named.py).
//
// Shapes put the observations last, as in kalvent._kalvent: x is (M, N) in C order, the
// N by M column-major matrix of the C++ interface in the same memory; y (NQ, N); per-point
// standard deviations (K, N). The formulas are compiled before anything else; the fits run
// in C++ threads with the GIL released, and no Python code runs per group or per point.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <kalvent/formula.hpp>
#include <kalvent/groups.hpp>
#include <kalvent/prediction.hpp>

#include "conversions.hpp"
#include "fitter_core.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace {

using kalvent_python::DoubleArray;
using kalvent_python::FitterCore;
using kalvent_python::ModelLabels;
using OffsetArray = py::array_t<std::int64_t, py::array::c_style | py::array::forcecast>;

// The problem kinds of kalvent::FormulaError, by name.
const char* problem_name(kalvent::FormulaProblem p) {
    switch (p) {
        case kalvent::FormulaProblem::syntax: return "syntax";
        case kalvent::FormulaProblem::unknown_name: return "unknown_name";
        case kalvent::FormulaProblem::unknown_function: return "unknown_function";
        case kalvent::FormulaProblem::bad_name: return "bad_name";
        case kalvent::FormulaProblem::duplicate_name: return "duplicate_name";
        case kalvent::FormulaProblem::assignment: return "assignment";
        case kalvent::FormulaProblem::several_results: return "several_results";
        case kalvent::FormulaProblem::no_formula: return "no_formula";
    }
    return "syntax";
}

// None when the formulas compile; else (problem, formula, position, name, message).
py::object check_formulas(std::vector<std::string> formulas, std::vector<std::string> x_names,
                          std::vector<std::string> parameters) {
    try {
        kalvent::FormulaModel::compile(std::move(formulas), std::move(x_names),
                                       std::move(parameters));
        return py::none();
    } catch (const kalvent::FormulaError& e) {
        return py::make_tuple(problem_name(e.problem()), e.formula(), e.position(), e.name(),
                              std::string(e.what()));
    }
}

template <class T>
py::array_t<T> to_array(const std::vector<T>& v) {
    py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
    std::copy(v.begin(), v.end(), a.mutable_data());
    return a;
}

// G by NP, C order (row g: the group's parameters).
py::array_t<double> to_array(const Eigen::MatrixXd& m) {
    py::array_t<double> a({m.rows(), m.cols()});
    auto r = a.mutable_unchecked<2>();
    for (Eigen::Index i = 0; i < m.rows(); ++i)
        for (Eigen::Index j = 0; j < m.cols(); ++j) r(i, j) = m(i, j);
    return a;
}

// An absent per-point array.
Eigen::Map<const Eigen::MatrixXd> none() { return {nullptr, 0, 0}; }

// What is asked of every group's curve (None: nothing): a dict of "inverse_y0" and
// "inverse_sy0" (T readings and their standard deviations, or None), "band_x" (K points, or
// None), "level" and "absolute".
struct CurveRequest {
    Eigen::VectorXd y0, sy0, band_x;
    bool inverse = false, band = false, absolute = false;
    double level = 0.95;
};

CurveRequest curve_request(const py::object& curve) {
    CurveRequest c;
    if (curve.is_none()) return c;
    const py::dict d = curve.cast<py::dict>();
    const auto vector = [&](const char* key) {
        const auto a = d[key].cast<DoubleArray>();
        return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(a.data(), a.size()));
    };
    if (!d["inverse_y0"].is_none()) {
        c.inverse = true;
        c.y0 = vector("inverse_y0");
        c.sy0 = vector("inverse_sy0");
    }
    if (!d["band_x"].is_none()) {
        c.band = true;
        c.band_x = vector("band_x");
    }
    c.level = d["level"].cast<double>();
    c.absolute = d["absolute"].cast<bool>();
    return c;
}

// Every group's inverse predictions (G by T: x0 and sd_x0) and band (G by K: the curve and
// the half-width), NaN for a group that did not converge or whose curve does not reach a
// reading once within its fitted x (or is flat there).
void group_curves(const kalvent::FormulaModel& model, const kalvent::GroupFits& fits,
                  const CurveRequest& c, py::dict& out) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const auto groups = static_cast<Eigen::Index>(fits.size());
    Eigen::MatrixXd x0 = Eigen::MatrixXd::Constant(groups, c.y0.size(), kNaN), sd_x0 = x0;
    Eigen::MatrixXd curve = Eigen::MatrixXd::Constant(groups, c.band_x.size(), kNaN), band = curve;
    const kalvent::DynamicModel dynamic = model.dynamic_model();
    kalvent::BandOptions o;
    o.level = c.level;
    o.absolute = c.absolute;
    for (Eigen::Index g = 0; g < groups; ++g) {
        if (!fits.ok[g]) continue;
        const kalvent::Result& r = fits.results[static_cast<std::size_t>(g)];
        if (c.band) {
            const kalvent::Band b = kalvent::curve_band(dynamic, r, c.band_x, o);
            curve.row(g) = b.value.col(0).transpose();
            band.row(g) = b.half_width.col(0).transpose();
        }
        for (Eigen::Index t = 0; c.inverse && t < c.y0.size(); ++t) {
            try {
                const kalvent::InversePrediction p = kalvent::inverse_predict(
                    dynamic, r, c.y0.segment(t, 1), c.sy0.segment(t, 1), c.absolute);
                x0(g, t) = p.x0[0];
                sd_x0(g, t) = p.sd_x0[0];
            } catch (const std::domain_error&) {  // left NaN for this group
            }
        }
    }
    if (c.inverse) {
        out["x0"] = to_array(x0);
        out["sd_x0"] = to_array(sd_x0);
    }
    if (c.band) {
        out["curve"] = to_array(curve);
        out["band"] = to_array(band);
    }
}

// Fits every group; the arrays of the result by name. Per-point standard deviations are
// (K, N) arrays (sx_points, sy_points); the options (the shared standard deviations among
// them) are the package's dict, as kalvent.fit gives it.
py::dict fit_groups(std::vector<std::string> formulas, std::vector<std::string> x_names,
                    std::vector<std::string> parameters, const DoubleArray& x,
                    const std::optional<DoubleArray>& y, const OffsetArray& offsets,
                    const DoubleArray& beta0, const std::optional<DoubleArray>& sx_points,
                    const std::optional<DoubleArray>& sy_points, const py::dict& options,
                    int threads, const std::optional<DoubleArray>& rxy_points,
                    const py::object& curve) {
    const CurveRequest request = curve_request(curve);
    const auto model = kalvent::FormulaModel::compile(std::move(formulas), std::move(x_names),
                                                      std::move(parameters));
    kalvent::GroupOptions group_options;
    group_options.threads = threads;
    group_options.keep_results = request.inverse || request.band;
    group_options.fit = kalvent_python::options_from(options, nullptr);

    using kalvent_python::as_matrix;
    const auto xs = as_matrix(x);
    const Eigen::Map<const Eigen::MatrixXd> ys = y ? as_matrix(*y) : none();
    const Eigen::Map<const Eigen::MatrixXd> sxs = sx_points ? as_matrix(*sx_points) : none();
    const Eigen::Map<const Eigen::MatrixXd> sys = sy_points ? as_matrix(*sy_points) : none();
    const Eigen::Map<const Eigen::MatrixXd> rxys = rxy_points ? as_matrix(*rxy_points) : none();
    const kalvent::GroupedData data{
        .x = xs,
        .y = ys,
        .offsets = std::span<const std::int64_t>(offsets.data(), static_cast<std::size_t>(offsets.size())),
        .sx = sxs,
        .sy = sys,
        .rxy = rxys};
    const Eigen::Map<const Eigen::VectorXd> b0(beta0.data(), beta0.size());

    kalvent::GroupFits fits;
    {
        py::gil_scoped_release release;
        fits = kalvent::fit_groups(model.dynamic_model(), data, b0, group_options);
    }

    std::vector<std::int8_t> status(fits.size());
    py::array_t<bool> ok(static_cast<py::ssize_t>(fits.size()));
    std::vector<std::int64_t> failed;
    py::list reasons;
    for (std::size_t g = 0; g < fits.size(); ++g) {
        status[g] = static_cast<std::int8_t>(fits.status[g]);
        ok.mutable_data()[g] = fits.ok[g] != 0;
        if (!fits.reason[g].empty()) {
            failed.push_back(static_cast<std::int64_t>(g));
            reasons.append(py::str(fits.reason[g]));
        }
    }
    py::dict out;
    out["status"] = to_array(status);
    out["ok"] = ok;
    // The group fields (kalvent.FIELDS, view "groups"), G by F, and their names; the
    // parameter fields, G by NP each, by name.
    py::list names;
    for (const kalvent::ScalarField* f : kalvent::group_fields()) names.append(std::string(f->name));
    out["field_names"] = names;
    out["fields"] = to_array(fits.values);
    py::dict parameter_values;
    const auto parameter_fields = kalvent::group_parameter_fields();
    for (std::size_t f = 0; f < parameter_fields.size(); ++f)
        parameter_values[py::str(std::string(parameter_fields[f]->name))] = to_array(fits.parameters[f]);
    out["parameters"] = parameter_values;
    out["n"] = to_array(fits.n);
    out["reason_groups"] = to_array(failed);
    out["reasons"] = reasons;
    if (request.inverse || request.band) group_curves(model, fits, request, out);
    return out;
}

// The rows of every group together, groups in the order of their numbers and rows in
// their order in the frame (a counting sort, linear in the rows): (order, offsets), rows
// order[offsets[g]:offsets[g+1]] being group g; order is None when the rows already stand
// so. A negative code (a missing key) leaves its row out.
py::tuple group_order(const OffsetArray& codes, std::int64_t groups) {
    const std::int64_t* c = codes.data();
    const py::ssize_t n = codes.size();
    py::array_t<std::int64_t> offsets(groups + 1);
    std::int64_t* o = offsets.mutable_data();
    std::fill(o, o + groups + 1, 0);
    bool in_order = true;
    for (py::ssize_t i = 0; i < n; ++i) {
        if (c[i] < 0 || c[i] >= groups) {
            if (c[i] >= groups) throw py::value_error("internal: a group number out of range");
            in_order = false;
            continue;
        }
        if (i > 0 && c[i] < c[i - 1]) in_order = false;
        ++o[c[i] + 1];
    }
    for (std::int64_t g = 0; g < groups; ++g) o[g + 1] += o[g];
    if (in_order) return py::make_tuple(py::none(), offsets);
    py::array_t<std::int64_t> order(o[groups]);
    std::int64_t* out = order.mutable_data();
    std::vector<std::int64_t> next(o, o + groups);
    for (py::ssize_t i = 0; i < n; ++i)
        if (c[i] >= 0) out[next[c[i]]++] = i;
    return py::make_tuple(order, offsets);
}

// The formulas as a vectorized function f(beta, x) for kalvent.fit: x (M, N) in C order,
// the values (NQ, N). Owns its evaluator: one call at a time.
class FormulaFunction {
  public:
    FormulaFunction(std::vector<std::string> formulas, std::vector<std::string> x_names,
                    std::vector<std::string> parameters)
        : model_(kalvent::FormulaModel::compile(std::move(formulas), std::move(x_names),
                                                std::move(parameters))),
          evaluator_(model_.evaluator()) {}

    py::array_t<double> operator()(const DoubleArray& beta, const DoubleArray& x) {
        const py::ssize_t n = x.ndim() == 1 ? x.shape(0) : x.shape(x.ndim() - 1);
        const py::ssize_t m = x.ndim() == 1 ? 1 : x.shape(0);
        if (m != model_.m() || (x.ndim() != 1 && x.ndim() != 2))
            throw py::value_error("x must have the shape (N,) or (M, N) with M = " +
                                  std::to_string(model_.m()));
        if (beta.size() != model_.np())
            throw py::value_error("beta must have " + std::to_string(model_.np()) + " entries");
        py::array_t<double> f({static_cast<py::ssize_t>(model_.nq()), n});
        evaluator_.evaluate(static_cast<int>(n), beta.data(), x.data(), static_cast<int>(n),
                            f.mutable_data(), static_cast<int>(n));
        return f;
    }

  private:
    kalvent::FormulaModel model_;
    kalvent::FormulaEvaluator evaluator_;
};

// One fitting problem with a formula model, for kalvent.fit and kalvent.Fitter: the formulas
// compiled once and evaluated in C++ with the GIL released (no Python code per
// evaluation); the options and the result dict those of kalvent._kalvent's Fitter. Keeps
// the fit's state so that resume continues it.
class FormulaFitter {
  public:
    // Fits the formulas (one per response, in the x and parameter names) to x (M, N) and y
    // (NQ, N), or implicitly when y is None, from beta0 (NP). A formula that does not
    // compile raises ValueError with its message (kalvent.fit checks them first).
    py::dict fit(std::vector<std::string> formulas, std::vector<std::string> x_names,
                 std::vector<std::string> parameters, const DoubleArray& x, py::object y,
                 const DoubleArray& beta0, const py::dict& options) {
        FitterCore::Busy busy(core_);
        const auto model = kalvent::FormulaModel::compile(std::move(formulas), std::move(x_names),
                                                          std::move(parameters));
        if (x.ndim() != 2 || x.shape(0) != model.m() || beta0.ndim() != 1)
            throw std::invalid_argument("internal: x must be (M, N) with the formulas' M and beta0 (NP,)");
        const kalvent::Options opts = core_.start(options, labels_of(model));
        kalvent::DynamicModel dynamic = model.dynamic_model();
        // A refused evaluation (a value that is not finite) is recorded for the explanation.
        dynamic.evaluate = [evaluate = std::move(dynamic.evaluate),
                            nonfinite = core_.nonfinite()](const kalvent::ModelEvaluation& ev) {
            const bool finite = evaluate(ev);
            if (!finite) nonfinite->record_first(ev);
            return finite;
        };
        const Eigen::Map<const Eigen::VectorXd> b0(beta0.data(), beta0.size());
        kalvent::Result result = kalvent_python::fit_released(core_.fitter(), dynamic, x, y, b0, opts);
        return core_.finish(result);
    }

    // Up to more_iterations further iterations of the last fit (the engine's restart).
    py::dict resume(int more_iterations) {
        FitterCore::Busy busy(core_);
        core_.start_resume();
        kalvent::Result result;
        {
            py::gil_scoped_release release;
            result = core_.fitter().resume(more_iterations);
        }
        return core_.finish(result);
    }

  private:
    static ModelLabels labels_of(const kalvent::FormulaModel& model) {
        ModelLabels labels;
        labels.values = model.nq() > 1 ? "a formula" : "the formula";
        labels.jac_beta = "the formula's derivatives with respect to the parameters";
        labels.jac_x = "the formula's derivatives with respect to x";
        labels.parameter_names = model.parameter_names();
        labels.x_names = model.x_names();
        return labels;
    }

    FitterCore core_;
};

}  // namespace

PYBIND11_MODULE(_groups, m) {
    m.doc() = "Fits of one formula model over many groups (kalvent.fit_groups)";
    m.def("check_formulas", &check_formulas, py::arg("formulas"), py::arg("x_names"),
          py::arg("parameters"));
    m.def("fit_groups", &fit_groups, py::arg("formulas"), py::arg("x_names"),
          py::arg("parameters"), py::arg("x"), py::arg("y"), py::arg("offsets"),
          py::arg("beta0"), py::arg("sx_points"), py::arg("sy_points"), py::arg("options"),
          py::arg("threads"), py::arg("rxy_points") = py::none(), py::arg("curve") = py::none());
    m.def("group_order", &group_order, py::arg("codes"), py::arg("groups"));
    py::class_<FormulaFunction>(m, "FormulaFunction")
        .def(py::init<std::vector<std::string>, std::vector<std::string>, std::vector<std::string>>(),
             py::arg("formulas"), py::arg("x_names"), py::arg("parameters"))
        .def("__call__", &FormulaFunction::operator(), py::arg("beta"), py::arg("x"));
    py::class_<FormulaFitter>(m, "FormulaFitter",
                              "One fitting problem with a formula model (kalvent.fit with a "
                              "formula): fit, then resume.")
        .def(py::init<>())
        .def("fit", &FormulaFitter::fit, py::arg("formulas"), py::arg("x_names"),
             py::arg("parameters"), py::arg("x"), py::arg("y"), py::arg("beta0"),
             py::arg("options"),
             "Fits the formulas to x (M, N) and y (NQ, N), or implicitly when y is None; "
             "returns the result as a dict.")
        .def("resume", &FormulaFitter::resume, py::arg("more_iterations"),
             "Continues the last fit by up to more_iterations iterations.");
    py::list texts;
    for (int s = 0; s <= static_cast<int>(kalvent::Status::numerical_failure); ++s)
        texts.append(py::str(std::string(kalvent::to_string(static_cast<kalvent::Status>(s)))));
    m.attr("STATUS_TEXTS") = texts;
    kalvent_python::register_option_error();
}
