"""kalvent.fit_groups: each group as its own kalvent.fit, bit for bit; closed forms per
group; unfittable groups beside good ones; threads; the errors of the call."""

import numpy as np
import pytest

pd = pytest.importorskip("pandas", reason="pandas (python3-pandas) is not installed")

import kalvent  # noqa: E402
from kalvent.groups import formula_function  # noqa: E402

COLUMNS = ["a", "b", "sd_a", "sd_b", "at_bound_a", "at_bound_b", "ok", "status", "info",
           "sum_of_squares", "chi_square", "degrees_of_freedom", "reduced_chi_square", "p_value",
           "aic", "bic", "residual_variance", "downweighted", "iterations", "n"]


def noisy_frame(groups, exponential, seed=5, shuffle=True):
    """Groups of 6..25 noisy points of a*exp(b*t) or a*t + b, per-point dt and dv, rows
    of all groups mixed."""
    rng = np.random.default_rng(seed)
    parts = []
    for g in range(groups):
        n = 6 + g % 20
        a, b = 1.0 + rng.random(), (0.2 + 0.3 * rng.random()) if exponential else rng.random() - 0.5
        t = np.linspace(0.0, 4.0, n)
        dt, dv = 0.01 + 0.04 * rng.random(n), 0.01 + 0.04 * rng.random(n)
        v = a * np.exp(b * t) if exponential else a * t + b
        parts.append(pd.DataFrame({"sensor": f"s{g:03d}", "t": t + dt * rng.standard_normal(n),
                                   "v": v + dv * rng.standard_normal(n), "dt": dt, "dv": dv}))
    df = pd.concat(parts, ignore_index=True)
    return df.sample(frac=1.0, random_state=seed).reset_index(drop=True) if shuffle else df


EXP = dict(by="sensor", x="t", y="v", model="a*exp(b*t)", start={"a": 1.0, "b": 0.3})
LINE = dict(by="sensor", x="t", y="v", model="a*t + b", start={"a": 1.0, "b": 0.0})


def formula_derivatives(model, f):
    """jac_beta and jac_x for kalvent.fit: the exact derivatives fit_groups takes from the
    formula, with the same operations in the same order (exp(b*t) from the formula itself:
    1*exp(b*t) is exp(b*t) bit for bit)."""
    if model == "a*t + b":
        return (lambda beta, t: np.stack([t, np.ones_like(t)]),
                lambda beta, t: np.full_like(t, beta[0]))
    assert model == "a*exp(b*t)"

    def e(beta, t):
        return f(np.array([1.0, beta[1]]), t)

    return (lambda beta, t: np.stack([e(beta, t), beta[0] * (e(beta, t) * t)]),
            lambda beta, t: beta[0] * (e(beta, t) * beta[1]))


def test_central_differences_on_request_are_the_fits_of_the_values():
    # derivatives="central": the formula's values differenced by the engine, as kalvent.fit
    # does with a function that gives values only; bit for bit.
    df = noisy_frame(4, True)
    res = kalvent.fit_groups(df, **EXP, sx="dt", sy="dv", derivatives="central")
    f = formula_function(EXP["model"], "t", ["a", "b"])
    for key, rows in df.groupby("sensor", sort=False):
        single = kalvent.fit(f, rows.t.to_numpy(), rows.v.to_numpy(), beta0=[1.0, 0.3],
                             sx=rows.dt.to_numpy(), sy=rows.dv.to_numpy())
        assert single.ok
        assert res.loc[key, "a"] == single.beta[0] and res.loc[key, "b"] == single.beta[1]
    with pytest.raises(ValueError, match="derivatives must be"):
        kalvent.fit_groups(df, **EXP, derivatives="exact")


