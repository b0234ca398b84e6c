"""The picture of a fit, FitResult.plot, with matplotlib (an optional dependency: Debian
python3-matplotlib).

An explicit model of one x (one curve per response):

    the data         points with error bars of one standard deviation of x and y; where
                     the errors of x and y of a point are correlated (rxy, cov), the ellipse
                     of one standard deviation instead, whose extent along each axis is the
                     error bar
    the fit          the fitted curve over the range of the data and of the fitted points,
                     and its confidence band at the probability asked
    the errors       a segment from each point (x, y) to its fitted point (x_fit, y_fit):
                     the estimated errors delta and epsilon of the fit
    robust fits      the points a robust loss down-weighted (weight factor below one half,
                     as the result's field downweighted counts them) circled
    the residuals    a panel beneath: y - y_fit at x, with the error bars of y, and the
                     band's half-width about zero (where its width shows)

An implicit model f(beta, x) = 0 of two variables: the points in the plane of x's two rows
with their error bars or ellipses, the segments to the fitted points, and the fitted zero
contour of f. Its errors are the segments: there is no residual panel.

Every artist carries a gid "kalvent.<part>" (data, ellipse, curve, band, errors,
downweighted, residuals, residual_band, contour) so that a program can find it.
"""

import warnings

import numpy as np

__all__ = ["plot_result", "pyplot"]

_CURVE_POINTS = 400   # the fitted curve's x grid
_CONTOUR_POINTS = 240  # the implicit model's grid along each axis
_CONTOUR_MARGIN = 0.1  # of the data's extent, around it, for the contour
_DOWNWEIGHTED = 0.5    # weight factors below this are down-weighted (the field downweighted)


def pyplot():
    """matplotlib.pyplot; ImportError naming the package when matplotlib is missing."""
    try:
        import matplotlib.pyplot as plt
    except ImportError as error:
        raise ImportError("kalvent's plots need matplotlib: install python3-matplotlib "
                          "(Debian), or the extra kalvent[plot]") from error
    return plt


def _axes(ax, residuals):
    """(figure, data axes, residual axes or None): new ones, or the given axes with a
    residual panel split off beneath."""
    plt = pyplot()
    if ax is None:
        if not residuals:
            fig, ax = plt.subplots()
            return fig, ax, None
        fig, (ax, low) = plt.subplots(2, 1, sharex=True, figsize=(6.4, 6.0),
                                      gridspec_kw={"height_ratios": (3, 1)})
        return fig, ax, low
    if not residuals:
        return ax.figure, ax, None
    from mpl_toolkits.axes_grid1 import make_axes_locatable
    low = make_axes_locatable(ax).append_axes("bottom", size="33%", pad=0.15, sharex=ax)
    ax.tick_params(labelbottom=False)
    return ax.figure, ax, low


def _ellipse(center, block, **style):
    """The ellipse of one standard deviation of the 2 by 2 covariance `block` around
    `center`: its extent along each axis is the standard deviation on that axis."""
    from matplotlib.patches import Ellipse
    values, vectors = np.linalg.eigh(block)
    values = np.maximum(values, 0.0)
    angle = np.degrees(np.arctan2(vectors[1, 1], vectors[0, 1]))
    return Ellipse(center, 2.0 * np.sqrt(values[1]), 2.0 * np.sqrt(values[0]), angle=angle,
                   **style)


def _correlated(blocks, i, j):
    """Whether any block correlates the errors i and j."""
    return blocks is not None and bool(np.any(blocks[:, i, j] != 0.0))


