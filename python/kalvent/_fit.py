"""kalvent.fit, kalvent.Fitter and their result: a model written in Python fitted by
Kalvent's engine.

Shapes put the observations last, as numpy users write data: x is (N,) for one
explanatory variable or (M, N) for M of them; y is (N,) for one response or (NQ, N). The
arguments are checked and brought into that form here; the compiled module
(kalvent._kalvent) runs the engine with the GIL released and calls the model with it held.
"""

import enum
import sys
import warnings

import numpy as np

from . import _kalvent
from ._fitdata import fit_data
from ._named import model_form, named_summary, result_parameters
from ._options import OptionError, bound_arrays, engine_options, fixed_flags, renamed_keywords

__all__ = ["fit", "Fitter", "FitResult", "Status"]

Status = enum.Enum("Status", [(name, text) for name, text in _kalvent.STATUSES],
                   module=__name__, qualname="Status")
Status.__doc__ = """How a fit ended. The names are those of the C++ enumerators; the values
the status in words:

    converged_sum_of_squares   relative change of the sum of squares below sstol
    converged_parameters       relative change of the parameters below partol
    converged_both             both
    iteration_limit            max_iterations reached
    invalid_input              the engine refused the problem (FitResult.message says why)
    derivatives_wrong          the check of jac_beta / jac_x found them wrong
    model_stopped              the model refused its starting values
    numerical_failure          the step could not be computed
"""
Status.__str__ = lambda self: self.value

_METHODS = ("odr", "implicit", "ols")


# ---------------------------------------------------------------------------------------
# Checks and shapes of the arguments.

def _float_array(name, value):
    """`value` as a float64 array; TypeError naming `name` when it holds no numbers."""
    try:
        return np.asarray(value, dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name} must be an array of numbers") from exc


def _shape(shape):
    return "(" + ", ".join(str(s) for s in shape) + (",)" if len(shape) == 1 else ")")


def _require_finite(name, a):
    """ValueError naming the first row (observation: the last axis) of `a` that holds a
    NaN or an infinite value."""
    values = a.reshape(-1, a.shape[-1]) if a.ndim else a.reshape(1, 1)
    bad = ~np.isfinite(values)
    if bad.any():
        row = int(np.argmax(bad.any(axis=0)))
        kind = "NaN" if np.isnan(values[:, row]).any() else "an infinite value"
        raise ValueError(f"{name} has {kind} in row {row}" if a.ndim else f"{name} is {kind}")


def _data_matrix(name, value, n=None, x_name="x"):
    """`value` ((N,) or (K, N)) as a C-ordered (K, N) float64 array, checked; n: the
    number of observations of x (called x_name in messages) it must have."""
    a = _float_array(name, value)
    if a.ndim not in (1, 2):
        raise ValueError(f"{name} must have the shape (N,) or (K, N) with N observations; "
                         f"got {_shape(a.shape)}")
    if n is not None and a.shape[-1] != n:
        raise ValueError(f"{name} has {a.shape[-1]} observations (shape {_shape(a.shape)}) "
                         f"but {x_name} has {n}")
    if a.shape[-1] == 0 or a.size == 0:
        raise ValueError(f"{name} holds no observations (shape {_shape(a.shape)})")
    _require_finite(name, a)
    return np.ascontiguousarray(a.reshape(-1, a.shape[-1]))


def _deviations(name, sigma, k, n):
    """Standard deviations in the compiled module's form: None, a number, or (1, N) / (k, N)
    from one per observation (N,) or one per observation and column (k, N). Their values
    are checked with the other options."""
    if sigma is None:
        return None
    s = _float_array(name, sigma)
    if s.ndim == 0:
        return float(s)
    if s.shape == (n,):
        return np.ascontiguousarray(s.reshape(1, n))
    if s.shape != (k, n):
        wanted = f"({n},)" if k == 1 else f"({n},) or {_shape((k, n))}"
        raise ValueError(f"{name} must be a number or have the shape {wanted}; "
                         f"got {_shape(s.shape)}")
    return np.ascontiguousarray(s)


def _engine_weights(name, w, k, n):
    """The engine's weights in every shape, observations last: a number; (k,) one weight
    per column shared by every observation; (N,) (k = 1) or (k, N) one per observation and
    column; (k, k) one symmetric block shared by every observation; (k, k, N) one block
    per observation. With N = k, a (k, k) array is read as (k, N)."""
    if w is None:
        return ("unit", None)
    a = _float_array(name, w)
    if a.ndim == 0:
        return ("scalar", float(a))
    if a.shape == (n,) and k == 1:
        return ("diagonal", np.ascontiguousarray(a.reshape(1, n)))
    if a.shape == (k,):
        return ("diagonal", np.ascontiguousarray(a.reshape(k, 1)))
    if a.shape == (k, n):
        return ("diagonal", np.ascontiguousarray(a))
    if a.shape == (k, k):
        return ("full", np.ascontiguousarray(a))
    if a.shape == (k, k, n):
        return ("full_per_observation", np.ascontiguousarray(np.moveaxis(a, 2, 0)))
    shapes = ", ".join(_shape(s) for s in ([(k,)] + ([(n,)] if k == 1 else [])
                                           + [(k, n), (k, k), (k, k, n)]))
    raise ValueError(f"{name} must be a number or have one of the shapes {shapes}; "
                     f"got {_shape(a.shape)}")