@pytest.mark.parametrize("arguments,exponential,extra", [
    (EXP, True, dict(sx="dt", sy="dv")),
    (EXP, True, dict(sx=0.02, sy="dv", threads=1)),
    (LINE, False, dict(sx="dt", sy="dv", threads=3)),
    (LINE, False, dict(method="ols", sy="dv")),
    (LINE, False, dict(fixed_beta=["b"], max_iterations=30, sum_of_squares_tolerance=1e-10,
                            parameter_tolerance=1e-12)),
])
def test_each_group_equals_its_single_fit(arguments, exponential, extra):
    df = noisy_frame(15, exponential)
    res = kalvent.fit_groups(df, **arguments, **extra)
    assert list(res.columns) == COLUMNS
    assert list(res.index) == sorted(df.sensor.unique()) and res.index.name == "sensor"
    f = formula_function(arguments["model"], "t", ["a", "b"])
    # The groups' fits use the formula's exact derivatives: the single fit gets the same.
    jac_beta, jac_x = formula_derivatives(arguments["model"], f)
    fix = extra.get("fixed_beta")
    for key, rows in df.groupby("sensor", sort=False):
        sigma = {k: rows[v].to_numpy() if isinstance(v, str) else v
                 for k, v in extra.items() if k in ("sx", "sy")}
        single = kalvent.fit(f, rows.t.to_numpy(), rows.v.to_numpy(), beta0=[*arguments["start"].values()],
                             jac_beta=jac_beta, jac_x=jac_x, method=extra.get("method"),
                             fixed_beta=None if fix is None else [False, True],
                             max_iterations=extra.get("max_iterations"),
                             sum_of_squares_tolerance=extra.get("sum_of_squares_tolerance"),
                             parameter_tolerance=extra.get("parameter_tolerance"), **sigma)
        got = res.loc[key]
        assert single.ok and got.ok
        # Bit for bit: the same float64 values, not merely close ones.
        assert got[["a", "b"]].to_numpy(dtype=float).tobytes() == single.beta.tobytes()
        assert got[["sd_a", "sd_b"]].to_numpy(dtype=float).tobytes() == single.sd_beta.tobytes()
        assert got.sum_of_squares == single.sum_of_squares
        assert got.residual_variance == single.residual_variance
        assert (got.iterations, got["info"], got.n) == (single.iterations, single.info, len(rows))
        assert got.status == str(single.status)


def test_unit_weight_lines_are_principal_axes():
    # With unit weights the fitted line is the principal axis of the group's points.
    df = noisy_frame(30, exponential=False, seed=9)
    res = kalvent.fit_groups(df, **LINE, sum_of_squares_tolerance=1e-15,
                             parameter_tolerance=1e-13)
    for key, rows in df.groupby("sensor"):
        t, v = rows.t.to_numpy(), rows.v.to_numpy()
        sxx, syy = np.var(t), np.var(v)
        sxy = np.mean((t - t.mean()) * (v - v.mean()))
        slope = (syy - sxx + np.hypot(syy - sxx, 2.0 * sxy)) / (2.0 * sxy)
        assert res.loc[key, "a"] == pytest.approx(slope, rel=1e-8)
        assert res.loc[key, "b"] == pytest.approx(v.mean() - slope * t.mean(), abs=1e-8)


def weighted_line_group(a, b, t, wx, wy):
    """Points whose weighted orthogonal fit is the line a*t + b: residuals r = c*u with
    c = 1/wy + a**2/wx (the weighted distance of a point from a line is r**2/c), u summing
    to zero (the derivative in b of sum(r**2/c) vanishes) and scaled so that the derivative
    in a, -2 sum(u*t) - 2a sum(u**2/wx), vanishes too."""
    c = 1.0 / wy + a * a / wx
    v = np.sin(np.arange(t.size) * 1.7)
    v -= v.mean()
    s = -np.sum(v * t) / (a * np.sum(v * v / wx))
    r = c * s * v
    return a * t + b + r, np.sum(r * r / c)


def test_weighted_groups_against_constructed_minima():
    parts, truth = [], {}
    for g, (a, b) in enumerate([(0.8, 1.0), (-1.5, 0.25), (2.0, -3.0)]):
        t = np.linspace(-2.0, 3.0, 9 + g)
        wx = 1.0 + np.arange(t.size) % 3
        wy = 2.0 + np.cos(t) ** 2
        v, wss = weighted_line_group(a, b, t, wx, wy)
        parts.append(pd.DataFrame({"g": g, "t": t, "v": v, "dt": 1 / np.sqrt(wx),
                                   "dv": 1 / np.sqrt(wy)}))
        truth[g] = (a, b, wss)
    res = kalvent.fit_groups(pd.concat(parts), by="g", x="t", y="v", model="a*t + b",
                             start={"a": 1.0, "b": 0.0}, sx="dt", sy="dv",
                             sum_of_squares_tolerance=1e-15, parameter_tolerance=1e-13)
    for g, (a, b, wss) in truth.items():
        assert res.loc[g, "a"] == pytest.approx(a, rel=1e-8)
        assert res.loc[g, "b"] == pytest.approx(b, rel=1e-8, abs=1e-9)
        assert res.loc[g, "sum_of_squares"] == pytest.approx(wss, rel=1e-8)


