"""FitResult.plot and the groups' res.kalvent.plot with matplotlib's Agg backend: the
figure's content (its artists and their data), against the data, the fitted points, the
closed form of a least-squares line's band, the geometry of covariance ellipses and of a
fitted circle; matplotlib missing; a result of fit_groups."""

import sys

import numpy as np
import pytest

matplotlib = pytest.importorskip("matplotlib", reason="matplotlib (python3-matplotlib) is not "
                                 "installed")
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Ellipse  # noqa: E402

import kalvent  # noqa: E402

N = 9
X = np.linspace(0.0, 4.0, N) + 0.03 * np.cos(3.0 * np.arange(N))
Y = 2.0 * np.exp(0.5 * X) + 0.1 * np.sin(2.0 * np.arange(N))
SX = 0.03 + 0.01 * (np.arange(N) % 3)
SY = 0.1 + 0.05 * (np.arange(N) % 2)


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def artists(fig, gid):
    """The artists of the figure with this gid (kalvent's parts of the picture)."""
    return [a for ax in fig.axes for a in ax.get_children() if a.get_gid() == gid]


def only(fig, gid):
    found = artists(fig, gid)
    assert len(found) == 1, (gid, found)
    return found[0]


def exponential_fit(**uncertainties):
    return kalvent.fit("a*exp(b*t)", X, Y, start={"a": 1.0, "b": 0.3}, **uncertainties)


def test_the_points_the_curve_the_segments_and_the_residuals():
    r = exponential_fit(sx=SX, sy=SY)
    fig = r.plot()
    data, residual_axes = fig.axes
    points = only(fig, "kalvent.data")
    np.testing.assert_array_equal(points.get_xdata(), X)
    np.testing.assert_array_equal(points.get_ydata(), Y)
    # The error bars: one standard deviation of x and of y around each point.
    bars = data.containers[0]
    x_bars, y_bars = bars.lines[2]
    for segments, (dx, dy) in ((x_bars.get_segments(), (SX, 0)), (y_bars.get_segments(), (0, SY))):
        np.testing.assert_allclose([s[0] for s in segments], np.column_stack([X - dx, Y - dy]))
        np.testing.assert_allclose([s[1] for s in segments], np.column_stack([X + dx, Y + dy]))
    # The curve over the range of the data and of the fitted points, the model's values.
    curve = only(fig, "kalvent.curve")
    u = curve.get_xdata()
    assert u[0] == min(X.min(), r.x_fit.min()) and u[-1] == max(X.max(), r.x_fit.max())
    np.testing.assert_array_equal(curve.get_ydata(), r.eval(u))
    # A segment from every point to its fitted point (x + delta, y + epsilon).
    segments = np.array(only(fig, "kalvent.errors").get_segments())
    np.testing.assert_allclose(segments[:, 0], np.column_stack([X, Y]))
    np.testing.assert_allclose(segments[:, 1], np.column_stack([X + r.delta, Y + r.epsilon]),
                               rtol=1e-15)
    # The residuals y - y_fit at x, in the panel beneath.
    residuals = only(fig, "kalvent.residuals")
    assert residuals.axes is residual_axes
    np.testing.assert_array_equal(residuals.get_xdata(), X)
    np.testing.assert_allclose(residuals.get_ydata(), Y - r.y_fit, rtol=0, atol=1e-15)
    assert artists(fig, "kalvent.downweighted") == []  # no robust loss


