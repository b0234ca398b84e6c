"""kalvent.fit_groups: the same fit once per group of a pandas DataFrame, in C++ threads.

    import pandas as pd, kalvent
    df = pd.read_csv("sensors.csv")          # columns: sensor, t, v, dt, dv
    res = kalvent.fit_groups(df, by="sensor", x="t", y="v", model="a*exp(b*t)",
                             start={"a": 1.0, "b": 0.3}, sx="dt", sy="dv")

The model is a formula in the names of the x columns and of the parameters (the keys of
`start`), compiled once and evaluated in C++ (muParser): no Python code runs per group or
per point, and the fits run with the GIL released on a pool of C++ threads. The result is a
DataFrame indexed by the group key, one row per group:

    <p>, sd_<p>        the estimate of every parameter p and its standard deviation
    at_bound_<p>       the bound p ended on, and is held on: -1 lower, 1 upper, 0 none
    ok                 the fit converged
    status             how it ended, in words; for a group that could not be fitted,
                       followed by ": " and the reason
    info               the engine's INFO (-1: the group was not given to the engine)
    sum_of_squares, chi_square, degrees_of_freedom, reduced_chi_square, p_value, aic,
    bic, residual_variance, iterations, ...
                       the fields of a result that kalvent.FIELDS shows for groups
    n                  the number of points in the group

res.kalvent.fit(key) is the FitResult of one group (its row's numbers, bit for bit, and its
report, covariance, fitted points, bands); res.kalvent.plot(key) draws it
(FitResult.plot). The frame keeps the data it needs for them in res.attrs["kalvent"].

Every group is fitted as kalvent.fit fits the group's rows alone (in their order in the
frame) with the same options: the numbers are those of that single fit, bit for bit,
whatever the number of threads.
"""

import numbers

import numpy as np

try:
    import pandas as pd
except ImportError:  # kalvent.fit works without pandas; fit_groups needs it
    pd = None
else:
    from ._accessor import GroupData  # registers the accessor res.kalvent

from . import _groups, _kalvent
from ._options import OptionError, bound_arrays, engine_options, fixed_flags, renamed_keywords

__all__ = ["fit_groups", "formula_function"]

_METHODS = ("odr", "ols", "implicit")
_FIELDS = _kalvent.FIELDS  # the field table of kalvent::Result
_FIELD_TYPES = {name: kind for name, kind, _, _ in _FIELDS["scalars"]}
_DTYPES = {"float": np.float64, "int": np.int64, "bool": np.bool_}
# The result's columns besides the parameters': ok, status, the group fields, n.
_RESULT_COLUMNS = ("ok", "status", "n") + tuple(
    name for name, _, _, views in _FIELDS["scalars"] if "groups" in views)
_NOT_FITTED = -1  # info of a group refused before the engine
_STATUS_TEXTS = np.array(_groups.STATUS_TEXTS, dtype=object)


def _names(what, value):
    """A column name or formula, or a list of them, as a non-empty list of strings."""
    items = [value] if isinstance(value, str) else list(value)
    if not items or not all(isinstance(v, str) for v in items):
        raise ValueError(f"{what} must be a string or a non-empty list of strings; got {value!r}")
    return items


def _key_columns(by):
    return [by] if not isinstance(by, (list, tuple)) else list(by)


def _require_columns(df, names, what):
    for name in names:
        if name not in df.columns:
            shown = ", ".join(map(str, df.columns[:20])) + (", ..." if len(df.columns) > 20 else "")
            raise ValueError(f"{what}: no column {name!r} in the frame (columns: {shown})")


def _numeric(df, name, what):
    """The column as float64; ValueError naming it when it holds no numbers."""
    column = df[name]
    if not (pd.api.types.is_numeric_dtype(column) or pd.api.types.is_bool_dtype(column)):
        raise ValueError(f"{what}: column {name!r} is not numeric (dtype {column.dtype})")
    return column.to_numpy(dtype=np.float64, na_value=np.nan)