def test_exact_exponentials_per_group():
    parts, truth = [], {}
    for g in range(8):
        a, b = 0.5 + 0.3 * g, 0.1 + 0.07 * g
        t = np.linspace(0.0, 3.0, 7 + g)
        parts.append(pd.DataFrame({"id": 100 - g, "t": t, "v": a * np.exp(b * t)}))
        truth[100 - g] = (a, b)
    res = kalvent.fit_groups(pd.concat(parts), by="id", x="t", y="v", model="a*exp(b*t)",
                             start={"a": 1.0, "b": 0.3}, sx=0.01, sy=0.02)
    assert list(res.index) == sorted(truth)
    for g, (a, b) in truth.items():
        assert res.loc[g, ["a", "b"]].to_numpy(dtype=float) == pytest.approx([a, b], rel=1e-9)
        assert res.loc[g, "sum_of_squares"] < 1e-18


def test_several_variables_responses_and_implicit_models():
    # Two x columns and two responses per group, exact data.
    rows = []
    for g in range(3):
        u = np.linspace(0.0, 1.0, 8)
        w = np.cos(3 * u)
        rows.append(pd.DataFrame({"g": g, "u": u, "w": w, "y1": (1 + g) * u + 2 * w,
                                  "y2": (1 + g) * u * w}))
    df = pd.concat(rows)
    res = kalvent.fit_groups(df, by="g", x=["u", "w"], y=["y1", "y2"],
                             model=["p*u + q*w", "p*u*w"], start={"p": 0.5, "q": 1.0})
    assert res.ok.all()
    assert res.p.to_numpy() == pytest.approx([1, 2, 3], rel=1e-9)
    assert res.q.to_numpy() == pytest.approx([2, 2, 2], rel=1e-9)
    # Circles: (x - xc)^2 + (y - yc)^2 = r^2 per group.
    angle = np.linspace(0.0, 5.5, 12)
    circles = pd.concat(pd.DataFrame({"c": c, "px": c + (1 + c) * np.cos(angle),
                                      "py": -c + (1 + c) * np.sin(angle)}) for c in range(3))
    res = kalvent.fit_groups(circles, by="c", x=["px", "py"],
                             implicit="(px-xc)^2 + (py-yc)^2 - r^2",
                             start={"xc": 0.2, "yc": -0.2, "r": 1.5})
    assert res.ok.all()
    assert res.xc.to_numpy() == pytest.approx([0, 1, 2], abs=1e-7)
    assert res.yc.to_numpy() == pytest.approx([0, -1, -2], abs=1e-7)
    assert np.abs(res.r.to_numpy()) == pytest.approx([1, 2, 3], rel=1e-7)