def test_the_band_of_a_least_squares_line_is_its_closed_form():
    y = 1.0 + 0.5 * X + 0.2 * np.sin(5.0 * np.arange(N))
    r = kalvent.fit("a + b*t", X, y, start={"a": 0.0, "b": 1.0}, method="ols")
    fig = r.plot(band=0.9, residuals=False)
    assert len(fig.axes) == 1
    band = only(fig, "kalvent.band")
    assert band.get_label() == "90 % confidence band"
    vertices = band.get_paths()[0].vertices
    # t_{0.95, 7} s sqrt(1/n + (u - mean)^2 / Sxx) around a + b u.
    t = 1.894578605  # Student's t quantile 0.95 with 7 degrees of freedom
    s = np.sqrt(np.sum((y - r.beta[0] - r.beta[1] * X) ** 2) / (N - 2))
    sxx = np.sum((X - X.mean()) ** 2)
    u, v = vertices[:, 0], vertices[:, 1]
    width = t * s * np.sqrt(1.0 / N + (u - X.mean()) ** 2 / sxx)
    line = r.beta[0] + r.beta[1] * u
    off = np.minimum(np.abs(v - (line + width)), np.abs(v - (line - width)))
    assert off.max() < 1e-8 * np.abs(v).max()
    assert np.ptp(u) == pytest.approx(np.ptp(X))
    # The same half-width about zero in the residual panel.
    fig = r.plot(band=0.9)
    vertices = only(fig, "kalvent.residual_band").get_paths()[0].vertices
    u, v = vertices[:, 0], vertices[:, 1]
    width = t * s * np.sqrt(1.0 / N + (u - X.mean()) ** 2 / sxx)
    assert np.minimum(np.abs(v - width), np.abs(v + width)).max() < 1e-8 * width.max()


def ellipse_extent(patch):
    """Half the extent along x and y of an ellipse patch, and the y offset of its point of
    largest x from its centre."""
    angles = np.linspace(0.0, 2.0 * np.pi, 20001)
    points = patch.get_patch_transform().transform(np.column_stack([np.cos(angles),
                                                                    np.sin(angles)]))
    centre = np.array(patch.center)
    right = points[np.argmax(points[:, 0])]
    return (np.ptp(points[:, 0]) / 2, np.ptp(points[:, 1]) / 2, right[1] - centre[1])


@pytest.mark.parametrize("given", ["rxy", "cov"])
def test_correlated_errors_are_drawn_as_ellipses_of_one_standard_deviation(given):
    r_xy = np.where(np.arange(N) % 2 == 0, 0.7, -0.4)
    if given == "rxy":
        r = exponential_fit(sx=SX, sy=SY, rxy=r_xy)
    else:
        cov = np.empty((N, 2, 2))
        cov[:, 0, 0], cov[:, 1, 1] = SX**2, SY**2
        cov[:, 0, 1] = cov[:, 1, 0] = r_xy * SX * SY
        r = exponential_fit(cov=cov)
    fig = r.plot()
    ellipses = artists(fig, "kalvent.ellipse")
    assert len(ellipses) == N and all(isinstance(e, Ellipse) for e in ellipses)
    for k, patch in enumerate(ellipses):
        assert patch.center == (X[k], Y[k])
        half_x, half_y, rise = ellipse_extent(patch)
        # The ellipse x' C^-1 x = 1 reaches x = sx and y = sy; at its largest x,
        # y = cov_xy / sx = rxy sy.
        assert half_x == pytest.approx(SX[k], rel=1e-6)
        assert half_y == pytest.approx(SY[k], rel=1e-6)
        assert rise == pytest.approx(r_xy[k] * SY[k], rel=1e-3)
    # The residual panel keeps the error bars of y.
    assert len(fig.axes) == 2 and fig.axes[1].containers


@pytest.mark.parametrize("uncertainties", [
    dict(sx=0.05, sy=0.2),
    dict(weight_x=1 / 0.05**2, weight_y=np.full(N, 1 / 0.2**2)),
    dict(sx=0.05, sy=0.2, rxy=0.0),  # blocks without correlation: error bars
])
def test_error_bars_from_standard_deviations_weights_or_blocks(uncertainties):
    fig = exponential_fit(**uncertainties).plot(residuals=False)
    assert artists(fig, "kalvent.ellipse") == []
    x_bars, y_bars = fig.axes[0].containers[0].lines[2]
    np.testing.assert_allclose([np.ptp(np.array(s)[:, 0]) / 2 for s in x_bars.get_segments()],
                               0.05, rtol=1e-14)
    np.testing.assert_allclose([np.ptp(np.array(s)[:, 1]) / 2 for s in y_bars.get_segments()],
                               0.2, rtol=1e-14)