def _draw_points(ax, u, v, u_sd, v_sd, blocks, i, j, color, label):
    """The points (u, v) with their error bars, or their ellipses (blocks[:, [i, j]][:, :, [i,
    j]]) when those errors are correlated."""
    if _correlated(blocks, i, j):
        sub = blocks[:, [i, j]][:, :, [i, j]]
        for k in range(u.size):
            patch = _ellipse((u[k], v[k]), sub[k], facecolor=color, edgecolor=color,
                             alpha=0.3, gid="kalvent.ellipse")
            ax.add_patch(patch)
        ax.plot(u, v, "o", ms=3, color=color, label=label, gid="kalvent.data")
        return
    bars = ax.errorbar(u, v, xerr=u_sd, yerr=v_sd, fmt="o", ms=4, color=color, capsize=2,
                       elinewidth=0.8, label=label)
    bars.lines[0].set_gid("kalvent.data")


def _draw_errors(ax, u, v, u_fit, v_fit, color):
    """The segments from the points to their fitted points."""
    from matplotlib.collections import LineCollection
    segments = np.stack([np.column_stack([u, v]), np.column_stack([u_fit, v_fit])], axis=1)
    ax.add_collection(LineCollection(segments, colors=color, linewidths=0.8, alpha=0.7,
                                     label="to the fitted points", gid="kalvent.errors"))


def _draw_downweighted(ax, u, v, mask):
    if mask is not None and mask.any():
        ax.plot(u[mask], v[mask], "o", ms=11, mfc="none", mec="crimson", mew=1.2,
                label="down-weighted", gid="kalvent.downweighted")


def _downweighted(result):
    """The observations a robust loss down-weighted, or None (no robust weights)."""
    weights = getattr(result, "robust_weights", None)
    if weights is None:
        return None
    weights = np.asarray(weights, dtype=np.float64).reshape(-1)
    return weights < _DOWNWEIGHTED


def _rows(a, k):
    """`a` (a result's array of x's or y's shape) as (k, N)."""
    return np.asarray(a, dtype=np.float64).reshape(k, -1)


def _band(result, grid, curve, level):
    """The band's half-width on the grid where the curve is finite (NaN elsewhere). Where
    the model cannot be evaluated around a point (its derivatives by differences near the
    edge of its domain), point by point, NaN at those; None, with a warning, at none."""
    nq = curve.shape[0]
    width = np.full_like(curve, np.nan)
    finite = np.flatnonzero(np.isfinite(curve).all(axis=0))
    try:
        width[:, finite] = _rows(result.eval_uncertainty(grid[finite], level=level), nq)
        return width
    except ValueError as error:
        failure = error
    for k in finite:
        try:
            width[:, k] = _rows(result.eval_uncertainty(grid[k:k + 1], level=level), nq)[:, 0]
        except ValueError:
            pass
    if np.isnan(width).all():
        warnings.warn(f"plot: no confidence band: {failure}", RuntimeWarning, stacklevel=4)
        return None
    return width


def _band_label(level):
    return f"{100.0 * level:g} % confidence band"


def _plot_explicit(result, data, ax, band, residuals):
    m, nq = data.x.shape[0], data.y.shape[0]
    if m != 1:
        raise ValueError(f"plot draws a model of one x; this one has {m} (draw r.eval at "
                         "points of your choice instead)")
    fig, ax, low = _axes(ax, residuals)
    x, y = data.x[0], data.y
    x_fit, y_fit = _rows(result.x_fit, 1)[0], _rows(result.y_fit, nq)
    lo, hi = min(x.min(), x_fit.min()), max(x.max(), x_fit.max())
    grid = np.linspace(lo, hi, _CURVE_POINTS)
    curve = _rows(result.eval(grid), nq)
    width = _band(result, grid, curve, band) if band else None
    x_sd = None if data.x_sd is None else data.x_sd[0]
    mask = _downweighted(result)
    several = nq > 1
    for q in range(nq):
        color = f"C{q}"
        y_sd = None if data.y_sd is None else data.y_sd[q]
        name = f" (response {q})" if several else ""
        _draw_points(ax, x, y[q], x_sd, y_sd, data.covariance, 0, m + q, color, "data" + name)
        _draw_errors(ax, x, y[q], x_fit, y_fit[q], color)
        ax.plot(grid, curve[q], "-", color=color, lw=1.5, label="fit" + name,
                gid="kalvent.curve")
        if width is not None:
            ax.fill_between(grid, curve[q] - width[q], curve[q] + width[q], color=color,
                            alpha=0.2, lw=0, label=_band_label(band) + name, gid="kalvent.band")
        _draw_downweighted(ax, x, y[q], mask)
        if low is not None:
            if width is not None:  # the band's width about zero, where it shows
                low.fill_between(grid, -width[q], width[q], color=color, alpha=0.2, lw=0,
                                 gid="kalvent.residual_band")
            bars = low.errorbar(x, y[q] - y_fit[q], yerr=y_sd, fmt="o", ms=3, color=color,
                                capsize=2, elinewidth=0.8)
            bars.lines[0].set_gid("kalvent.residuals")
            _draw_downweighted(low, x, y[q] - y_fit[q], mask)
    x_label = data.x_names[0] if data.x_names else "x"
    ax.set_ylabel("y")
    ax.legend(fontsize="small")
    if low is not None:
        low.axhline(0.0, color="0.4", lw=0.8)
        low.set_ylabel("y - y_fit")
        low.set_xlabel(x_label)
    else:
        ax.set_xlabel(x_label)
    return fig