@pytest.mark.parametrize("spoil,model,status", [
    (lambda g: g.iloc[:1], "a*t + b", "invalid input: too few points: 1 for 2 free parameters"),
    (lambda g: g.assign(t=np.where(np.arange(len(g)) == 2, np.nan, g.t)), "a*t + b",
     "invalid input: x is not finite at point 2 of the group"),
    (lambda g: g.assign(v=np.where(np.arange(len(g)) == 3, np.inf, g.v)), "a*t + b",
     "invalid input: y is not finite at point 3 of the group"),
    (lambda g: g.assign(dt=np.where(np.arange(len(g)) == 1, 0.0, g.dt)), "a*t + b",
     "invalid input: sx must be positive and finite: point 1 holds 0"),
    (lambda g: g.assign(dv=-g.dv), "a*t + b",
     "invalid input: sy must be positive and finite: point 0 holds -"),
    (lambda g: g.assign(t=g.t - 10.0), "a*sqrt(t) + b", "stopped by the model"),
])
def test_unfittable_group_beside_good_ones(spoil, model, status):
    df = noisy_frame(3, exponential=False, shuffle=False)
    df["t"] += 1.0  # positive for sqrt
    bad = df[df.sensor == "s001"]
    df = pd.concat([df[df.sensor != "s001"], spoil(bad)])
    res = kalvent.fit_groups(df, by="sensor", x="t", y="v", model=model,
                             start={"a": 1.0, "b": 0.0}, sx="dt", sy="dv")
    assert not res.loc["s001", "ok"]
    assert res.loc["s001", "status"].startswith(status)
    if status.startswith("invalid input"):
        assert res.loc["s001", "info"] == -1 and np.isnan(res.loc["s001", "a"])
    alone = kalvent.fit_groups(df[df.sensor != "s001"], by="sensor", x="t", y="v", model=model,
                               start={"a": 1.0, "b": 0.0}, sx="dt", sy="dv")
    pd.testing.assert_frame_equal(res.drop("s001"), alone, check_exact=True)


def test_no_convergence_is_reported():
    res = kalvent.fit_groups(noisy_frame(3, True), **EXP, max_iterations=1)
    assert not res.ok.any()
    assert (res.status == "iteration limit reached").all()
    assert (res.iterations == 1).all()


def test_results_do_not_depend_on_the_threads():
    df = noisy_frame(300, exponential=True, seed=2)
    df.loc[df.sensor == "s007", "v"] = np.nan
    frames = [kalvent.fit_groups(df, **EXP, sx="dt", sy="dv", threads=t) for t in (1, 2, None)]
    for other in frames[1:]:
        pd.testing.assert_frame_equal(frames[0], other, check_exact=True)
    assert frames[0].ok.sum() == 299


def test_keys_missing_keys_and_index_levels():
    df = noisy_frame(4, exponential=False, shuffle=False)
    df.loc[df.index[:3], "sensor"] = None
    res = kalvent.fit_groups(df, **LINE)
    assert list(res.index) == ["s000", "s001", "s002", "s003"]
    assert res.loc["s000", "n"] == (df.sensor == "s000").sum()
    by_index = kalvent.fit_groups(df.dropna(subset=["sensor"]).set_index("sensor"), **LINE)
    pd.testing.assert_frame_equal(res, by_index, check_exact=True)
    two_keys = kalvent.fit_groups(df.assign(site=1), **{**LINE, "by": ["site", "sensor"]})
    assert two_keys.index.names == ["site", "sensor"]
    np.testing.assert_array_equal(two_keys.a.to_numpy(), res.a.to_numpy())
    empty = kalvent.fit_groups(df.iloc[:0], **LINE)
    assert empty.empty and list(empty.columns) == COLUMNS


@pytest.mark.parametrize("change,message", [
    (dict(x="time"), "x: no column 'time'"),
    (dict(y="volts"), "y: no column 'volts'"),
    (dict(by="station"), "by: no column 'station'"),
    (dict(sx="sigma_t"), "sx: no column 'sigma_t'"),
    (dict(model="a*exp(b*t"), "model: formula \"a*exp(b*t\""),
    (dict(model="a*exp(b*t) + c"), "unknown name \"c\" at position 13"),
    (dict(model="a*exp(b*t)", start={"a": 1.0}), "unknown name \"b\" at position 6"),
    (dict(model=None), "give y= and model="),
    (dict(implicit="t - a"), "give either implicit="),
    (dict(start={"a": 1.0, "b": float("nan")}), "start['b'] must be a finite number"),
    (dict(fixed_beta=["c"]), "fixed_beta: 'c' is not a parameter"),
    (dict(method="ols", sx="dt"), "sx has no meaning with least squares"),
    (dict(sx=-1.0), "sx must be positive and finite, not -1"),
    (dict(x="sensor", model="a*exp(b*sensor)"), "x: column 'sensor' is not numeric"),
    (dict(method="lsq"), "method must be one of"),
])
def test_errors_of_the_call(change, message):
    df = noisy_frame(2, exponential=True)
    with pytest.raises(ValueError) as raised:
        kalvent.fit_groups(df, **{**EXP, **change})
    assert message in str(raised.value)