def test_an_implicit_circle_is_its_zero_contour():
    theta = np.linspace(0.0, 5.5, 14)
    u = 1.0 + 2.0 * np.cos(theta) + 0.02 * np.sin(7 * theta)
    v = -1.0 + 2.0 * np.sin(theta) + 0.02 * np.cos(5 * theta)
    r = kalvent.fit("(u-a)^2 + (v-b)^2 - r^2", np.vstack([u, v]), x_names=["u", "v"],
                    start={"a": 0.0, "b": 0.0, "r": 1.0}, sx=0.02)
    a, b, radius = r.beta
    fig = r.plot()
    assert len(fig.axes) == 1  # no residual panel
    ax = fig.axes[0]
    assert (ax.get_xlabel(), ax.get_ylabel()) == ("u", "v")
    contour = artists(fig, "kalvent.contour")
    vertices = np.vstack([p.vertices for c in contour for p in c.get_paths()])
    assert len(vertices) > 100
    np.testing.assert_allclose(np.hypot(vertices[:, 0] - a, vertices[:, 1] - b), radius,
                               atol=1e-3)
    # The segments end at the fitted points, on the fitted circle (to the penalty's accuracy).
    ends = np.array(only(fig, "kalvent.errors").get_segments())[:, 1]
    np.testing.assert_array_equal(ends, r.x_fit.T)
    np.testing.assert_allclose(np.hypot(ends[:, 0] - a, ends[:, 1] - b), radius, rtol=1e-4)
    np.testing.assert_array_equal(only(fig, "kalvent.data").get_xdata(), u)


def test_a_curve_undefined_over_part_of_the_range_has_its_band_where_it_is_defined():
    def gap(beta, x):  # not defined in (1.5, 2): no data there
        return np.where((x > 1.5) & (x < 2.0), np.nan, beta[0] * x + beta[1])

    x = np.array([0.2, 0.6, 1.0, 1.3, 2.2, 2.6, 3.0, 3.5])
    r = kalvent.fit(gap, x, 1.0 + 0.5 * x + 0.02 * np.cos(5 * x), beta0=[1.0, 0.0])
    assert r.ok
    fig = r.plot()
    paths = only(fig, "kalvent.band").get_paths()
    assert len(paths) == 2
    u = np.concatenate([p.vertices[:, 0] for p in paths])
    assert not ((u > 1.5) & (u < 2.0)).any()
    assert u.min() == min(x.min(), r.x_fit.min()) and u.max() == max(x.max(), r.x_fit.max())


def test_drawing_into_given_axes():
    fig, ax = plt.subplots()
    r = exponential_fit(sx=SX, sy=SY)
    assert r.plot(ax=ax) is fig
    assert len(fig.axes) == 2 and only(fig, "kalvent.curve").axes is ax
    fig, ax = plt.subplots()
    assert r.plot(ax=ax, residuals=False, band=None) is fig
    assert len(fig.axes) == 1 and artists(fig, "kalvent.band") == []


@pytest.mark.parametrize("call, error", [
    (lambda: kalvent.fit(lambda b, x: b[0] * x[0] + b[1] * x[1], np.vstack([X, X**2]), Y,
                         beta0=[1.0, 1.0]).plot(), "one x; this one has 2"),
    (lambda: exponential_fit().plot(band=1.5), "band must be a probability"),
    (lambda: kalvent.fit("a*u + b*v + w - 1", np.vstack([X, Y, X * Y]), x_names=["u", "v", "w"],
                         start={"a": 1.0, "b": 1.0}).plot(), "two variables"),
])
def test_what_cannot_be_drawn(call, error):
    with pytest.raises(ValueError, match=error):
        call()


def test_without_matplotlib_one_import_error_names_the_package(monkeypatch):
    r = exponential_fit()
    for name in list(sys.modules):
        if name == "matplotlib" or name.startswith("matplotlib."):
            monkeypatch.setitem(sys.modules, name, None)
    with pytest.raises(ImportError, match="python3-matplotlib"):
        r.plot()


def pandas():
    return pytest.importorskip("pandas", reason="pandas (python3-pandas) is not installed")