def _sigma(df, value, names, what):
    """A standard deviation argument: None, a number, a column name, or a list with one
    number or column name per x column (y response). Returns (shared, per_point_columns):
    shared is None, a float, or a (K,) array; per_point_columns a list of column names or
    numbers, or None."""
    if value is None:
        return None, None
    items = [value] if isinstance(value, (str, numbers.Number)) else list(value)
    if len(items) == 1 and len(names) > 1:
        items = items * len(names)
    if len(items) != len(names):
        raise ValueError(f"{what}: {len(items)} entries for {len(names)} columns "
                         f"({', '.join(names)})")
    for item in items:
        if isinstance(item, str):
            continue
        if not isinstance(item, numbers.Real) or isinstance(item, bool):
            raise ValueError(f"{what} must be a number or a column name, not {item!r}")
    columns = [item for item in items if isinstance(item, str)]
    _require_columns(df, columns, what)
    if not columns:  # shared by every point; the values are checked with the options
        if isinstance(value, numbers.Number):
            return float(value), None
        return np.array(items, dtype=np.float64).reshape(-1, 1), None
    return None, items


def _correlation(df, rxy, sx, sy, x, y):
    """The correlation of the errors of x and y: None, a number in (-1, 1) or a column name
    (its values are checked per group: a group with one outside (-1, 1) is not fitted)."""
    if rxy is None:
        return None
    if sx is None or sy is None:
        raise OptionError("rxy", "rule", "is the correlation of the errors of x and y: it needs "
                          "sx and sy")
    if y is None or len(x) != 1 or len(y) != 1:
        raise OptionError("rxy", "rule", "correlates the errors of one x column and one response")
    if isinstance(rxy, str):
        _require_columns(df, [rxy], "rxy")
        return rxy
    if not isinstance(rxy, numbers.Real) or isinstance(rxy, bool):
        raise ValueError(f"rxy must be a number or a column name, not {rxy!r}")
    if not -1 < rxy < 1:
        raise OptionError("rxy", "value", f"must be a correlation within (-1, 1), not {rxy:g}")
    return float(rxy)


def _curve_request(inverse, band_at, level, absolute, x, y):
    """What fit_groups asks of every group's curve, as the compiled module takes it, and the
    names of the columns it adds; None when nothing is asked."""
    if inverse is None and band_at is None:
        return None, []
    if y is None or len(x) != 1 or len(y) != 1:
        raise ValueError("inverse and band_at need a model of one x column and one response")
    columns = []
    request = {"inverse_y0": None, "inverse_sy0": None, "band_x": None,
               "level": float(level), "absolute": bool(absolute)}
    if not 0 < request["level"] < 1:
        raise ValueError(f"level must be a probability within (0, 1), not {level!r}")
    if inverse is not None:
        single = isinstance(inverse, numbers.Real) or (
            isinstance(inverse, tuple) and len(inverse) == 2 and
            all(isinstance(v, numbers.Real) for v in inverse))
        readings = [inverse] if single else list(inverse)
        y0, sy0 = [], []
        for item in readings:
            value, sd = (item, 0.0) if isinstance(item, numbers.Real) else item
            if not (np.isfinite(value) and np.isfinite(sd) and sd >= 0):
                raise ValueError(f"inverse: {item!r} is not a reading y0 or (y0, sy0) with a "
                                 "finite y0 and sy0 >= 0")
            y0.append(float(value))
            sy0.append(float(sd))
        request["inverse_y0"], request["inverse_sy0"] = np.array(y0), np.array(sy0)
        suffix = [""] if single else [f"_{t}" for t in range(len(y0))]
        columns.append(("x0", "sd_x0", suffix))
    if band_at is not None:
        single = isinstance(band_at, numbers.Real)
        points = np.atleast_1d(np.asarray(band_at, dtype=np.float64))
        if points.ndim != 1 or not np.isfinite(points).all():
            raise ValueError("band_at must be a finite x or a list of them")
        request["band_x"] = points
        suffix = [""] if single else [f"_{k}" for k in range(points.size)]
        columns.append(("curve", "band", suffix))
    return request, columns


def _group_codes(df, by):
    """Group numbers (0..G-1 in the sorted order of the keys, -1 for a missing key) and
    the index of the keys."""
    keys = _key_columns(by)
    if len(keys) == 1:
        key = keys[0]
        values = df[key] if key in df.columns else df.index.get_level_values(key).to_series()
        codes, uniques = pd.factorize(values, sort=True)
        return codes, pd.Index(uniques, name=key)
    frame = pd.DataFrame({k: (df[k] if k in df.columns else df.index.get_level_values(k))
                          for k in keys})
    missing = frame.isna().any(axis=1).to_numpy()
    index = pd.MultiIndex.from_frame(frame)
    codes, uniques = pd.factorize(index, sort=True)
    codes = np.where(missing, -1, codes)
    if missing.any():  # renumber without the keys that hold a missing value
        kept = np.unique(codes[codes >= 0])
        renumber = np.full(len(uniques), -1)
        renumber[kept] = np.arange(kept.size)
        codes = np.where(codes >= 0, renumber[np.maximum(codes, 0)], -1)
        uniques = uniques[kept]
    return codes, pd.MultiIndex.from_tuples(list(uniques), names=keys) if len(uniques) \
        else pd.MultiIndex.from_frame(frame.iloc[:0])


