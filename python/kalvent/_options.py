"""The options of a fit, shared by kalvent.fit, kalvent.curve_fit and kalvent.fit_groups.

Every option has one name, the name of its field in the C++ kalvent::Options: method,
derivatives, max_iterations, sum_of_squares_tolerance, parameter_tolerance, fixed_beta,
fixed_x, weight_x, weight_y, sx, sy, error_covariance (the keywords rxy and cov of kalvent.fit
make it), delta0, loss, f_scale, report; the keyword bounds gives the fields lower_bounds and
upper_bounds. The keywords used before these names
were unified (fix_beta, fix, fix_x, wd, we, sstol, partol) are still taken, with a
DeprecationWarning. The compiled modules turn the dict built here into kalvent::Options and
check it there (kalvent::Options::validate); an option that cannot serve the problem
raises OptionError.
"""

import warnings

import numpy as np

__all__ = ["OptionError", "DEPRECATED_KEYWORDS", "LOSSES", "renamed_keywords",
           "engine_options", "fixed_flags", "bound_arrays"]

# The older keywords and the names that replace them.
DEPRECATED_KEYWORDS = {
    "fix_beta": "fixed_beta",
    "fix": "fixed_beta",
    "fix_x": "fixed_x",
    "wd": "weight_x",
    "we": "weight_y",
    "sstol": "sum_of_squares_tolerance",
    "partol": "parameter_tolerance",
}

_DERIVATIVES = ("automatic", "forward", "central", "supplied", "supplied_checked")
LOSSES = ("linear", "huber", "soft_l1", "cauchy", "arctan")
_REPORTS = {None: "none", "none": "none", "short": "short", "long": "long"}


class OptionError(ValueError):
    """An option that cannot serve the problem.

    option   the option's name (a field of kalvent::Options, a keyword of kalvent.fit)
    problem  'shape' (its size does not fit), 'value' (a value it may not hold) or 'rule'
             (it cannot go together with another option or the kind of fit)
    detail   what is wrong, in words
    point, column
             where the value at fault stands (observation and column, from 0), or None
    name     the name the message uses (the caller's name of the option)
    """

    def __init__(self, option, problem, detail, point=None, column=None, name=None):
        self.option, self.problem, self.detail = option, problem, detail
        self.point, self.column = point, column
        self.name = option if name is None else name
        separator = ": " if problem == "shape" else " "
        super().__init__(f"{self.name}{separator}{detail}")

    def __reduce__(self):
        return (OptionError, (self.option, self.problem, self.detail, self.point,
                              self.column, self.name))

    def renamed(self, names):
        """The same error under the caller's names ({option: name})."""
        return OptionError(self.option, self.problem, self.detail, self.point, self.column,
                           names.get(self.option, self.name))


def renamed_keywords(caller, deprecated, values):
    """`values` ({canonical name: value}) completed from the deprecated keywords given to
    `caller`: a DeprecationWarning for each, TypeError for a keyword the caller does not take
    or for an option given under both of its names."""
    for old, value in deprecated.items():
        new = DEPRECATED_KEYWORDS.get(old)
        if new is None or new not in values:
            raise TypeError(f"{caller}() got an unexpected keyword argument {old!r}")
        warnings.warn(f"{caller}: the keyword {old!r} is deprecated; use {new!r}",
                      DeprecationWarning, stacklevel=3)
        if values[new] is not None:
            raise TypeError(f"{caller}: {old!r} and {new!r} give the same option; give {new!r}")
        values[new] = value
    return values


def fixed_flags(fixed, names):
    """The parameters held fixed as one boolean per parameter: from booleans (one per
    parameter) or from parameter names (when `names` are known), None for none. The
    number of booleans is checked with the other options."""
    if fixed is None:
        return None
    items = [fixed] if isinstance(fixed, str) else list(np.atleast_1d(np.asarray(fixed, dtype=object)))
    if items and all(isinstance(v, str) for v in items):
        if names is None:
            raise ValueError("fixed_beta: parameter names need named parameters; give one "
                             "boolean per parameter")
        for v in items:
            if v not in names:
                raise ValueError(f"fixed_beta: {v!r} is not a parameter ({', '.join(names)})")
        return [p in items for p in names]
    return [bool(v) for v in items]