def _fixed_x(fixed_x, m, n):
    """The mask of fixed x entries: True or False for all, (M,) per column, or x's shape."""
    if fixed_x is None:
        return None
    a = np.asarray(fixed_x)
    if a.dtype != np.bool_:
        raise TypeError("fixed_x must hold booleans (True: that entry of x is held fixed)")
    if a.ndim == 0:
        return np.full((m, 1), bool(a))
    if a.shape == (m,) and not (m == 1 and n == 1):
        return np.ascontiguousarray(a.reshape(m, 1))
    if a.size == m * n and a.shape in ((n,), (m, n)) and (m == 1 or a.ndim == 2):
        return np.ascontiguousarray(a.reshape(m, n))
    wanted = f"({m},) or {_shape((m, n))}" if m > 1 else f"({n},)"
    raise ValueError(f"fixed_x must be a boolean or have the shape {wanted}; "
                     f"got {_shape(a.shape)}")


def _model_output_rows(f, beta0, xview, n):
    """The number of responses of an implicit model: its values at beta0, (N,) or (NQ, N);
    (N, 1) is one response, as the fit takes it (size-one axes may be added or left out)."""
    out = _float_array("f(beta, x)", f(beta0.copy(), xview.copy()))
    if out.shape in ((n,), (n, 1)):
        return 1
    if out.ndim == 2 and out.shape[1] == n:
        return out.shape[0]
    raise ValueError(f"f(beta, x) returned an array of shape {_shape(out.shape)}; "
                     f"expected ({n},) or (NQ, {n})")


def _method(method, y):
    """The kind of fit: 'implicit' when y is None and 'odr' otherwise, unless given."""
    if method is None:
        return "implicit" if y is None else "odr"
    if method not in _METHODS:
        raise ValueError(f"method must be one of {', '.join(map(repr, _METHODS))}, "
                         f"not {method!r}")
    if (method == "implicit") != (y is None):
        raise ValueError("method 'implicit' fits f(beta, x) = 0 and takes no y"
                         if y is not None else f"method {method!r} needs y")
    return method


def _starting_values(beta0, name):
    if beta0 is None:
        raise TypeError(f"{name}, the starting values of the parameters, is required")
    b = _float_array(name, beta0)
    if b.ndim != 1 or b.size == 0:
        raise ValueError(f"{name} must be a non-empty 1-d array; got shape {_shape(b.shape)}")
    if not np.isfinite(b).all():
        raise ValueError(f"{name} is not finite at index {int(np.argmax(~np.isfinite(b)))}")
    return np.ascontiguousarray(b)


def _uncertainties(sx, sy, weight_x, weight_y, m, nq, n, names):
    """The uncertainties of x and y as the compiled module takes them: standard deviations
    and the engine's weight arrays (which of them may go together is checked with the
    other options)."""
    return {"sx": _deviations(names["sx"], sx, m, n), "sy": _deviations(names["sy"], sy, nq, n),
            "weight_x": _engine_weights("weight_x", weight_x, m, n),
            "weight_y": _engine_weights("weight_y", weight_y, nq, n)}


def _positive_deviations(name, s, shown):
    """Standard deviations as (N,) or a number, every one positive and finite (OptionError
    under the caller's name `shown` otherwise)."""
    a = np.asarray(s, dtype=np.float64).reshape(-1)
    bad = ~((a > 0) & np.isfinite(a))
    if bad.any():
        i = int(np.argmax(bad))
        where = f": point {i} holds {a[i]:g}" if a.size > 1 else f", not {a[i]:g}"
        raise OptionError(name, "value", "must be positive and finite" + where,
                          point=i if a.size > 1 else None, name=shown)
    return a