class _Call:
    """The checked arguments of one fit_groups call."""

    def __init__(self, df, by, x, y, model, start, sx, sy, implicit, method, fixed_beta,
                 max_iterations, sum_of_squares_tolerance, parameter_tolerance, threads,
                 rxy=None, curve=(None, None, 0.95, False), derivatives=None, bounds=None,
                 loss=None, f_scale=None):
        if not isinstance(df, pd.DataFrame):
            raise TypeError(f"fit_groups takes a pandas DataFrame, not {type(df).__name__}")
        keys = _key_columns(by)
        for key in keys:
            if key not in df.columns and key not in (df.index.names or []):
                _require_columns(df, [key], "by")
        self.by = by
        self.x = _names("x", x)
        _require_columns(df, self.x, "x")

        if implicit is not None:
            if y is not None or model is not None:
                raise ValueError("give either implicit= or y= with model=, not both")
            self.formulas, self.y = _names("implicit", implicit), None
            method = "implicit" if method is None else method
            if method != "implicit":
                raise ValueError(f"method {method!r} does not fit an implicit model")
        else:
            if y is None or model is None:
                raise ValueError("give y= and model= (or implicit= for f(x; beta) = 0)")
            self.y, self.formulas = _names("y", y), _names("model", model)
            if len(self.y) != len(self.formulas):
                raise ValueError(f"{len(self.y)} y columns but {len(self.formulas)} formulas "
                                 "in model: one formula per response")
            _require_columns(df, self.y, "y")
            method = "odr" if method is None else method
        if method not in _METHODS:
            raise ValueError(f"method must be one of {', '.join(map(repr, _METHODS))}, "
                             f"not {method!r}")
        if method == "implicit" and implicit is None:
            raise ValueError("method 'implicit' needs implicit= (the formula f(x; beta) = 0)")
        self.method = method

        if not isinstance(start, dict) or not start:
            raise ValueError("start must be a dict of the parameters' starting values, "
                             "e.g. start={'a': 1.0, 'b': 0.3}")
        self.parameters = [str(p) for p in start]
        beta0 = []
        for p, v in start.items():
            if not isinstance(v, numbers.Real) or not np.isfinite(v):
                raise ValueError(f"start[{p!r}] must be a finite number, not {v!r}")
            beta0.append(float(v))
        self.beta0 = np.array(beta0, dtype=np.float64)
        for p in self.parameters:
            if p in _RESULT_COLUMNS or f"sd_{p}" in _RESULT_COLUMNS or p.startswith("sd_"):
                raise ValueError(f"the parameter name {p!r} would clash with a result column")
        self._check_formulas()

        self.sx_shared, self.sx_columns = _sigma(df, sx, self.x, "sx")
        # An implicit model has no responses: a given sy stands as given, so that the
        # options' rule says so.
        self.sy_shared, self.sy_columns = (None if sy is None else 1.0, None) if self.y is None else \
            _sigma(df, sy, self.y, "sy")
        if derivatives not in (None, "automatic", "central", "forward"):
            raise ValueError("derivatives must be None (the formulas' exact derivatives), "
                             f"'central' or 'forward', not {derivatives!r}")
        self.options = engine_options(method, derivatives, max_iterations, sum_of_squares_tolerance,
                                      parameter_tolerance,
                                      fixed_flags(fixed_beta, self.parameters), None,
                                      bound_arrays(bounds, len(self.parameters), self.parameters),
                                      loss, f_scale)
        self.options.update(sx=self.sx_shared, sy=self.sy_shared)
        self.rxy = _correlation(df, rxy, sx, sy, self.x, self.y)
        self.curve, self.curve_columns = _curve_request(*curve, self.x, self.y)
        if threads is None:
            threads = 0
        if not isinstance(threads, numbers.Integral) or threads < 0:
            raise ValueError(f"threads must be None (every core) or a positive number, "
                             f"not {threads!r}")
        self.threads = int(threads)

    def _check_formulas(self):
        problem = _groups.check_formulas(self.formulas, self.x, self.parameters)
        if problem is None:
            return
        kind, _, _, name, message = problem
        if kind == "unknown_name":
            raise ValueError(f"model: {message}; a parameter needs a start value "
                             f"(start={{{name!r}: ...}}), a variable an x column")
        raise ValueError(f"model: {message}")

    def columns(self, df, order, names, what):
        """(K, N) float64, the columns in the rows' group order."""
        out = np.empty((len(names), order.size if order is not None else len(df)))
        for j, name in enumerate(names):
            values = _numeric(df, name, what) if isinstance(name, str) else \
                np.full(len(df), float(name))
            out[j] = values if order is None else values[order]
        return out

    def run(self, df):
        codes, index = _group_codes(df, self.by)
        order, offsets = _groups.group_order(np.asarray(codes, dtype=np.int64), len(index))

        x = self.columns(df, order, self.x, "x")
        y = None if self.y is None else self.columns(df, order, self.y, "y")
        sx_points = None if self.sx_columns is None else \
            self.columns(df, order, self.sx_columns, "sx")
        sy_points = None if self.sy_columns is None else \
            self.columns(df, order, self.sy_columns, "sy")
        rxy_points = None
        if isinstance(self.rxy, str):
            rxy_points = self.columns(df, order, [self.rxy], "rxy")
        elif self.rxy is not None:
            rxy_points = np.full((1, x.shape[1]), self.rxy)
        try:
            out = _groups.fit_groups(self.formulas, self.x, self.parameters, x, y, offsets,
                                     self.beta0, sx_points, sy_points, self.options,
                                     self.threads, rxy_points, self.curve)
        except OptionError as error:
            raise self.named(error) from None
        frame = self.frame(out, index)
        # What res.kalvent.fit(key) and res.kalvent.plot(key) need (kalvent._accessor).
        frame.attrs["kalvent"] = GroupData(
            formulas=self.formulas, x_names=self.x, y_names=self.y, parameters=self.parameters,
            beta0=self.beta0, method=self.method, options=self.options, groups=index,
            offsets=offsets, x=x, y=y, rxy=rxy_points,
            sx=self.sx_shared if sx_points is None else sx_points,
            sy=None if self.y is None else self.sy_shared if sy_points is None else sy_points)
        return frame

    def named(self, error):
        """An option's error in this call's terms: the parameter by its name, the bounds and
        the start by their keywords."""
        detail = error.detail
        if error.column is not None and error.option in ("lower_bounds", "upper_bounds", "beta0"):
            detail = detail.replace(f"beta[{error.column}]", repr(self.parameters[error.column]))
        keyword = {"lower_bounds": "bounds", "upper_bounds": "bounds", "beta0": "start"}
        return OptionError(error.option, error.problem, detail, error.point, error.column,
                           keyword.get(error.option, error.name))

    def frame(self, out, index):
        status = _STATUS_TEXTS[out["status"]]
        failed = out["reason_groups"]
        if failed.size:
            status[failed] = status[failed] + ": " + np.array(out["reasons"], dtype=object)
        data = {}
        for name, prefix, _, views in _FIELDS["parameters"]:
            if "groups" in views:
                values = out["parameters"][name]
                data.update({f"{prefix}{p}": values[:, k] for k, p in enumerate(self.parameters)})
        data.update(ok=out["ok"], status=status)
        for f, name in enumerate(out["field_names"]):
            data[name] = out["fields"][:, f].astype(_DTYPES[_FIELD_TYPES[name]])
        data["n"] = out["n"]
        for value, width, suffix in self.curve_columns:
            for k, s in enumerate(suffix):
                data[value + s] = out[value][:, k]
                data[width + s] = out[width][:, k]
        return pd.DataFrame(data, index=index)


