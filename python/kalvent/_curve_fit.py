"""kalvent.curve_fit: the conventions of the curve_fit people know from SciPy
(f(x, *params), p0, sigma, absolute_sigma, returns popt and pcov), plus sigma_x for
errors in x. Without sigma_x the fit is ordinary least squares."""

import inspect
import warnings

import numpy as np

from ._fit import Fitter, Status
from ._options import DEPRECATED_KEYWORDS, OptionError, bound_arrays, fixed_flags

__all__ = ["curve_fit", "OptimizeWarning"]


class OptimizeWarning(UserWarning):
    """The covariance of the parameters could not be estimated (pcov is filled with inf)."""


# kalvent.fit's data arguments under the names curve_fit takes them by, for messages.
_CURVE_FIT_NAMES = {"x": "xdata", "y": "ydata", "sx": "sigma_x", "sy": "sigma", "beta0": "p0",
                    "rxy": "rxy", "lower_bounds": "bounds", "upper_bounds": "bounds"}

# The methods taken: every one runs the engine's trust-region fit, kept inside the bounds
# (when given) by its active-set iteration.
_METHODS = (None, "lm", "trf", "dogbox")

_DIFFERENCE_JACOBIANS = {"2-point": "forward", "3-point": "central", "cs": "central"}

# SciPy's ier of a fit that converged: on the sum of squares, the parameters, or both.
_IER = {Status.converged_sum_of_squares: 1, Status.converged_parameters: 2,
        Status.converged_both: 3}

# SciPy's keywords that kalvent.curve_fit takes under kalvent.fit's names.
_RENAMED_KEYWORDS = {"ftol": "sum_of_squares_tolerance", "xtol": "parameter_tolerance"}

# SciPy's keywords that it does not take, and why.
_UNSUPPORTED_KEYWORDS = {
    "gtol": "the engine stops on the sum of squares and the parameters (ftol, xtol)",
    "epsfcn": "the difference steps are the engine's (jac='2-point' or '3-point')",
    "factor": "the first trust region is the engine's",
    "diag": "the scales of the parameters are the engine's",
    "col_deriv": "jac returns (N, P), one column per parameter",
    "max_nfev": "give maxfev",
    "args": "bind extra arguments in f (a lambda or functools.partial)",
    "kwargs": "bind extra arguments in f (a lambda or functools.partial)",
    "x_scale": "the scales of the parameters are the engine's",
    "diff_step": "the difference steps are the engine's (jac='2-point' or '3-point')",
    "tr_solver": "the engine solves its own trust-region steps",
    "tr_options": "the engine solves its own trust-region steps",
    "jac_sparsity": "the Jacobian is dense",
    "verbose": "report='short' or 'long' writes the engine's reports",
}


# kalvent.fit's arguments that curve_fit gives itself (from its own arguments).
_SET_BY_CURVE_FIT = ("f", "x", "y", "beta0", "start", "x_names", "method", "sx", "sy", "rxy",
                     "jac_beta", "jac_x", "bounds")


class _EvaluationLimit(Exception):
    """The model was called maxfev times: ends the fit from inside the model."""


def _fit_keywords(kwargs):
    """curve_fit's further keywords as kalvent.fit's: ftol and xtol renamed; TypeError for
    SciPy's keywords it does not take (saying why) and for unknown ones."""
    taken = set(inspect.signature(Fitter.fit).parameters) - {"self", "_names", "deprecated"}
    taken |= set(DEPRECATED_KEYWORDS)
    out = {}
    for name, value in kwargs.items():
        if name in _UNSUPPORTED_KEYWORDS:
            raise TypeError(f"curve_fit: the keyword {name!r} is not supported: "
                            f"{_UNSUPPORTED_KEYWORDS[name]}")
        new = _RENAMED_KEYWORDS.get(name, name)
        if new not in taken or new in _SET_BY_CURVE_FIT:
            raise TypeError(f"curve_fit() got an unexpected keyword argument {name!r}")
        if new in out:
            raise TypeError(f"curve_fit: {name!r} and {new!r} give the same option; give one")
        out[new] = value
    return out