def _error_covariance(rxy, cov, sx, sy, m, nq, n, implicit, names):
    """The covariance of the joint errors of x and y of each observation
    (kalvent::Options::error_covariance) from correlations rxy with the standard deviations
    sx and sy, or from the blocks cov: None, a (K, K) block or (N, K, K) blocks."""
    if rxy is None and cov is None:
        return None
    if rxy is not None and cov is not None:
        raise OptionError("rxy", "rule", "and cov both state the correlations: give one of them")
    if cov is not None:
        k = m if implicit else m + nq
        c = _float_array("cov", cov)
        if c.shape not in ((k, k), (n, k, k)):
            what = "the errors of the x columns" if implicit else \
                "the errors of the x columns, then of the responses"
            raise ValueError(f"cov must have the shape {_shape((k, k))} or {_shape((n, k, k))} "
                             f"(the covariance of {what}); got {_shape(c.shape)}")
        return np.ascontiguousarray(c)
    if sx is None or sy is None:
        raise OptionError("rxy", "rule", f"is the correlation of the errors of x and y: it needs "
                          f"{names['sx']} and {names['sy']}", name=names.get("rxy", "rxy"))
    if implicit or m != 1 or nq != 1:
        raise OptionError("rxy", "rule", "correlates the errors of one x and one response; give "
                          "the blocks with cov for more", name=names.get("rxy", "rxy"))
    r = _float_array("rxy", rxy)
    if r.shape not in ((), (n,)):
        raise ValueError(f"rxy must be a number or have the shape ({n},); got {_shape(r.shape)}")
    flat = r.reshape(-1)
    outside = ~((flat > -1) & (flat < 1))
    if outside.any():
        i = int(np.argmax(outside))
        where = f": point {i} holds {flat[i]:g}" if r.ndim else f", not {flat[i]:g}"
        raise OptionError("rxy", "value", "must be a correlation within (-1, 1)" + where,
                          point=i if r.ndim else None, name=names.get("rxy", "rxy"))
    ux = np.broadcast_to(_positive_deviations("sx", sx, names["sx"]), (n,))
    uy = np.broadcast_to(_positive_deviations("sy", sy, names["sy"]), (n,))
    cxy = np.broadcast_to(r, (n,)) * ux * uy
    blocks = np.empty((n, 2, 2))
    blocks[:, 0, 0], blocks[:, 1, 1] = ux * ux, uy * uy
    blocks[:, 0, 1] = blocks[:, 1, 0] = cxy
    return blocks


def _derivatives(derivatives, method, jac_beta, jac_x):
    """The derivative mode, checked against the Jacobians given."""
    if jac_x is not None and jac_beta is None:
        raise ValueError("jac_x is used only together with jac_beta")
    if jac_beta is not None and jac_x is None and method != "ols":
        raise ValueError(f"method {method!r} needs jac_x as well as jac_beta "
                         "(or neither: derivatives by differences)")
    if derivatives is not None and derivatives.startswith("supplied") and jac_beta is None:
        raise ValueError(f"derivatives={derivatives!r} needs jac_beta (and jac_x)")
    return derivatives


def _report_file(report, report_file):
    """The file the reports go to (sys.stdout unless given)."""
    if report is not None and report_file is None:
        report_file = sys.stdout
    if report_file is not None and not hasattr(report_file, "write"):
        raise TypeError("report_file must be a text file object (with a write method)")
    return report_file


def _starting_delta(delta0, x, x_given):
    if delta0 is None:
        return None
    d0 = _data_matrix("delta0", delta0, x.shape[1])
    if d0.shape != x.shape:
        raise ValueError(f"delta0 has the shape {_shape(np.shape(delta0))} but x has "
                         f"{_shape(np.shape(x_given))}")
    return d0


# The names of the data arguments in error messages: kalvent.fit's own, or those of the
# caller (curve_fit's xdata, ydata, sigma, sigma_x, p0).
_OWN_NAMES = {"x": "x", "y": "y", "sx": "sx", "sy": "sy", "beta0": "beta0",
              "lower_bounds": "bounds", "upper_bounds": "bounds"}


def _responses_of_formulas(formulas, y, n, names):
    """y ((N,) or (NQ, N)) checked against one formula per response."""
    y = _data_matrix(names["y"], y, n, names["x"])
    if y.shape[0] != len(formulas):
        raise ValueError(f"{names['y']} has {y.shape[0]} responses (rows) but f has "
                         f"{len(formulas)} formulas: one formula per response")
    return y


