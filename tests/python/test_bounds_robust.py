"""Bounds and robust losses in Python: kalvent.fit, curve_fit, fit_groups and Fitter, against
the fit with a parameter fixed on its bound, the fit without the outliers, and the options'
errors (one clear error each, nothing evaluated)."""

import re

import numpy as np
import pytest

import kalvent

T = np.linspace(0.0, 4.0, 40)
CLEAN = 2.0 * np.exp(0.5 * T) + 0.02 * np.sin(7.0 * T)
DIRTY = CLEAN.copy()
DIRTY[3::10] += 3.0  # a tenth of the points far off


def exponential(beta, x):
    return beta[0] * np.exp(beta[1] * x)


def counted(f):
    """f, counting its calls in .calls."""
    def g(beta, x):
        g.calls += 1
        return f(beta, x)
    g.calls = 0
    return g


def test_an_active_bound_gives_the_fit_held_on_it():
    r = kalvent.fit(exponential, T, CLEAN, beta0=[1.0, 0.3], sx=0.01, sy=0.02,
                    bounds=([0.0, 0.0], [np.inf, 0.45]))
    assert r.ok and r.beta[1] == 0.45
    assert list(r.at_bound) == [0, 1]
    held = kalvent.fit(exponential, T, CLEAN, beta0=[1.0, 0.45], sx=0.01, sy=0.02,
                       fixed_beta=[False, True])
    np.testing.assert_allclose(r.beta, held.beta, rtol=1e-7)
    np.testing.assert_allclose(r.sd_beta, held.sd_beta, rtol=1e-4)
    assert r.sd_beta[1] == 0.0
    assert "beta[1] is held on its bound" in r.summary
    assert "conditional on it" in r.summary
    assert r.params["beta[1]"].at_bound == "upper" and r.params["beta[0]"].at_bound == "none"
    report = str(r)
    assert re.search(r"held on bounds +beta\[1\] \(the others' uncertainties are conditional on it\)",
                     report)
    assert "on upper bound" in report


def test_inactive_bounds_give_the_unbounded_fit():
    free = kalvent.fit(exponential, T, CLEAN, beta0=[1.0, 0.3], sx=0.01, sy=0.02)
    for bounds in [(0.0, 10.0), ([0.0, None], [None, 1.0]), ((-np.inf, 0.0), np.inf)]:
        r = kalvent.fit(exponential, T, CLEAN, beta0=[1.0, 0.3], sx=0.01, sy=0.02,
                        bounds=bounds)
        np.testing.assert_allclose(r.beta, free.beta, rtol=1e-8)
        assert list(r.at_bound) == [0, 0]


@pytest.mark.parametrize("bounds, error, text", [
    (([0.0, 0.4], [np.inf, 1.0]), kalvent.OptionError,
     r"beta0 is outside the bounds of beta\[1\]: 0.3 is below its lower bound 0.4"),
    (([0.0, 2.0], [np.inf, 1.0]), kalvent.OptionError,
     r"bounds put the lower bound 2 of beta\[1\] above its upper bound 1"),
    (([0.0, np.nan], np.inf), kalvent.OptionError, r"bounds hold NaN for beta\[1\]"),
    (([0.0, 0.0, 0.0], np.inf), ValueError, r"hold one value per parameter \(2\)"),
    (({"a": (0, 1)}), ValueError, "a dict of parameter names needs named parameters"),
    (([0.0, "x"], np.inf), TypeError, "must hold numbers"),
])
def test_bad_bounds_are_refused_before_the_fit(bounds, error, text):
    f = counted(exponential)
    with pytest.raises(error, match=text):
        kalvent.fit(f, T, CLEAN, beta0=[1.0, 0.3], bounds=bounds)
    assert f.calls == 0


@pytest.mark.parametrize("loss", ["huber", "soft_l1", "cauchy", "arctan"])
def test_a_robust_loss_recovers_the_clean_curve(loss):
    clean = kalvent.fit(exponential, T, CLEAN, beta0=[1.0, 0.3], sx=0.01, sy=0.02)
    ordinary = kalvent.fit(exponential, T, DIRTY, beta0=[1.0, 0.3], sx=0.01, sy=0.02)
    r = kalvent.fit(exponential, T, DIRTY, beta0=[1.0, 0.3], sx=0.01, sy=0.02, loss=loss)
    assert r.ok and r.loss == loss
    assert np.max(np.abs(ordinary.beta - clean.beta) / clean.sd_beta) > 5
    assert np.max(np.abs(r.beta - clean.beta) / clean.sd_beta) < 3
    assert r.robust_weights.shape == (40,)
    assert np.all(r.robust_weights[3::10] < 0.05)
    assert r.downweighted >= 4
    report = str(r)
    assert re.search(f"robust loss +{loss}, f_scale 1\n", report)
    assert "the last weighted fit's, with its weights held" in report
    assert f"{r.downweighted} of 40 observations" in report
    assert "robust loss" not in str(clean) and "held on bounds" not in str(clean)