def fit_groups(df, by, x, y=None, model=None, start=None, *, sx=None, sy=None, rxy=None,
               implicit=None, method=None, fixed_beta=None, max_iterations=None,
               sum_of_squares_tolerance=None, parameter_tolerance=None, threads=None,
               derivatives=None, inverse=None, band_at=None, level=0.95, absolute=False,
               bounds=None, loss=None, f_scale=None, **deprecated):
    """Fits the model once per group of rows of `df` by orthogonal distance regression.

    df           a pandas DataFrame
    by           the column (or index level) whose values name the groups, or a list of
                 them; rows with a missing key are left out
    x            the column of the explanatory variable, or a list of columns; the formulas
                 use these names
    y, model     the response column and its formula (lists: one formula per response)
    start        {parameter: starting value}: the parameters of the formulas, in the order
                 of the result's columns
    sx, sy       standard deviations of x and y (weights 1/s**2): a number, a column name,
                 or a list with one of them per x column (response)
    rxy          the correlation of the errors of x and y of every point (one x column, one
                 response, with sx and sy): a number or a column name, each in (-1, 1);
                 positive when both readings tend to be too high together
    implicit     instead of y and model: the formula f(x; beta) that is zero at every point
    method       'odr' (default), 'ols' (x exact) or 'implicit' (the default with implicit)
    fixed_beta   parameter names (or one boolean per parameter) held at their start values
    bounds       {parameter: (lower, upper)}, None for an open side, e.g. {"k": (0, None)}:
                 every group's fit keeps the parameter in its box (as kalvent.fit does);
                 the column at_bound_<p> says where it ended on a bound
    loss, f_scale
                 a robust loss for every group's fit, as in kalvent.fit ('linear', 'huber',
                 'soft_l1', 'cauchy', 'arctan'; f_scale default 1); the column downweighted
                 counts the observations weighted below one half
    max_iterations, sum_of_squares_tolerance, parameter_tolerance
                 iteration limit and the relative tolerances of the sum of squares and of
                 the parameters (None: the defaults), as in kalvent.fit
    threads      None: every core of the machine; 1: this thread only; results do not
                 depend on it
    derivatives  None: the formulas' exact derivatives; 'central' or 'forward': differences
                 (the fits before formulas were differentiated, for comparison)
    inverse      a reading y0, a pair (y0, sy0), or a list of them: every group's inverse
                 prediction (FitResult.inverse_predict) in the columns x0 and sd_x0 (x0_0,
                 sd_x0_0, ... for a list); NaN where the fit did not converge or its curve
                 does not reach the reading once within the group's fitted x
    band_at      an x or a list of them: every group's curve there and the half-width of
                 its confidence band at `level` (FitResult.eval_uncertainty) in the columns
                 curve and band (curve_0, band_0, ... for a list)
    level, absolute
                 the band's probability, and whether the bands and inverse predictions take
                 the unscaled covariance and the normal quantile (stated uncertainties)

    The keywords fix, sstol and partol, the older names of fixed_beta,
    sum_of_squares_tolerance and parameter_tolerance, are still taken, with a
    DeprecationWarning.

    Returns a DataFrame indexed by the group key (sorted), one row per group; see the
    module's documentation for the columns. A group that cannot be fitted (fewer points
    than free parameters, NaN or infinite values, a standard deviation that is not
    positive, a formula that cannot be evaluated, a problem the engine refuses, no
    convergence) has ok False and the reason in status. Errors of the call (a column that
    does not exist, a formula that does not parse, a parameter without a start value, an
    option that cannot serve the fit) raise ValueError before any fit.
    """
    if pd is None:
        raise ImportError("kalvent.fit_groups needs pandas (Debian: python3-pandas)")
    o = renamed_keywords("fit_groups", deprecated, {
        "fixed_beta": fixed_beta, "sum_of_squares_tolerance": sum_of_squares_tolerance,
        "parameter_tolerance": parameter_tolerance})
    call = _Call(df, by, x, y, model, start, sx, sy, implicit, method, o["fixed_beta"],
                 max_iterations, o["sum_of_squares_tolerance"], o["parameter_tolerance"],
                 threads, rxy, (inverse, band_at, level, absolute), derivatives, bounds, loss,
                 f_scale)
    return call.run(df)


def formula_function(formulas, x, parameters):
    """The formulas as a vectorized function f(beta, x) for kalvent.fit, evaluated as
    fit_groups evaluates them: x (N,) or (M, N) in the order of `x` (names), beta in the
    order of `parameters`; returns (N,) for one formula, (NQ, N) for several. The function
    is used by one thread at a time."""
    formulas, x = _names("formulas", formulas), _names("x", x)
    evaluate = _groups.FormulaFunction(formulas, x, list(parameters))
    if len(formulas) == 1:
        return lambda beta, xs: evaluate(beta, xs)[0]
    return evaluate