def _bound_side(name, value, count, infinity):
    """One side of the bounds as `count` floats: None (open), a number for every parameter,
    or one per parameter (None or an infinity: open)."""
    if value is None:
        return np.full(count, infinity)
    items = np.asarray(value, dtype=object)
    if items.ndim == 0:
        items = np.full(count, items.item(), dtype=object)
    if items.shape != (count,):
        raise ValueError(f"{name} must be a number or hold one value per parameter ({count}); "
                         f"got shape {items.shape}")
    try:
        return np.array([infinity if v is None else float(v) for v in items], dtype=np.float64)
    except (TypeError, ValueError) as exc:
        raise TypeError(f"{name} must hold numbers (or None for no bound)") from exc


def _bound_pair(name, pair, count):
    """(lower, upper) of `count` parameters from a pair of sides."""
    if isinstance(pair, (str, bytes, dict)) or not hasattr(pair, "__len__") or len(pair) != 2:
        raise ValueError(f"{name} must be a pair (lower, upper), not {pair!r}")
    return (_bound_side(f"{name}: the lower bounds", pair[0], count, -np.inf),
            _bound_side(f"{name}: the upper bounds", pair[1], count, np.inf))


def bound_arrays(bounds, count, names=None):
    """The bounds of `count` parameters as (lower, upper) float arrays, -inf and inf where a
    side is open, or (None, None) without bounds.

    bounds is None; a pair (lower, upper) in the convention of SciPy's curve_fit, each side
    a number for every parameter or one per parameter (None, -np.inf or np.inf: open); or,
    when the parameters have `names`, a dict {name: (lower, upper)} with None for an open
    side. Their values (NaN, a lower bound above the upper one, a start outside) are checked
    with the other options."""
    if bounds is None:
        return None, None
    lower = np.full(count, -np.inf)
    upper = np.full(count, np.inf)
    if isinstance(bounds, dict):
        if names is None:
            raise ValueError("bounds: a dict of parameter names needs named parameters; give "
                             "(lower, upper)")
        for name, pair in bounds.items():
            if name not in names:
                raise ValueError(f"bounds: {name!r} is not a parameter ({', '.join(names)})")
            lo, hi = _bound_pair(f"bounds[{name!r}]", pair, 1)
            k = names.index(name)
            lower[k], upper[k] = lo[0], hi[0]
        return lower, upper
    return _bound_pair("bounds", bounds, count)


def engine_options(method, derivatives=None, max_iterations=None,
                   sum_of_squares_tolerance=None, parameter_tolerance=None, fixed_beta=None,
                   report=None, bounds=(None, None), loss=None, f_scale=None):
    """The options every kind of fit shares, as the compiled modules take them; bounds as
    bound_arrays gives them."""
    derivatives = "automatic" if derivatives is None else derivatives
    if derivatives not in _DERIVATIVES:
        raise ValueError(f"derivatives must be one of {', '.join(map(repr, _DERIVATIVES))}, "
                         f"not {derivatives!r}")
    if report not in _REPORTS:
        raise ValueError(f"report must be None, 'short' or 'long', not {report!r}")
    loss = "linear" if loss is None else loss
    if loss not in LOSSES:
        raise ValueError(f"loss must be one of {', '.join(map(repr, LOSSES))}, not {loss!r}")
    if f_scale is not None and (isinstance(f_scale, bool) or not np.isscalar(f_scale)):
        raise TypeError(f"f_scale must be a number, not {f_scale!r}")
    return {
        "lower_bounds": bounds[0],
        "upper_bounds": bounds[1],
        "loss": loss,
        "f_scale": None if f_scale is None else float(f_scale),
        "method": method,
        "derivatives": derivatives,
        "max_iterations": None if max_iterations is None else int(max_iterations),
        "sum_of_squares_tolerance": (None if sum_of_squares_tolerance is None
                                     else float(sum_of_squares_tolerance)),
        "parameter_tolerance": None if parameter_tolerance is None else float(parameter_tolerance),
        "fixed_beta": fixed_beta,
        "report": _REPORTS[report],
    }
