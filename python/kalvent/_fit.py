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
    """The number of responses of an implicit model: its values at beta0, (N,) or (NQ, N)."""
    out = _float_array("f(beta, x)", f(beta0.copy(), xview.copy()))
    if out.ndim == 1 and out.shape == (n,):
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


class _Problem:
    """One fit's arguments in the compiled module's form, with the shapes of x and y to
    give the results back in."""

    def __init__(self, f, x, y, beta0, method, sx, sy, weight_y, weight_x, jac_beta, jac_x,
                 fixed_beta, fixed_x, delta0, derivatives, max_iterations,
                 sum_of_squares_tolerance, parameter_tolerance, report, report_file,
                 bounds=None, loss=None, f_scale=None, names=_OWN_NAMES):
        if not callable(f):
            raise TypeError("f must be a callable f(beta, x)")
        method = _method(method, y)
        self.names = names
        self.x = _data_matrix(names["x"], x)
        self.m, self.n = self.x.shape
        self.x_is_vector = np.ndim(x) == 1
        self.beta0 = _starting_values(beta0, names["beta0"])
        if y is None:
            self.y = None
            xview = self.x[0] if self.x_is_vector else self.x
            self.nq = _model_output_rows(f, self.beta0, xview, self.n)
            self.y_is_vector = self.nq == 1
        else:
            self.y = _data_matrix(names["y"], y, self.n, names["x"])
            self.nq = self.y.shape[0]
            self.y_is_vector = np.ndim(y) == 1
        self.f, self.jac_beta, self.jac_x = f, jac_beta, jac_x
        self.options = engine_options(method, _derivatives(derivatives, method, jac_beta, jac_x),
                                      max_iterations, sum_of_squares_tolerance,
                                      parameter_tolerance, fixed_flags(fixed_beta, None), report,
                                      bound_arrays(bounds, self.beta0.size), loss, f_scale)
        self.options.update(_uncertainties(sx, sy, weight_x, weight_y, self.m, self.nq, self.n,
                                           names))
        self.options["fixed_x"] = _fixed_x(fixed_x, self.m, self.n)
        self.options["delta0"] = _starting_delta(delta0, self.x, x)
        self.options["report_file"] = _report_file(report, report_file)

    def run(self, call):
        """call(core) under this problem's names for the options' errors."""
        try:
            return call()
        except OptionError as error:
            raise error.renamed(self.names) from None

    def fit(self, core):
        return self.run(lambda: core.fit(self.f, self.jac_beta, self.jac_x, self.x, self.y,
                                         self.beta0, self.nq, self.options))

    def result(self, fields):
        return FitResult(fields, self.x_is_vector, self.y_is_vector)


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
    """

    def __init__(self, fields, x_is_vector=False, y_is_vector=False):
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
        self.summary = fields["summary"]

    @property
    def condition(self):
        """Deprecated: the inverse condition number, inverse_condition."""
        warnings.warn("FitResult.condition is deprecated; use inverse_condition (it holds the "
                      "inverse condition number)", DeprecationWarning, stacklevel=2)
        return self.inverse_condition

    def __str__(self):
        return self.summary

    def __repr__(self):
        with np.printoptions(precision=8, threshold=8):
            return (f"<kalvent.FitResult {self.status.name}: beta={self.beta}, "
                    f"sd_beta={self.sd_beta}, sum_of_squares={self.sum_of_squares:.6g}, "
                    f"iterations={self.iterations}>")


FitResult.__doc__ = FitResult.__doc__.replace("{fields}", _field_lines())


# ---------------------------------------------------------------------------------------
# The entry points.

_FIT_ARGUMENTS = """
    f            the model, vectorized: f(beta, x) with beta (NP,) and x (N,) for one
                 explanatory variable or (M, N) for M; returns (N,) for one response or
                 (NQ, N). An exception raised in f stops the fit and is raised again here.
    x            (N,) or (M, N): the explanatory variables
    y            (N,) or (NQ, N): the responses; None for an implicit model f(beta, x) = 0
    beta0        (NP,): starting values of the parameters
    method       'odr' (explicit orthogonal distance regression), 'implicit' (implicit
                 model, the default when y is None) or 'ols' (ordinary least squares:
                 x held exact)
    sx, sy       standard deviations of x and y (weights 1/sigma**2): a number, one per
                 observation (N,), or one per observation and column (x's or y's shape);
                 every one positive and finite
    weight_x, weight_y
                 the engine's weights of the errors of x and y instead (not together
                 with sx, sy): a number; (k,) one per column shared by every observation;
                 (N,) (k = 1) or (k, N) one per observation and column; (k, k) one
                 symmetric block shared by every observation; (k, k, N) one per
                 observation (k = M for weight_x, NQ for weight_y)
    jac_beta     optional, vectorized: jac_beta(beta, x) -> (NP, N), or (NQ, NP, N),
                 d f / d beta
    jac_x        optional, vectorized: jac_x(beta, x) -> (N,), (M, N) or (NQ, M, N),
                 d f / d x of each observation (needed with jac_beta unless 'ols')
    fixed_beta   NP booleans, True: that parameter is held at its starting value
    bounds       (lower, upper): bounds of the parameters, each a number for all or NP
                 numbers (-np.inf, np.inf or None: no bound); the start must lie within
                 them (on a bound is allowed). The fit keeps every parameter in its box;
                 FitResult.at_bound says which ended on a bound (-1 lower, 1 upper): they
                 are held there, with standard deviation 0, and the others' uncertainties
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
        self._problem = None

    def fit(self, f, x, y=None, beta0=None, *, method=None, sx=None, sy=None, weight_y=None,
            weight_x=None, jac_beta=None, jac_x=None, fixed_beta=None, fixed_x=None,
            delta0=None, derivatives=None, max_iterations=None,
            sum_of_squares_tolerance=None, parameter_tolerance=None, report=None,
            report_file=None, bounds=None, loss=None, f_scale=None, _names=_OWN_NAMES,
            **deprecated):
        o = renamed_keywords("fit", deprecated, {
            "weight_y": weight_y, "weight_x": weight_x, "fixed_beta": fixed_beta,
            "fixed_x": fixed_x, "sum_of_squares_tolerance": sum_of_squares_tolerance,
            "parameter_tolerance": parameter_tolerance})
        problem = _Problem(f, x, y, beta0, method, sx, sy, o["weight_y"], o["weight_x"],
                           jac_beta, jac_x, o["fixed_beta"], o["fixed_x"], delta0,
                           derivatives, max_iterations, o["sum_of_squares_tolerance"],
                           o["parameter_tolerance"], report, report_file, bounds, loss,
                           f_scale, _names)
        self._problem = problem  # the problem resume continues, even if this fit raises
        return problem.result(problem.fit(self._core))

    def resume(self, more_iterations=10):
        """Continues the last fit of this Fitter by up to more_iterations iterations, from
        its saved state and with its options (the engine's restart). Returns a FitResult.
        A fit with bounds or a robust loss, a series of fits, cannot be continued
        (RuntimeError)."""
        if self._problem is None:
            raise ValueError("resume: this Fitter has no fit to continue")
        return self._problem.result(
            self._problem.run(lambda: self._core.resume(int(more_iterations))))


Fitter.fit.__doc__ = ("Fits the model; the arguments and result are those of kalvent.fit.\n"
                      + _FIT_ARGUMENTS)


def fit(f, x, y=None, beta0=None, *, method=None, sx=None, sy=None, weight_y=None,
        weight_x=None, jac_beta=None, jac_x=None, fixed_beta=None, fixed_x=None, delta0=None,
        derivatives=None, max_iterations=None, sum_of_squares_tolerance=None,
        parameter_tolerance=None, report=None, report_file=None, bounds=None, loss=None,
        f_scale=None, **deprecated):
    return Fitter().fit(f, x, y, beta0, method=method, sx=sx, sy=sy, weight_y=weight_y,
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
    >>> r = kalvent.fit(f, x, y, beta0=[1.0, 0.3], sx=0.01, sy=0.02,
    ...                 bounds=([0, 0], [np.inf, 1]), loss="huber")

    Arguments
""" + _FIT_ARGUMENTS + """
    Returns a FitResult. Shapes that do not fit raise ValueError naming the argument and
    the sizes; NaN or infinite data raise ValueError naming the first bad row (rows count
    observations from 0). A problem the engine refuses comes back with status
    invalid_input and its explanation in message.
"""