def _evaluation_limit(maxfev):
    if maxfev is None:
        return None
    if isinstance(maxfev, bool) or not isinstance(maxfev, (int, np.integer)) or maxfev < 1:
        raise ValueError(f"maxfev must be a positive integer, not {maxfev!r}")
    return int(maxfev)


# Relative step of the central differences that estimate the unweighted covariance of an
# exact fit: the cube root of the double spacing balances truncation and rounding.
_CENTRAL_STEP = np.finfo(float).eps ** (1.0 / 3.0)


def _parameter_count(f):
    """The number of parameters of f(x, p1, p2, ...) from its signature."""
    try:
        parameters = inspect.signature(f).parameters.values()
    except (TypeError, ValueError) as exc:
        raise ValueError("Unable to determine number of fit parameters: give p0") from exc
    kinds = [p.kind for p in parameters]
    if inspect.Parameter.VAR_POSITIONAL in kinds:
        raise ValueError("Unable to determine number of fit parameters: f takes *args; "
                         "give p0")
    positional = [k for k in kinds if k in (inspect.Parameter.POSITIONAL_ONLY,
                                            inspect.Parameter.POSITIONAL_OR_KEYWORD)]
    if len(positional) < 2:
        raise ValueError("Unable to determine number of fit parameters: f must take x and "
                         "at least one parameter")
    return len(positional) - 1


def _feasible_start(lower, upper):
    """Starting values inside the bounds when p0 is not given: the middle of a finite box,
    one inside a bound on one side, 1 without bounds."""
    p0 = np.ones_like(lower)
    both = np.isfinite(lower) & np.isfinite(upper)
    p0[both] = 0.5 * (lower[both] + upper[both])
    only_lower = np.isfinite(lower) & ~np.isfinite(upper)
    p0[only_lower] = lower[only_lower] + 1.0
    only_upper = ~np.isfinite(lower) & np.isfinite(upper)
    p0[only_upper] = upper[only_upper] - 1.0
    return p0


def _central_derivatives(g, v, count):
    """Central differences of the vectorized g at the rows of v ((K, N)): (K, N) array of
    dg_i / dv(k, i), each row of v moved at once (the observations do not interact)."""
    out = np.empty((count,) + v.shape[1:])
    for k in range(count):
        h = _CENTRAL_STEP * np.maximum(np.abs(v[k]), 1.0)
        up, down = v.copy(), v.copy()
        up[k] += h
        down[k] -= h
        out[k] = (g(up) - g(down)) / (2.0 * h)
    return out


def _absolute_covariance_of_exact_fit(model, beta, x_fit, sigma_y, sigma_x, estimated):
    """inv(J' W J) at an exact fit (zero residuals, where the engine's covariance, scaled by
    the residual variance, is zero): J the derivatives of the model with respect to the
    estimated parameters (a boolean mask; the rows and columns of the others, fixed or held
    on a bound, are zero), W the reciprocal of each observation's variance
    sigma_y**2 + sum_j (df/dx_j)**2 sigma_x_j**2."""
    x2 = np.atleast_2d(x_fit).astype(float)
    as_x = (lambda a: a[0]) if np.ndim(x_fit) == 1 else (lambda a: a)
    jb = np.empty((beta.size, x2.shape[1]))
    for k in range(beta.size):
        h = _CENTRAL_STEP * max(abs(beta[k]), 1.0)
        up, down = np.array(beta, float), np.array(beta, float)
        up[k] += h
        down[k] -= h
        jb[k] = (np.asarray(model(up, as_x(x2)), float)
                 - np.asarray(model(down, as_x(x2)), float)) / (2.0 * h)
    variance = np.broadcast_to(np.asarray(sigma_y, float) ** 2, (x2.shape[1],)).copy()
    if sigma_x is not None:
        jx = _central_derivatives(lambda v: np.asarray(model(beta, as_x(v)), float), x2,
                                  x2.shape[0])
        sx = np.broadcast_to(np.asarray(sigma_x, float), x2.shape)
        variance += (jx**2 * sx**2).sum(axis=0)
    covariance = np.zeros((beta.size, beta.size))
    free = jb[estimated]
    covariance[np.ix_(estimated, estimated)] = np.linalg.inv((free / variance) @ free.T)
    return covariance


