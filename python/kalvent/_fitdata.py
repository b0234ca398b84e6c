"""What a FitResult keeps of the problem it was fitted to: the data with their uncertainties,
the starting values and the model, for its report (kalvent._report) and its picture
(kalvent._plot).

The data are copies taken when the result is made: a change to the caller's arrays after the
fit does not change what the result shows.
"""

import dataclasses
import inspect

import numpy as np

__all__ = ["FitData", "fit_data", "model_text"]

_METHOD_WORDS = {
    "odr": "orthogonal distance regression (errors in x and y)",
    "implicit": "orthogonal distance regression of f(beta, x) = 0",
    "ols": "ordinary least squares (x exact)",
}


@dataclasses.dataclass(frozen=True)
class FitData:
    """The data of one fit, observations last.

    model        the model in words: its formulas, or the Python function's name and
                 parameters
    method       'odr', 'implicit' or 'ols'
    x            (M, N): the explanatory variables as given
    y            (NQ, N): the responses, or None for an implicit model
    x_sd, y_sd   (M, N) and (NQ, N): the standard deviations of the errors of x and y (from
                 sx, sy, the weights (1/sqrt of a diagonal weight, the square roots of the
                 diagonal of an inverted block) or the blocks of the joint covariance); None
                 when none were given; NaN where a weight is zero
    covariance   the covariance blocks of the joint errors of each observation, when given
                 (rxy or cov): (N, K, K), K = M + NQ (x columns, then responses), or M for an
                 implicit model; else None
    start        (NP,): the starting values
    x_names      the names of x's rows (a formula's variables, f(t, ...)'s first
                 parameter), or None
    function     the model as the fit evaluated it, f(beta, x) with x (N,) for one variable
                 or (M, N); returns (N,) or (NQ, N)
    """

    model: str
    method: str
    x: np.ndarray
    y: np.ndarray
    x_sd: np.ndarray
    y_sd: np.ndarray
    covariance: np.ndarray
    start: np.ndarray
    x_names: list
    function: object

    @property
    def method_text(self):
        return f"{self.method}: {_METHOD_WORDS.get(self.method, self.method)}"


def model_text(f, form):
    """The model in words: its formulas joined by '; ', or 'name(parameters)' of the Python
    function f (form: the kalvent._named.ModelForm made of it)."""
    if form.is_formula:
        return "; ".join(form.formulas)
    name = getattr(f, "__name__", None) or type(f).__name__
    try:
        parameters = ", ".join(inspect.signature(f).parameters)
    except (TypeError, ValueError):
        parameters = "beta, x"
    return f"{name}({parameters})"


def _sd_of_weights(kind_and_value, k, n):
    """(k, n) standard deviations of the engine's weights (kind, value), or None for unit
    weights (none given)."""
    kind, w = kind_and_value
    if kind == "unit":
        return None
    with np.errstate(divide="ignore", invalid="ignore"):
        if kind in ("scalar", "diagonal"):
            w = np.broadcast_to(np.asarray(w, dtype=np.float64).reshape(-1, 1)
                                if kind == "scalar" else w, (k, n))
            return np.where(w > 0, 1.0 / np.sqrt(np.where(w > 0, w, 1.0)), np.nan)
        blocks = np.asarray(w, dtype=np.float64)
        blocks = np.broadcast_to(blocks, (n, k, k)) if blocks.ndim == 2 else blocks
        return np.stack([_diagonal_sd(_inverse(b)) for b in blocks], axis=1)


def _inverse(block):
    try:
        return np.linalg.inv(block)
    except np.linalg.LinAlgError:
        return np.full_like(block, np.nan)


def _diagonal_sd(block):
    d = np.diagonal(block)
    with np.errstate(invalid="ignore"):
        return np.where(d > 0, np.sqrt(np.abs(d)), np.nan)


def _sd_of_deviations(s, k, n):
    """(k, n) from the compiled module's form of sx or sy: None, a number, (1, N) or (k, N)."""
    if s is None:
        return None
    return np.array(np.broadcast_to(np.asarray(s, dtype=np.float64).reshape(-1, n)
                                    if np.ndim(s) else s, (k, n)), dtype=np.float64)


def fit_data(problem, function):
    """The FitData of a kalvent._fit._Problem; `function` the model as the fit evaluates it
    (the first item of problem.curve())."""
    m, nq, n = problem.m, problem.nq, problem.n
    o = problem.options
    x_sd = _sd_of_deviations(o.get("sx"), m, n)
    y_sd = None if problem.y is None else _sd_of_deviations(o.get("sy"), nq, n)
    if x_sd is None and o.get("weight_x") is not None:
        x_sd = _sd_of_weights(o["weight_x"], m, n)
    if y_sd is None and problem.y is not None and o.get("weight_y") is not None:
        y_sd = _sd_of_weights(o["weight_y"], nq, n)
    covariance = o.get("error_covariance")
    if covariance is not None:
        k = covariance.shape[-1]
        covariance = np.array(np.broadcast_to(covariance, (n, k, k)))
        sd = np.stack([_diagonal_sd(c) for c in covariance], axis=1)  # (K, N)
        x_sd, y_sd = sd[:m], (None if problem.y is None else sd[m:])
    names = problem.model.x_names
    return FitData(
        model=model_text(problem.f_given, problem.model), method=o["method"],
        x=np.array(problem.x), y=None if problem.y is None else np.array(problem.y),
        x_sd=x_sd, y_sd=y_sd, covariance=covariance, start=np.array(problem.beta0),
        x_names=list(names) if names is not None and len(names) == m else None,
        function=function)
