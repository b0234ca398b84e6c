"""One group of a kalvent.fit_groups result as a FitResult, and its picture: the accessor
`kalvent` of pandas DataFrames.

    res = kalvent.fit_groups(df, by="sensor", x="t", y="v", model="a*exp(b*t)",
                             start={"a": 1.0, "b": 0.3}, sx="dt", sy="dv")
    res.kalvent.plot("s007")           # the fit of group s007: FitResult.plot
    r = res.kalvent.fit("s007")        # that group's FitResult (report, bands, ...)

fit_groups keeps the data it fitted (the columns it read, in group order) and its options in
res.attrs["kalvent"]; res.kalvent.fit(key) fits the group's rows again with kalvent.fit and
the same options, which gives the numbers of its row bit for bit (fit_groups' promise), and
with them everything a FitResult has that a row has not: the estimated errors of every
point, the covariance for the band, the report. The frame's own .plot (pandas) stays as it
is. Operations that keep a frame's attrs (selections, copies) keep the groups' data; a frame
that lost them (or that fit_groups did not make) raises ValueError saying so.
"""

import numpy as np
import pandas as pd

__all__ = ["GroupData", "GroupResults"]

_KEY = "kalvent"  # the frame's attrs entry


class GroupData:
    """What fit_groups fitted, for fitting one group again: the model, the options and the
    data columns in group order (rows offsets[g]:offsets[g+1] are group g of `groups`).

    It is read only: a deep copy of the frame's attrs (pandas makes them) shares it."""

    def __init__(self, *, formulas, x_names, y_names, parameters, beta0, method, options,
                 groups, offsets, x, y, sx, sy, rxy):
        self.formulas, self.x_names, self.y_names = formulas, x_names, y_names
        self.parameters, self.beta0, self.method = parameters, beta0, method
        self.options, self.groups, self.offsets = options, groups, offsets
        self.x, self.y, self.sx, self.sy, self.rxy = x, y, sx, sy, rxy

    def __deepcopy__(self, memo):
        return self

    def _rows(self, a, g, k):
        """Group g's part of a (k, N) column block; a shared value stays as it is."""
        if a is None or np.ndim(a) == 0:
            return a
        a = np.asarray(a)
        if a.shape[1] == 1:  # one value per column, shared by every row
            return np.repeat(a, self.offsets[g + 1] - self.offsets[g], axis=1)
        part = a[:, self.offsets[g]:self.offsets[g + 1]]
        return part[0] if k == 1 else part

    def fit(self, key):
        """Group `key`'s fit by kalvent.fit with fit_groups' options."""
        from ._fit import fit
        try:
            g = self.groups.get_loc(key)
        except KeyError:
            raise KeyError(f"no group {key!r} in this result of kalvent.fit_groups") from None
        if not isinstance(g, (int, np.integer)):
            raise KeyError(f"{key!r} does not name one group (the groups' keys: "
                           f"{', '.join(map(str, self.groups.names))})")
        o = self.options
        m = len(self.x_names)
        x = self._rows(self.x, g, m)
        y = None if self.y is None else self._rows(self.y, g, len(self.y_names))
        sy = None if self.y is None else self._rows(self.sy, g, len(self.y_names))
        rxy = self._rows(self.rxy, g, 1)
        return fit(self.formulas, x, y, start=dict(zip(self.parameters, self.beta0)),
                   x_names=self.x_names, method=self.method, sx=self._rows(self.sx, g, m),
                   sy=sy, rxy=rxy, fixed_beta=o["fixed_beta"], derivatives=o["derivatives"],
                   max_iterations=o["max_iterations"],
                   sum_of_squares_tolerance=o["sum_of_squares_tolerance"],
                   parameter_tolerance=o["parameter_tolerance"])


@pd.api.extensions.register_dataframe_accessor("kalvent")
class GroupResults:
    """res.kalvent of a kalvent.fit_groups result res: fit(key), plot(key, ...)."""

    def __init__(self, frame):
        self._frame = frame

    def _data(self):
        data = self._frame.attrs.get(_KEY)
        if not isinstance(data, GroupData):
            raise ValueError("this DataFrame holds no groups of kalvent.fit_groups (a result "
                             "of fit_groups keeps its data in .attrs['kalvent'], which this "
                             "frame does not have)")
        return data

    def fit(self, key):
        """The FitResult of group `key` (its row's numbers, bit for bit, and all the rest:
        x_fit, y_fit, the covariance, report(), eval_uncertainty, ...). ValueError for a
        group fit_groups could not fit, with its reason."""
        data = self._data()
        if key in self._frame.index and "info" in self._frame.columns:
            row = self._frame.loc[key]
            if np.ndim(row["info"]) == 0 and row["info"] < 0:
                raise ValueError(f"group {key!r} was not fitted: {row['status']}")
        return data.fit(key)

    def plot(self, key, ax=None, band=0.95, residuals=True):
        """FitResult.plot of group `key`: the group's points, fitted curve, band and
        residuals; returns the figure."""
        return self.fit(key).plot(ax=ax, band=band, residuals=residuals)