def curve_fit(f, xdata, ydata, p0=None, sigma=None, absolute_sigma=False, check_finite=None,
              bounds=(-np.inf, np.inf), method=None, jac=None, *, sigma_x=None, rxy=None,
              full_output=False, nan_policy=None, maxfev=None, **kwargs):
    """Fits f(x, *params) to ydata, with errors in x when sigma_x is given.

    The arguments and the return value follow SciPy's curve_fit:

        f               f(x, p1, p2, ...): vectorized, x as xdata is given
        xdata           (N,) for one variable, (M, N) for M
        ydata           (N,)
        p0              starting values (default: ones, as many as f has parameters)
        sigma           standard deviations of ydata: a number or (N,) (a 2-d covariance
                        between observations is not supported)
        absolute_sigma  False: pcov is scaled by the residual variance (sigma gives only
                        relative weights); True: sigma is absolute and pcov is
                        inv(J' W J), independent of the scatter of the residuals
        bounds          (lower, upper): each a number for every parameter or one per
                        parameter, np.inf for none (default: none); a start outside them
                        raises ValueError, and without p0 the start is the middle of a
                        finite box (one inside a one-sided bound). The fit keeps the
                        parameters in the box; a parameter that ends on a bound is held
                        there (its row and column of pcov zero, the others conditional on
                        it; infodict['result'].at_bound says which)
        method          None, 'lm', 'trf' or 'dogbox': all run the engine's trust-region
                        Levenberg-Marquardt fit, which keeps to the bounds by an active-set
                        iteration of such fits (include/kalvent/fit.hpp, "Bounds")
        jac             jac(x, *params) -> (N, P) derivatives with respect to the
                        parameters, or '2-point' / '3-point' / 'cs' (differences);
                        with sigma_x only the difference forms are taken
        check_finite    NaN or infinite data always raise ValueError (naming the row)
        nan_policy      None or 'raise'
        full_output     True: also return infodict ('nfev', 'fvec': the weighted
                        residuals, 'result': the FitResult), mesg and ier
                        (1, 2 or 3: converged on the sum of squares, the parameters, both)
        maxfev          the largest number of calls of f (those of difference derivatives
                        included); more raise RuntimeError
        ftol, xtol      the relative tolerances on the sum of squares and on the
                        parameters (kalvent.fit's sum_of_squares_tolerance and
                        parameter_tolerance)

    SciPy's gtol, epsfcn, factor, diag, col_deriv, max_nfev, args, kwargs, x_scale,
    diff_step, tr_solver, tr_options, jac_sparsity and verbose are not taken (TypeError
    saying why).

    and, beyond SciPy:

        sigma_x         standard deviations of xdata: a number, (N,), or (M, N).
                        None (the default): x is exact, the fit is ordinary least squares
                        and gives what SciPy's curve_fit gives. Given: orthogonal distance
                        regression with errors in x and y.
        rxy             the correlation of the errors of xdata and ydata of each point
                        (with sigma and sigma_x; one x): a number or (N,), in (-1, 1)
        **kwargs        kalvent.fit's keywords (loss, f_scale: a robust loss as in
                        kalvent.fit; max_iterations, fixed_beta, weight_x, report,
                        report_file, ...)

    Returns popt, pcov (and infodict, mesg, ier with full_output). Raises RuntimeError
    when the fit does not converge, as SciPy does; warns OptimizeWarning and fills pcov
    with inf when the covariance cannot be estimated.
    """
    if method not in _METHODS:
        raise ValueError(f"method must be None, 'lm', 'trf' or 'dogbox', not {method!r}")
    if nan_policy not in (None, "raise"):
        raise ValueError(f"nan_policy {nan_policy!r} is not supported: NaN data raise "
                         "ValueError")
    del check_finite  # the data are always checked
    count = _parameter_count(f) if p0 is None else np.atleast_1d(np.asarray(p0)).size
    lower, upper = bound_arrays((-np.inf, np.inf) if bounds is None else bounds, count)
    p0 = _feasible_start(lower, upper) if p0 is None else np.atleast_1d(np.asarray(p0, dtype=float))
    ydata = np.asarray(ydata, dtype=float)
    if ydata.ndim != 1:
        raise ValueError(f"ydata must be 1-d; got shape {ydata.shape}")
    if sigma is not None and np.ndim(sigma) == 2:
        raise ValueError("sigma as a 2-d covariance between observations is not supported: "
                         "give the standard deviations of ydata, (N,)")

    def model(beta, x):
        return f(x, *beta)

    kwargs = _fit_keywords(kwargs)
    limit = _evaluation_limit(maxfev)
    calls = 0

    def counted_model(beta, x):
        nonlocal calls
        calls += 1
        if calls > limit:
            raise _EvaluationLimit
        return f(x, *beta)

    derivatives = kwargs.pop("derivatives", None)
    jac_beta = None
    if isinstance(jac, str):
        if jac not in _DIFFERENCE_JACOBIANS:
            raise ValueError(f"jac must be a callable or one of "
                             f"{', '.join(map(repr, _DIFFERENCE_JACOBIANS))}, not {jac!r}")
        derivatives = _DIFFERENCE_JACOBIANS[jac]
    elif jac is not None:
        if sigma_x is not None:
            raise ValueError("jac gives no derivatives with respect to x: with sigma_x leave "
                             "it out (differences), or use kalvent.fit with jac_beta and "
                             "jac_x")
        def jac_beta(beta, x):
            return np.asarray(jac(x, *beta), dtype=float).T

    try:
        r = Fitter().fit(model if limit is None else counted_model, xdata, ydata, p0,
                         method="ols" if sigma_x is None else "odr", sy=sigma, sx=sigma_x,
                         rxy=rxy, jac_beta=jac_beta, derivatives=derivatives,
                         bounds=(lower, upper), _names=_CURVE_FIT_NAMES, **kwargs)
    except _EvaluationLimit:
        raise RuntimeError(f"Optimal parameters not found: f was called maxfev = {limit} "
                           "times before the fit converged") from None
    if not r.ok:
        raise RuntimeError(f"Optimal parameters not found: {r.message}")

    popt = r.beta
    free = r.free_parameters
    pcov = np.array(r.covariance, dtype=float)
    if absolute_sigma:
        if r.residual_variance > 0:
            pcov = pcov / r.residual_variance
        else:
            sigma_y = 1.0 if sigma is None else sigma
            fixed = fixed_flags(kwargs.get("fixed_beta", kwargs.get("fix_beta", kwargs.get("fix"))),
                                None)
            estimated = (np.asarray(r.at_bound) == 0) & ~np.asarray(
                fixed if fixed is not None else np.zeros(popt.size, bool), dtype=bool)
            pcov = _absolute_covariance_of_exact_fit(model, popt, r.x_fit, sigma_y, sigma_x,
                                                     estimated)
    elif ydata.size <= free:
        pcov = np.full_like(pcov, np.nan)
    if not np.isfinite(pcov).all():
        pcov = np.full_like(pcov, np.inf)
        warnings.warn("Covariance of the parameters could not be estimated",
                      OptimizeWarning, stacklevel=2)
    if not full_output:
        return popt, pcov
    weights = 1.0 if sigma is None else np.asarray(sigma, dtype=float)
    infodict = {"nfev": r.model_evaluations, "fvec": r.epsilon / weights, "result": r}
    return popt, pcov, infodict, r.message, _IER[r.status]