def test_the_linear_loss_and_bad_loss_options():
    r = kalvent.fit(exponential, T, CLEAN, beta0=[1.0, 0.3])
    assert r.loss == "linear" and r.downweighted == 0
    assert r.robust_objective == r.sum_of_squares and np.all(r.robust_weights == 1.0)
    f = counted(exponential)
    with pytest.raises(ValueError, match="loss must be one of"):
        kalvent.fit(f, T, CLEAN, beta0=[1.0, 0.3], loss="l1")
    with pytest.raises(kalvent.OptionError, match="f_scale must be positive and finite, not 0"):
        kalvent.fit(f, T, CLEAN, beta0=[1.0, 0.3], loss="huber", f_scale=0.0)
    assert f.calls == 0


def test_a_fitter_cannot_resume_a_bounded_or_robust_fit():
    fitter = kalvent.Fitter()
    fitter.fit(exponential, T, DIRTY, beta0=[1.0, 0.3], loss="cauchy")
    with pytest.raises(RuntimeError, match="cannot be continued"):
        fitter.resume(3)


def test_curve_fit_takes_bounds_and_losses():
    def f(x, a, b):
        return a * np.exp(b * x)
    # Without p0 the start is inside the box; on the bound the row of pcov is zero.
    popt, pcov, info, _, _ = kalvent.curve_fit(f, T, CLEAN, bounds=([0.0, 0.0], [10.0, 0.45]),
                                               full_output=True)
    assert popt[1] == 0.45 and list(info["result"].at_bound) == [0, 1]
    assert pcov[1, 1] == 0.0 and pcov[0, 1] == 0.0 and pcov[0, 0] > 0.0
    for method in (None, "lm", "trf", "dogbox"):
        p, _ = kalvent.curve_fit(f, T, DIRTY, p0=[1.0, 0.3], sigma=0.02, loss="soft_l1",
                                 method=method)
        np.testing.assert_allclose(p, [2.0, 0.5], rtol=5e-3)
    # The covariance of an exact fit with absolute sigma leaves out a parameter that is not
    # estimated: inv(J' W J) over the other, 0.02^2 / sum(exp(0.9 t)).
    exact = 2.0 * np.exp(0.45 * T)
    _, pcov = kalvent.curve_fit(f, T, exact, p0=[1.0, 0.45], sigma=0.02, absolute_sigma=True,
                                fixed_beta=[False, True])
    assert pcov[1, 1] == 0.0 and pcov[0, 1] == 0.0
    np.testing.assert_allclose(pcov[0, 0], 0.02**2 / np.sum(np.exp(0.9 * T)), rtol=1e-6)


def test_fit_groups_takes_bounds_and_losses():
    pd = pytest.importorskip("pandas", reason="pandas (python3-pandas) is not installed")
    df = pd.DataFrame({"g": np.repeat([1, 2], 40), "t": np.tile(T, 2),
                       "v": np.concatenate([CLEAN, DIRTY])})
    arguments = dict(by="g", x="t", y="v", model="a*exp(b*t)", start={"a": 1.0, "b": 0.3},
                     sx=0.01, sy=0.02)
    res = kalvent.fit_groups(df, **arguments, bounds={"b": (None, 0.45)}, loss="huber")
    assert list(res.at_bound_b) == [1, 1] and list(res.b) == [0.45, 0.45]
    for key, rows in df.groupby("g"):
        single = kalvent.fit("a*exp(b*t)", rows.t.to_numpy(), rows.v.to_numpy(),
                             start={"a": 1.0, "b": 0.3}, sx=0.01, sy=0.02,
                             bounds={"b": (None, 0.45)}, loss="huber")
        got = res.loc[key]
        assert got[["a", "b"]].to_numpy(dtype=float).tobytes() == single.beta.tobytes()
        assert got.downweighted == single.downweighted
    with pytest.raises(ValueError, match=r"bounds: 'c' is not a parameter \(a, b\)"):
        kalvent.fit_groups(df, **arguments, bounds={"c": (0, 1)})
    with pytest.raises(kalvent.OptionError,
                       match=r"start is outside the bounds of 'b': 0.3 is below its lower bound 0.4"):
        kalvent.fit_groups(df, **arguments, bounds={"b": (0.4, None)})