class _Problem:
    """One fit's arguments in the compiled module's form, with the shapes of x and y to
    give the results back in, and the model's form (kalvent._named.ModelForm)."""

    def __init__(self, f, x, y, beta0, method, sx, sy, weight_y, weight_x, jac_beta, jac_x,
                 fixed_beta, fixed_x, delta0, derivatives, max_iterations,
                 sum_of_squares_tolerance, parameter_tolerance, report, report_file,
                 bounds=None, loss=None, f_scale=None, names=_OWN_NAMES, x_names=None,
                 rxy=None, cov=None):
        method = _method(method, y)
        # The blocks' errors under the caller's name of what made them.
        names = dict(names, error_covariance="rxy" if rxy is not None else names.get("cov", "cov"))
        self.names = names
        self.f_given = f  # the model as the caller gave it, for the report's words
        self.x = _data_matrix(names["x"], x)
        self.m, self.n = self.x.shape
        self.x_is_vector = np.ndim(x) == 1
        self.model = model_form(f, beta0, x_names, self.m, jac_beta, jac_x, names["beta0"])
        self.beta0 = _starting_values(self.model.beta0, names["beta0"])
        if y is None:
            self.y = None
            xview = self.x[0] if self.x_is_vector else self.x
            self.nq = len(self.model.formulas) if self.model.is_formula else \
                _model_output_rows(self.model.f, self.beta0, xview, self.n)
            self.y_is_vector = self.nq == 1
        else:
            self.y = _responses_of_formulas(self.model.formulas, y, self.n, names) \
                if self.model.is_formula else _data_matrix(names["y"], y, self.n, names["x"])
            self.nq = self.y.shape[0]
            self.y_is_vector = np.ndim(y) == 1
        self.f, self.jac_beta, self.jac_x = self.model.f, self.model.jac_beta, self.model.jac_x
        jac_beta, jac_x = self.jac_beta, self.jac_x
        self.options = engine_options(method, _derivatives(derivatives, method, jac_beta, jac_x),
                                      max_iterations, sum_of_squares_tolerance,
                                      parameter_tolerance,
                                      fixed_flags(fixed_beta, self.model.parameter_names), report,
                                      bound_arrays(bounds, self.beta0.size,
                                                   self.model.parameter_names),
                                      loss, f_scale)
        covariance = _error_covariance(rxy, cov, sx, sy, self.m, self.nq, self.n, y is None,
                                       names)
        if rxy is not None:  # the standard deviations are in the blocks
            sx = sy = None
        self.options.update(_uncertainties(sx, sy, weight_x, weight_y, self.m, self.nq, self.n,
                                           names))
        self.options["error_covariance"] = covariance
        self.options["fixed_x"] = _fixed_x(fixed_x, self.m, self.n)
        self.options["delta0"] = _starting_delta(delta0, self.x, x)
        self.options["report_file"] = _report_file(report, report_file)
        # The names an explanation of the model's values uses (beta[k] and x without them).
        self.options["parameter_names"] = self.model.parameter_names
        x_names = self.model.x_names
        self.options["x_names"] = x_names if x_names is not None and len(x_names) == self.m \
            else None

    def curve(self):
        """What a result's bands and inverse predictions need of the model: (f(beta, x),
        jac_beta, jac_x, M, NQ). A formula is evaluated as the fit evaluates it
        (kalvent.groups.formula_function), its derivatives by central differences there."""
        if not self.model.is_formula:
            return self.f, self.jac_beta, self.jac_x, self.m, self.nq
        from .groups import formula_function
        values = formula_function(self.model.formulas, self.model.x_names,
                                  self.model.parameter_names)
        return values, None, None, self.m, self.nq

    def run(self, call):
        """call(core) under this problem's names for the options' errors."""
        try:
            return call()
        except OptionError as error:
            raise error.renamed(self.names) from None

    def fit(self, core):
        """The fit on `core`: a _kalvent.Fitter, or a _groups.FormulaFitter for formulas."""
        if self.model.is_formula:
            return self.run(lambda: core.fit(self.model.formulas, self.model.x_names,
                                             self.model.parameter_names, self.x, self.y,
                                             self.beta0, self.options))
        return self.run(lambda: core.fit(self.f, self.jac_beta, self.jac_x, self.x, self.y,
                                         self.beta0, self.nq, self.options))

    def result(self, fields):
        return FitResult(fields, self.x_is_vector, self.y_is_vector, self)


# ---------------------------------------------------------------------------------------
# The result.

_FIELDS = _kalvent.FIELDS  # the C++ field table: every field of kalvent::Result, described once

_SHAPES = {"parameters_square": "(NP, NP)", "observations_x": "x's shape",
           "observations_y": "y's shape", "observations": "(N,)"}


def _field_lines():
    """The fields of a result as the lines of FitResult's documentation."""
    lines = []
    for name, kind, meaning, _ in _FIELDS["scalars"]:
        kind = "Status" if name == "status" else kind
        lines.append(f"    {name:<26}{kind}: {meaning}")
    for name, _, meaning, _ in _FIELDS["parameters"]:
        lines.append(f"    {name:<26}(NP,): {meaning}")
    for name, shape, meaning in _FIELDS["arrays"]:
        lines.append(f"    {name:<26}{_SHAPES[shape]}: {meaning}")
    lines.append(f"    {'summary':<26}str: a few readable lines (what print(result) shows)")
    return "\n".join(lines)


