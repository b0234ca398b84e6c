"""The options of a fit, shared by kalvent.fit, kalvent.curve_fit and kalvent.fit_groups.

Every option has one name, the name of its field in the C++ kalvent::Options: method,
derivatives, max_iterations, sum_of_squares_tolerance, parameter_tolerance, fixed_beta,
fixed_x, weight_x, weight_y, sx, sy, error_covariance (the keywords rxy and cov of kalvent.fit
make it), delta0, report. The keywords used before these names
were unified (fix_beta, fix, fix_x, wd, we, sstol, partol) are still taken, with a
DeprecationWarning. The compiled modules turn the dict built here into kalvent::Options and
check it there (kalvent::Options::validate); an option that cannot serve the problem
raises OptionError.
"""

import warnings

import numpy as np

__all__ = ["OptionError", "DEPRECATED_KEYWORDS", "renamed_keywords", "engine_options",
           "fixed_flags"]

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


def engine_options(method, derivatives=None, max_iterations=None,
                   sum_of_squares_tolerance=None, parameter_tolerance=None, fixed_beta=None,
                   report=None):
    """The options every kind of fit shares, as the compiled modules take them."""
    derivatives = "automatic" if derivatives is None else derivatives
    if derivatives not in _DERIVATIVES:
        raise ValueError(f"derivatives must be one of {', '.join(map(repr, _DERIVATIVES))}, "
                         f"not {derivatives!r}")
    if report not in _REPORTS:
        raise ValueError(f"report must be None, 'short' or 'long', not {report!r}")
    return {
        "method": method,
        "derivatives": derivatives,
        "max_iterations": None if max_iterations is None else int(max_iterations),
        "sum_of_squares_tolerance": (None if sum_of_squares_tolerance is None
                                     else float(sum_of_squares_tolerance)),
        "parameter_tolerance": None if parameter_tolerance is None else float(parameter_tolerance),
        "fixed_beta": fixed_beta,
        "report": _REPORTS[report],
    }