def _plot_implicit(result, data, ax):
    m = data.x.shape[0]
    if m != 2:
        raise ValueError(f"plot draws an implicit model of two variables (x of two rows); "
                         f"this one has {m}")
    fig, ax, _ = _axes(ax, False)
    u, v = data.x
    x_fit = _rows(result.x_fit, 2)
    sd = (None, None) if data.x_sd is None else data.x_sd
    _draw_points(ax, u, v, sd[0], sd[1], data.covariance, 0, 1, "C0", "data")
    _draw_errors(ax, u, v, x_fit[0], x_fit[1], "C0")
    _draw_downweighted(ax, u, v, _downweighted(result))
    both = np.concatenate([data.x, x_fit], axis=1)
    lo, hi = both.min(axis=1), both.max(axis=1)
    margin = _CONTOUR_MARGIN * np.where(hi > lo, hi - lo, 1.0)
    gu, gv = np.meshgrid(np.linspace(lo[0] - margin[0], hi[0] + margin[0], _CONTOUR_POINTS),
                         np.linspace(lo[1] - margin[1], hi[1] + margin[1], _CONTOUR_POINTS))
    values = np.asarray(data.function(np.array(result.beta, dtype=np.float64),
                                      np.vstack([gu.ravel(), gv.ravel()])), dtype=np.float64)
    for q, row in enumerate(values.reshape(-1, gu.size)):  # one contour per equation
        contour = ax.contour(gu, gv, row.reshape(gu.shape), levels=[0.0], colors=f"C{q + 1}",
                             linewidths=1.5)
        # A ContourSet is one artist since matplotlib 3.8, a set of collections before.
        for artist in ([contour] if hasattr(contour, "set_gid") else contour.collections):
            artist.set_gid("kalvent.contour")
    # The contour's handle for the legend: a line of its colour.
    ax.plot([], [], "-", color="C1", lw=1.5, label="fit: f(beta, x) = 0")
    names = data.x_names or ["x[0]", "x[1]"]
    ax.set_xlabel(names[0])
    ax.set_ylabel(names[1])
    ax.legend(fontsize="small")
    return fig


def plot_result(result, ax=None, band=0.95, residuals=True):
    """FitResult.plot: see its documentation and this module's."""
    data = result._data
    if data is None:
        raise ValueError("plot: this result keeps no data (a result made without its fit)")
    if band and not 0 < float(band) < 1:
        raise ValueError(f"band must be a probability within (0, 1), or None; not {band!r}")
    pyplot()  # the one clear ImportError before anything is drawn
    if data.y is None:
        return _plot_implicit(result, data, ax)
    return _plot_explicit(result, data, ax, band, residuals)