class FitResult:
    """The outcome of a fit: every field of the C++ kalvent::Result, under the same names
    (the field table of kalvent::Result, include/kalvent/result_fields.hpp).

{fields}

    Arrays of x's or y's shape follow the data: (N,) for one variable or response,
    (M, N) or (NQ, N) for several.

    params: the parameters by name, in their order: name -> Parameter (value, sd, fixed,
    at_bound, start). The names are the formula's or f(x, a, b, ...)'s; beta[0], beta[1],
    ... for f(beta, x). The summary and the report show the same names.

    report() (what print shows), _repr_html_() (Jupyter) and plot() describe and draw the
    fit; eval, eval_uncertainty and inverse_predict use the fitted curve.
    """

    def __init__(self, fields, x_is_vector=False, y_is_vector=False, problem=None):
        for name, _, _, _ in _FIELDS["scalars"]:
            setattr(self, name, fields[name])
        self.status = Status(fields["status"])
        for name, _, _, _ in _FIELDS["parameters"]:
            setattr(self, name, fields[name])
        as_x = (lambda a: a[0]) if x_is_vector else (lambda a: a)
        as_y = (lambda a: a[0]) if y_is_vector else (lambda a: a)
        shaped = {"parameters_square": lambda a: a, "observations_x": as_x,
                  "observations_y": as_y, "observations": lambda a: a[0]}
        for name, shape, _ in _FIELDS["arrays"]:
            setattr(self, name, shaped[shape](fields[name]))
        names = None if problem is None else problem.model.parameter_names
        fixed = None if problem is None else problem.options["fixed_beta"]
        self.summary = named_summary(fields["summary"], names)
        self.params = result_parameters(self.beta, self.sd_beta, names, fixed,
                                        None if problem is None else problem.beta0,
                                        self.at_bound)
        # What the curve's bands and inverse predictions need of the fit: the model (its
        # callables) and its sizes; what the report and the picture need: the data.
        curve = None if problem is None else problem.curve()
        self._model = None if problem is None or problem.y is None else curve
        self._data = None if problem is None else fit_data(problem, curve[0])
        self._x_is_vector, self._y_is_vector = x_is_vector, y_is_vector

    def _fitted_model(self, what):
        if self._model is None:
            raise ValueError(f"{what}: this result has no curve y = f(beta, x) (an implicit "
                             "model, or a result made without its model)")
        return self._model

    def _points(self, x_new, m):
        """x_new as (M, K) float64: (K,) or a number for one x, (M, K) for M."""
        x = _float_array("x_new", x_new)
        if m == 1 and x.ndim <= 1:
            return np.ascontiguousarray(x.reshape(1, -1))
        if x.ndim != 2 or x.shape[0] != m:
            raise ValueError(f"x_new must have the shape (M, K) = ({m}, K); got {_shape(x.shape)}")
        return np.ascontiguousarray(x)

    def _shaped(self, a, x_new, nq):
        """(NQ, K) as the caller gave x_new: a number for a number, (K,) for one response."""
        if nq == 1:
            a = a[0]
            return float(a[0]) if np.ndim(x_new) == 0 else a
        return a

    def _covariances(self):
        x_fit = np.atleast_2d(np.asarray(self.x_fit, dtype=np.float64))
        return (np.ascontiguousarray(self.beta, dtype=np.float64),
                np.ascontiguousarray(self.covariance, dtype=np.float64),
                np.ascontiguousarray(self.covariance_unscaled, dtype=np.float64),
                int(self.degrees_of_freedom), np.ascontiguousarray(x_fit))

    def eval(self, x_new):
        """The fitted model at x_new ((K,) or a number for one x, (M, K) for M): f(beta, x_new),
        (K,) for one response, (NQ, K) for several."""
        f, _, _, m, _ = self._fitted_model("eval")
        x = self._points(x_new, m)
        values = np.asarray(f(self.beta.copy(), x[0] if m == 1 else x), dtype=np.float64)
        return float(values.reshape(-1)[0]) if np.ndim(x_new) == 0 else values

    def eval_uncertainty(self, x_new, level=0.95, prediction=False, sx=0.0, sy=0.0,
                         absolute=False, rxy=0.0):
        """The half-width of the band of the fitted curve at x_new (shaped as eval returns).

        level        the band's probability, in (0, 1)
        prediction   False: the confidence band of the curve (how well it is known there);
                     True: the prediction band of a new observation at x_new, whose errors
                     have the standard deviations sx (a number, or one per x column) and sy
                     (a number, or one per response) and, for one x and one response, the
                     correlation rxy
        absolute     False: the covariance scaled by the residual variance, with Student's t
                     of the fit's degrees of freedom; True: covariance_unscaled and the
                     normal quantile (the stated uncertainties are taken as right)

        The variance of the fitted value is g' Cov g (g: the derivatives of f by beta at
        x_new, from jac_beta and jac_x when the fit had both, else central differences); a
        prediction adds sy**2 + sum (df/dx)**2 sx**2 - 2 rxy sx sy df/dx.
        """
        f, jac_beta, jac_x, m, nq = self._fitted_model("eval_uncertainty")
        x = self._points(x_new, m)
        band = _kalvent.curve_band(
            f, jac_beta, jac_x, nq, *self._covariances(), x, float(level), bool(absolute),
            bool(prediction), np.atleast_1d(np.asarray(sx, dtype=np.float64)),
            np.atleast_1d(np.asarray(sy, dtype=np.float64)), float(rxy))
        return self._shaped(band["half_width"], x_new, nq)

    def inverse_predict(self, y0, sy=0.0, absolute=False):
        """The x0 at which the fitted curve reaches the reading y0 (a number or an array),
        inside the range of the fitted x, and its standard uncertainty, for a model of one
        x and one response: returns (x0, sd_x0), shaped as y0.

        u(x0)**2 = (sy**2 + g' Cov g) / (df/dx)**2 at x0, sy the reading's standard
        deviation (a number, or one per reading); `absolute` as in eval_uncertainty.
        ValueError when a reading is not reached once within the range, or the curve is
        flat there."""
        f, jac_beta, jac_x, m, nq = self._fitted_model("inverse_predict")
        if m != 1 or nq != 1:
            raise ValueError(f"inverse_predict needs a model of one x and one response; this one "
                             f"has {m} and {nq}")
        readings = _float_array("y0", y0)
        x0, sd = _kalvent.inverse_predict(
            f, jac_beta, jac_x, *self._covariances(), np.ascontiguousarray(readings.reshape(-1)),
            np.atleast_1d(np.asarray(sy, dtype=np.float64)).reshape(-1), bool(absolute))
        if readings.ndim == 0:
            return float(x0[0]), float(sd[0])
        return x0.reshape(readings.shape), sd.reshape(readings.shape)

    @property
    def condition(self):
        """Deprecated: the inverse condition number, inverse_condition."""
        warnings.warn("FitResult.condition is deprecated; use inverse_condition (it holds the "
                      "inverse condition number)", DeprecationWarning, stacklevel=2)
        return self.inverse_condition

    def report(self, min_correlation=None):
        """The fit report: the model, the method, how the fit ended and the statistics the
        field table marks for it (kalvent.FIELDS, view 'report'); each parameter's value,
        standard deviation, relative uncertainty sd/|value|, start and state (free, fixed,
        on a bound); the correlations of the parameters above min_correlation in magnitude
        (default: those the summary shows). print(result) prints it; summary keeps the
        C++ summary."""
        from ._report import report_text
        return report_text(self, min_correlation)

    def _repr_html_(self):
        """The report as HTML tables (Jupyter shows a result so)."""
        from ._report import report_html
        return report_html(self)

    def plot(self, ax=None, band=0.95, residuals=True):
        """Draws the fit with matplotlib and returns the figure: the data with their error
        bars (error ellipses of one standard deviation where the errors of x and y are
        correlated), the fitted curve over the data's range, its confidence band at
        probability `band` (None or False: none), a segment from each point to its fitted
        point (x_fit, y_fit), points down-weighted by a robust loss circled, and beneath a
        panel of the residuals y - y_fit with the error bars of y (residuals=False: none).
        An implicit model of two variables is drawn as its fitted zero contour in the plane
        of x's two rows, without residuals. ax: the matplotlib Axes to draw in (the residuals
        take a panel split off beneath it); None: a new figure.

        ImportError when matplotlib is not installed (Debian: python3-matplotlib)."""
        from ._plot import plot_result
        return plot_result(self, ax=ax, band=band, residuals=residuals)

    def __str__(self):
        return self.report()

    def __repr__(self):
        with np.printoptions(precision=8, threshold=8):
            return (f"<kalvent.FitResult {self.status.name}: beta={self.beta}, "
                    f"sd_beta={self.sd_beta}, sum_of_squares={self.sum_of_squares:.6g}, "
                    f"iterations={self.iterations}>")