def groups_frame():
    pd = pandas()
    rows = []
    for key, (a, b) in {"s1": (2.0, 0.5), "s2": (1.5, 0.3)}.items():
        t = X + (0.01 if key == "s2" else 0.0)
        rows.append(pd.DataFrame({"sensor": key, "t": t, "v": a * np.exp(b * t) + 0.05 * np.sin(
            3 * t), "dt": SX, "dv": SY}))
    rows.append(pd.DataFrame({"sensor": ["lonely"], "t": [1.0], "v": [2.0], "dt": [0.1],
                              "dv": [0.1]}))
    return pd.concat(rows, ignore_index=True).sample(frac=1.0, random_state=3)


GROUPS = dict(by="sensor", x="t", y="v", model="a*exp(b*t)", start={"a": 1.0, "b": 0.3},
              sx="dt", sy="dv", rxy=0.3)


def test_a_group_of_fit_groups_is_its_fit_and_its_picture():
    df = groups_frame()
    res = kalvent.fit_groups(df, **GROUPS)
    for key in ("s1", "s2"):
        r = res.kalvent.fit(key)
        # Its row's numbers, bit for bit, and the rows of the group in the frame's order.
        assert r.beta.tobytes() == res.loc[key, ["a", "b"]].to_numpy(dtype=float).tobytes()
        assert r.sd_beta.tobytes() == res.loc[key, ["sd_a", "sd_b"]].to_numpy(
            dtype=float).tobytes()
        rows = df[df.sensor == key]
        fig = res.kalvent.plot(key)
        np.testing.assert_array_equal(only(fig, "kalvent.data").get_xdata(), rows.t)
        np.testing.assert_array_equal(only(fig, "kalvent.data").get_ydata(), rows.v)
        assert len(artists(fig, "kalvent.ellipse")) == len(rows)
    # A selection keeps the groups' data; pandas' own plotting is untouched.
    assert res[res.ok].kalvent.fit("s2").beta.tobytes() == res.kalvent.fit("s2").beta.tobytes()
    assert res.plot(y="a").figure is not None


def test_the_groups_that_cannot_be_drawn():
    res = kalvent.fit_groups(groups_frame(), **GROUPS)
    with pytest.raises(ValueError, match="group 'lonely' was not fitted: "):
        res.kalvent.plot("lonely")
    with pytest.raises(KeyError, match="no group 'nowhere'"):
        res.kalvent.fit("nowhere")
    with pytest.raises(ValueError, match="holds no groups of kalvent.fit_groups"):
        pandas().DataFrame({"a": [1.0]}).kalvent.plot(0)


@pytest.mark.parametrize("options", [
    dict(by=["sensor", "site"]),
    dict(derivatives="central", rxy=None),
    dict(method="ols", sx=None, rxy=None),
    dict(fixed_beta=["a"], max_iterations=3, rxy=None),
    dict(sx=0.01, sy=[0.02], rxy=None),
])
def test_every_groups_fit_is_its_row(options):
    df = groups_frame()
    df["site"] = np.where(df.t > 2.0, "far", "near")
    res = kalvent.fit_groups(df, **dict(GROUPS, **options))
    for key in res.index[res["info"] >= 0]:
        r = res.kalvent.fit(key)
        assert r.beta.tobytes() == res.loc[key, ["a", "b"]].to_numpy(dtype=float).tobytes()
        assert (str(r.status), r.iterations) == (res.loc[key, "status"], res.loc[key, "iterations"])


def test_a_group_of_an_implicit_model_is_drawn_as_its_contour():
    pd = pandas()
    theta = np.linspace(0.0, 6.0, 15)
    circles = enumerate([(1.0, 2.0, 3.0), (0.0, -1.0, 1.5)])
    df = pd.concat([pd.DataFrame({"g": g, "u": a + r * np.cos(theta) + 0.01 * np.sin(5 * theta),
                                  "v": b + r * np.sin(theta)}) for g, (a, b, r) in circles])
    res = kalvent.fit_groups(df, by="g", x=["u", "v"], implicit="(u-a)^2 + (v-b)^2 - r^2",
                             start={"a": 0.5, "b": 0.5, "r": 1.0}, sx=0.01)
    r = res.kalvent.fit(1)
    assert r.beta.tobytes() == res.loc[1, ["a", "b", "r"]].to_numpy(dtype=float).tobytes()
    assert artists(res.kalvent.plot(1), "kalvent.contour")