FitResult.__doc__ = FitResult.__doc__.replace("{fields}", _field_lines())


# ---------------------------------------------------------------------------------------
# The entry points.

_FIT_ARGUMENTS = """
    f            the model, in one of three forms:
                 * vectorized f(beta, x) with beta (NP,) and x (N,) for one explanatory
                   variable or (M, N) for M; returns (N,) for one response or (NQ, N)
                   (size-one axes may be added or left out: (N, 1) is one response)
                 * f(x, a, b, ...): the parameters named after x, called f(x, *beta)
                   (taken so when start is a dict naming them, or when f has three or
                   more positional parameters without a default; a one-parameter f(x, a)
                   needs start={'a': ...})
                 * a formula (a string, or a list with one per response) in the names of
                   the parameters (the keys of start) and of x's variables, muParser
                   notation: "a*exp(b*t)", "(u-a)^2 + (v-b)^2 - r^2"; evaluated in C++,
                   no Python code per call
                 An exception raised in f stops the fit and is raised again here. A value
                 that is not finite at the start stops the fit (status model_stopped, the
                 message says where); later it rejects the step.
    x            (N,) or (M, N): the explanatory variables
    y            (N,) or (NQ, N): the responses; None for an implicit model f(beta, x) = 0
    beta0, start the starting values of the parameters: a sequence (NP,), or a dict
                 {name: value} for a formula or f(x, a, b, ...) (the parameters in the
                 order of the formula's dict or of f's signature); give one of the two
    x_names      a formula's names of x's variables, one per row of x. Without it they are
                 the names the formula uses besides the parameters: the one name for one
                 variable; for several, x's rows in their alphabetical order, which must
                 also be the order they first appear in (else x_names is needed)
    method       'odr' (explicit orthogonal distance regression), 'implicit' (implicit
                 model, the default when y is None) or 'ols' (ordinary least squares:
                 x held exact)
    sx, sy       standard deviations of x and y (weights 1/sigma**2): a number, one per
                 observation (N,), or one per observation and column (x's or y's shape);
                 every one positive and finite
    rxy          the correlation of the errors of x and y of each point, with sx and sy (one
                 x and one response): a number or one per observation (N,), each in
                 (-1, 1). The measurement convention: the covariance of the errors of the
                 observed x and y, positive when both readings tend to be too high together
    cov          the covariance of the joint errors of each observation instead (not with
                 sx, sy, rxy or the weights): the errors of the M x columns, then of the NQ
                 responses, as one (M+NQ, M+NQ) block for every observation or (N, M+NQ,
                 M+NQ) one per observation, each symmetric positive definite; for an
                 implicit model (M, M). The fit minimises the sum of e_i' C_i^-1 e_i
    weight_x, weight_y
                 the engine's weights of the errors of x and y instead (not together
                 with sx, sy): a number; (k,) one per column shared by every observation;
                 (N,) (k = 1) or (k, N) one per observation and column; (k, k) one
                 symmetric block shared by every observation; (k, k, N) one per
                 observation (k = M for weight_x, NQ for weight_y)
    jac_beta     optional, vectorized: jac_beta(beta, x) -> (NP, N), or (NQ, NP, N),
                 d f / d beta
    jac_x        optional, vectorized: jac_x(beta, x) -> (N,), (M, N) or (NQ, M, N),
                 d f / d x of each observation (needed with jac_beta unless 'ols');
                 with f(x, a, b, ...) they are called as f is: jac_beta(x, a, b, ...)
    fixed_beta   NP booleans, True: that parameter is held at its starting value; or the
                 names of the parameters held (named parameters)
    bounds       (lower, upper): bounds of the parameters, each a number for all or NP
                 numbers (-np.inf, np.inf or None: no bound); the start must lie within
                 them (on a bound is allowed); or, for named parameters, a dict
                 {name: (lower, upper)} with None for an open side. The fit keeps every
                 parameter in its box; FitResult.at_bound says which ended on a bound (-1
                 lower, 1 upper): they are held there, with standard deviation 0, and the others' uncertainties
                 are conditional on them. The bounds of a fixed parameter are ignored.
    loss, f_scale
                 a robust loss applied to each observation's standardised distance d from
                 the curve (its x and y errors together, in units of their standard
                 deviations): 'linear' (default, the ordinary fit), 'huber', 'soft_l1',
                 'cauchy' or 'arctan'; f_scale (default 1) is the distance, in units of d,
                 beyond which an observation counts less. FitResult.robust_weights holds
                 each observation's weight factor, downweighted how many fell below one
                 half, robust_objective the objective; the covariance is that of the last
                 weighted fit with its weights held.
    fixed_x      booleans, True: that x is held exact: one for all, (M,) per column, or
                 x's shape
    delta0       x's shape: starting errors of x (default zero)
    derivatives  'automatic' (jac_beta / jac_x when given, else central differences),
                 'forward', 'central', 'supplied', 'supplied_checked' (checked against
                 differences before the fit)
    max_iterations, sum_of_squares_tolerance, parameter_tolerance
                 iteration limit and the relative tolerances on the sum of squares and
                 on the parameters (None: the defaults of kalvent::Options)
    report       None, 'short' or 'long': the classic reports (initial summary, iteration
                 reports, final summary), written to report_file (default sys.stdout)
    report_file  a text file object for the reports

    The keywords fix_beta, fix_x, wd, we, sstol and partol, the older names of fixed_beta,
    fixed_x, weight_x, weight_y, sum_of_squares_tolerance and parameter_tolerance, are
    still taken, with a DeprecationWarning. An option that cannot serve the problem (a
    standard deviation that is not positive, sx with weight_x, sx with method 'ols', a
    start outside the bounds, ...) raises kalvent.OptionError, a ValueError.
"""


class Fitter:
    """A fitting problem that keeps its state, so that a fit can be continued.

    >>> fitter = kalvent.Fitter()
    >>> r = fitter.fit(f, x, y, beta0=[1.0, 0.3], max_iterations=3)
    >>> r = fitter.resume(20)       # 20 more iterations from where the fit stopped

    Fitter.fit takes the arguments of kalvent.fit. A Fitter is used by one thread at a
    time; fits on different Fitters run in parallel (the engine releases the GIL).
    """

    def __init__(self):
        self._core = _kalvent.Fitter()
        self._formula_core = None  # a _groups.FormulaFitter, made by the first formula fit
        self._problem = None

    def _core_of(self, problem):
        """The compiled fitter of the problem's kind of model."""
        if not problem.model.is_formula:
            return self._core
        if self._formula_core is None:
            from . import _groups
            self._formula_core = _groups.FormulaFitter()
        return self._formula_core

    def fit(self, f, x, y=None, beta0=None, *, start=None, x_names=None, method=None,
            sx=None, sy=None, rxy=None, cov=None, weight_y=None,
            weight_x=None, jac_beta=None, jac_x=None, fixed_beta=None, fixed_x=None,
            delta0=None, derivatives=None, max_iterations=None,
            sum_of_squares_tolerance=None, parameter_tolerance=None, report=None,
            report_file=None, bounds=None, loss=None, f_scale=None, _names=_OWN_NAMES,
            **deprecated):
        o = renamed_keywords("fit", deprecated, {
            "weight_y": weight_y, "weight_x": weight_x, "fixed_beta": fixed_beta,
            "fixed_x": fixed_x, "sum_of_squares_tolerance": sum_of_squares_tolerance,
            "parameter_tolerance": parameter_tolerance})
        if start is not None and beta0 is not None:
            raise TypeError("fit: start and beta0 both give the starting values; give one")
        if start is not None or (beta0 is None and isinstance(f, (str, list, tuple))):
            beta0, _names = start, {**_names, "beta0": "start"}
        problem = _Problem(f, x, y, beta0, method, sx, sy, o["weight_y"], o["weight_x"],
                           jac_beta, jac_x, o["fixed_beta"], o["fixed_x"], delta0,
                           derivatives, max_iterations, o["sum_of_squares_tolerance"],
                           o["parameter_tolerance"], report, report_file, bounds, loss,
                           f_scale, _names, x_names, rxy, cov)
        core = self._core_of(problem)
        self._problem = problem  # the problem resume continues, even if this fit raises
        return problem.result(problem.fit(core))

    def resume(self, more_iterations=10):
        """Continues the last fit of this Fitter by up to more_iterations iterations, from
        its saved state and with its options (the engine's restart); formula fits too.
        Returns a FitResult. A fit with bounds or a robust loss, a series of fits, cannot be
        continued (RuntimeError)."""
        if self._problem is None:
            raise ValueError("resume: this Fitter has no fit to continue")
        core = self._core_of(self._problem)
        return self._problem.result(
            self._problem.run(lambda: core.resume(int(more_iterations))))


Fitter.fit.__doc__ = ("Fits the model; the arguments and result are those of kalvent.fit.\n"
                      + _FIT_ARGUMENTS)


def fit(f, x, y=None, beta0=None, *, start=None, x_names=None, method=None, sx=None,
        sy=None, rxy=None, cov=None, weight_y=None,
        weight_x=None, jac_beta=None, jac_x=None, fixed_beta=None, fixed_x=None, delta0=None,
        derivatives=None, max_iterations=None, sum_of_squares_tolerance=None,
        parameter_tolerance=None, report=None, report_file=None, bounds=None, loss=None,
        f_scale=None, **deprecated):
    return Fitter().fit(f, x, y, beta0, start=start, x_names=x_names, method=method, sx=sx,
                        sy=sy, rxy=rxy, cov=cov, weight_y=weight_y,
                        weight_x=weight_x, jac_beta=jac_beta, jac_x=jac_x,
                        fixed_beta=fixed_beta, fixed_x=fixed_x, delta0=delta0,
                        derivatives=derivatives, max_iterations=max_iterations,
                        sum_of_squares_tolerance=sum_of_squares_tolerance,
                        parameter_tolerance=parameter_tolerance, report=report,
                        report_file=report_file, bounds=bounds, loss=loss, f_scale=f_scale,
                        **deprecated)


fit.__doc__ = """Fits a model with errors in x and y by orthogonal distance regression.

    Explicit models y = f(beta, x + delta) - epsilon (method 'odr'), implicit models
    f(beta, x + delta) = 0 (method 'implicit', y None), or ordinary least squares (method
    'ols'); the engine minimises the weighted sum of squares of delta and epsilon.

    >>> def f(beta, x):
    ...     return beta[0] * np.exp(beta[1] * x)
    >>> r = kalvent.fit(f, x, y, beta0=[1.0, 0.3], sx=0.01, sy=0.02)
    >>> r.beta, r.sd_beta, r.ok
    >>> r = kalvent.fit("a*exp(b*t)", x, y, start={"a": 1.0, "b": 0.3}, sx=0.01, sy=0.02)
    >>> r.params["b"].value, r.params["b"].sd
    >>> r = kalvent.fit(lambda t, a, b: a * np.exp(b * t), x, y, start={"a": 1, "b": 0.3})
    >>> r = kalvent.fit(f, x, y, beta0=[1.0, 0.3], sx=0.01, sy=0.02,
    ...                 bounds=([0, 0], [np.inf, 1]), loss="huber")

    Arguments
""" + _FIT_ARGUMENTS + """
    Returns a FitResult: its params (the parameters by name), and besides its fields
    r.eval(x_new), r.eval_uncertainty(x_new, ...) (the confidence or prediction band of the
    curve), r.inverse_predict(y0, sy) (the x at which the curve reaches a reading, with
    its standard uncertainty), r.report() (what print(r) shows) and r.plot() (matplotlib).
    Shapes that do not fit raise ValueError naming the argument
    and the sizes; a formula that does not compile raises ValueError with the position of
    the fault; NaN or infinite data raise ValueError naming the first bad row (rows count
    observations from 0). A problem the engine refuses comes back with status
    invalid_input and its explanation in message.
"""
