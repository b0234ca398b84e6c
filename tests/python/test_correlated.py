"""Correlated errors of x and y (rxy=, cov=), the fit statistics, the curve's bands and the
inverse prediction, against closed forms: the straight line's reduction to a function of
its slope, the covariance algebra of a line, the chi-square tail of even degrees of
freedom."""

import math

import numpy as np
import pytest

import kalvent

N = 10
X = 0.5 * np.arange(N) + 0.04 * np.cos(2.1 * np.arange(N))
Y = 0.3 + 1.2 * 0.5 * np.arange(N) + 0.08 * np.sin(1.7 * np.arange(N))
UX = 0.03 + 0.01 * (np.arange(N) % 3)
UY = 0.06 + 0.02 * (np.arange(N) % 2)
R = np.where(np.arange(N) % 4 == 0, -0.5, 0.7)


def line(beta, x):
    return beta[0] + beta[1] * x


def reduced_line(x, y, ux, uy, r):
    """y = a + b x through points with correlated errors: the minimum over the errors of a
    point is res**2 / v(b), v(b) = uy**2 + b**2 ux**2 - 2 b r ux uy; a is the weighted mean
    of y - b x, and b the root of the remaining derivative (bisection)."""
    def v(b):
        return uy**2 + b**2 * ux**2 - 2 * b * r * ux * uy

    def a_of(b):
        w = 1 / v(b)
        return np.sum(w * (y - b * x)) / np.sum(w)

    def slope(b):
        res, vb = y - a_of(b) - b * x, v(b)
        return np.sum(-2 * res * x / vb - res**2 * (2 * b * ux**2 - 2 * r * ux * uy) / vb**2)

    lo, hi = 0.5, 2.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if (slope(mid) < 0) == (slope(lo) < 0):
            lo = mid
        else:
            hi = mid
    return a_of(lo), lo


def blocks(ux, uy, r):
    c = np.empty((ux.size, 2, 2))
    c[:, 0, 0], c[:, 1, 1] = ux**2, uy**2
    c[:, 0, 1] = c[:, 1, 0] = r * ux * uy
    return c


@pytest.mark.parametrize("r", [np.zeros(N), np.full(N, 0.6), R], ids=["zero", "one", "mixed"])
def test_correlated_line_is_its_reduction(r):
    fit = kalvent.fit(line, X, Y, [0, 1], sx=UX, sy=UY, rxy=r)
    assert fit.ok, fit.message
    a, b = reduced_line(X, Y, UX, UY, r)
    assert fit.beta == pytest.approx([a, b], abs=1e-6 * fit.sd_beta.min())
    # The same blocks given directly.
    by_blocks = kalvent.fit(line, X, Y, [0, 1], cov=blocks(UX, UY, r))
    np.testing.assert_allclose(by_blocks.beta, fit.beta, rtol=1e-13)
    # The reported errors: x_fit = x + delta on the line, y_fit = y + epsilon.
    np.testing.assert_allclose(fit.y_fit, line(fit.beta, fit.x_fit), atol=1e-12)
    np.testing.assert_allclose(fit.epsilon, fit.y_fit - Y, atol=1e-12)


def test_zero_correlation_is_the_uncorrelated_fit_and_a_shared_block_serves_all():
    plain = kalvent.fit(line, X, Y, [0, 1], sx=0.04, sy=0.07)
    zero = kalvent.fit(line, X, Y, [0, 1], sx=0.04, sy=0.07, rxy=0.0)
    assert zero.chi_square == pytest.approx(plain.chi_square, rel=1e-12)
    assert zero.beta == pytest.approx(plain.beta, abs=1e-7 * plain.sd_beta.min())
    shared = kalvent.fit(line, X, Y, [0, 1], cov=[[0.04**2, 0.5 * 0.04 * 0.07],
                                                 [0.5 * 0.04 * 0.07, 0.07**2]])
    each = kalvent.fit(line, X, Y, [0, 1], sx=0.04, sy=0.07, rxy=np.full(N, 0.5))
    np.testing.assert_allclose(shared.beta, each.beta, rtol=1e-12)


def chi_square_tail_even(x, dof):
    """P(chi-square >= x) for even degrees of freedom: exp(-x/2) sum_{k < dof/2} (x/2)^k / k!."""
    return math.exp(-x / 2) * sum((x / 2)**k / math.factorial(k) for k in range(dof // 2))


def test_statistics_of_a_fit():
    fit = kalvent.fit(line, X, Y, [0, 1], sx=UX, sy=UY, rxy=R)
    assert fit.chi_square == fit.sum_of_squares
    assert fit.degrees_of_freedom == N - 2
    assert fit.reduced_chi_square == pytest.approx(fit.chi_square / (N - 2), rel=1e-15)
    assert fit.p_value == pytest.approx(chi_square_tail_even(fit.chi_square, N - 2), rel=1e-12)
    assert fit.aic == pytest.approx(fit.chi_square + 4, rel=1e-15)
    assert fit.bic == pytest.approx(fit.chi_square + 2 * math.log(N), rel=1e-15)
    np.testing.assert_allclose(fit.covariance, fit.covariance_unscaled * fit.residual_variance,
                               rtol=1e-15)
    text = fit.summary
    for words in ("chi-square", "degrees of freedom 8", "p-value", "correlations: beta[0]-beta[1]"):
        assert words in text, text


def line_variance(v, x):
    return v[0, 0] + 2 * x * v[0, 1] + x**2 * v[1, 1]


T_975_8 = 2.306004135204166  # Student's t, 0.975 quantile, 8 degrees of freedom
Z_975 = 1.959963984540054    # the normal 0.975 quantile


def test_bands_follow_the_covariance():
    # The model has no derivatives: g comes from central differences (about 10 digits).
    fit = kalvent.fit(line, X, Y, [0, 1], sx=UX, sy=UY, rxy=R)
    x_new = np.array([-1.0, 2.0, 6.0])
    np.testing.assert_allclose(fit.eval(x_new), line(fit.beta, x_new), rtol=1e-15)
    assert fit.eval(2.0) == pytest.approx(line(fit.beta, 2.0), rel=1e-15)
    np.testing.assert_allclose(fit.eval_uncertainty(x_new),
                               T_975_8 * np.sqrt(line_variance(fit.covariance, x_new)), rtol=1e-9)
    np.testing.assert_allclose(fit.eval_uncertainty(x_new, absolute=True),
                               Z_975 * np.sqrt(line_variance(fit.covariance_unscaled, x_new)),
                               rtol=1e-9)
    b = fit.beta[1]
    predicted = fit.eval_uncertainty(x_new, prediction=True, sx=0.05, sy=0.1, rxy=0.4)
    np.testing.assert_allclose(
        predicted, T_975_8 * np.sqrt(line_variance(fit.covariance, x_new) + 0.1**2 +
                                     b**2 * 0.05**2 - 2 * 0.4 * 0.05 * 0.1 * b), rtol=1e-9)
    assert isinstance(fit.eval_uncertainty(2.0, level=0.9), float)
    with pytest.raises(ValueError, match="level"):
        fit.eval_uncertainty(x_new, level=1.5)


def test_bands_with_supplied_derivatives_and_several_x():
    def plane(beta, x):
        return beta[0] + beta[1] * x[0] + beta[2] * x[1]

    def jac_beta(beta, x):
        return np.vstack([np.ones_like(x[0]), x[0], x[1]])

    def jac_x(beta, x):
        return np.vstack([np.full_like(x[0], beta[1]), np.full_like(x[0], beta[2])])

    x = np.vstack([X, np.cos(X)])
    fit = kalvent.fit(plane, x, Y, [0, 1, 1], jac_beta=jac_beta, jac_x=jac_x, sx=0.02, sy=0.05)
    x_new = np.array([[1.0, 2.0], [0.5, -0.5]])
    g = np.vstack([np.ones(2), x_new[0], x_new[1]])  # the supplied derivatives: exact
    t_975_7 = 2.364624251592785
    np.testing.assert_allclose(fit.eval_uncertainty(x_new),
                               t_975_7 * np.sqrt(np.einsum("ik,ij,jk->k", g, fit.covariance, g)),
                               rtol=1e-13)


def test_inverse_prediction_of_a_line():
    fit = kalvent.fit(line, X, Y, [0, 1], sx=UX, sy=UY, rxy=R)
    a, b = fit.beta
    y0 = np.array([1.0, 2.5, 3.5])
    x0, sd = fit.inverse_predict(y0, sy=0.05)
    np.testing.assert_allclose(x0, (y0 - a) / b, rtol=1e-13)
    np.testing.assert_allclose(sd, np.sqrt(0.05**2 + line_variance(fit.covariance, x0)) / abs(b),
                               rtol=1e-10)
    one, sd_one = fit.inverse_predict(2.5, absolute=True)
    assert isinstance(one, float)
    assert sd_one == pytest.approx(math.sqrt(line_variance(fit.covariance_unscaled, one)) / abs(b),
                                   rel=1e-10)
    with pytest.raises(ValueError, match="is not reached"):
        fit.inverse_predict(100.0)


def test_bad_correlations_are_refused_before_fitting():
    with pytest.raises(kalvent.OptionError, match=r"rxy must be a correlation within \(-1, 1\): "
                                                  r"point 3 holds 1"):
        kalvent.fit(line, X, Y, [0, 1], sx=UX, sy=UY, rxy=np.where(np.arange(N) == 3, 1.0, 0.2))
    with pytest.raises(kalvent.OptionError, match="needs sx and sy") as error:
        kalvent.fit(line, X, Y, [0, 1], sy=UY, rxy=0.5)
    assert error.value.problem == "rule"
    bad = blocks(UX, UY, R)
    bad[6, 0, 0] = np.nan
    with pytest.raises(kalvent.OptionError, match="cov the block of point 6 holds nan") as error:
        kalvent.fit(line, X, Y, [0, 1], cov=bad)
    assert error.value.point == 6
    bad = blocks(UX, UY, R)
    bad[2, 0, 1] = bad[2, 1, 0] = 2 * UX[2] * UY[2]
    with pytest.raises(kalvent.OptionError, match="point 2 is not positive definite"):
        kalvent.fit(line, X, Y, [0, 1], cov=bad)
    with pytest.raises(ValueError, match=r"cov must have the shape \(2, 2\)"):
        kalvent.fit(line, X, Y, [0, 1], cov=np.eye(3))
    with pytest.raises(kalvent.OptionError, match="cov and sx"):
        kalvent.fit(line, X, Y, [0, 1], sx=UX, cov=np.eye(2))


def test_curve_fit_takes_rxy():
    popt, pcov = kalvent.curve_fit(lambda x, a, b: a + b * x, X, Y, p0=[0, 1], sigma=UY,
                                   sigma_x=UX, rxy=R, absolute_sigma=True)
    fit = kalvent.fit(line, X, Y, [0, 1], sx=UX, sy=UY, rxy=R)
    np.testing.assert_allclose(popt, fit.beta, rtol=1e-12)
    np.testing.assert_allclose(pcov, fit.covariance_unscaled, rtol=1e-9)
    with pytest.raises(kalvent.OptionError, match="needs sigma_x and sigma"):
        kalvent.curve_fit(lambda x, a, b: a + b * x, X, Y, p0=[0, 1], sigma=UY, rxy=0.5)


# The exact derivatives of the formula a+b*x, as the formula layer computes them.
def LINE_JAC_BETA(beta, x):
    return np.stack([np.ones_like(x), x])


def LINE_JAC_X(beta, x):
    return np.full_like(x, beta[1])


def test_fit_groups_take_rxy():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"g": np.repeat(["p", "q"], N), "x": np.tile(X, 2),
                          "y": np.concatenate([Y, 2 * Y]), "ux": np.tile(UX, 2),
                          "uy": np.tile(UY, 2), "r": np.concatenate([R, -R])})
    res = kalvent.fit_groups(frame, by="g", x="x", y="y", model="a+b*x", start={"a": 0, "b": 1},
                             sx="ux", sy="uy", rxy="r")
    f = kalvent.groups.formula_function("a+b*x", "x", ["a", "b"])
    for g, part in frame.groupby("g"):
        # The groups' fits take the formula's exact derivatives: the single fit the same.
        alone = kalvent.fit(f, part.x, part.y, [0, 1], sx=part.ux, sy=part.uy, rxy=part.r,
                            jac_beta=LINE_JAC_BETA, jac_x=LINE_JAC_X)
        assert res.loc[g, "b"] == alone.beta[1]
        assert res.loc[g, "chi_square"] == alone.chi_square
        assert res.loc[g, "p_value"] == alone.p_value
    shared = kalvent.fit_groups(frame, by="g", x="x", y="y", model="a+b*x", start={"a": 0, "b": 1},
                                sx=0.04, sy=0.07, rxy=0.3)
    assert shared.ok.all()
    with pytest.raises(kalvent.OptionError, match="needs sx and sy"):
        kalvent.fit_groups(frame, by="g", x="x", y="y", model="a+b*x", start={"a": 0, "b": 1},
                           sy="uy", rxy="r")
    with pytest.raises(kalvent.OptionError, match=r"within \(-1, 1\)"):
        kalvent.fit_groups(frame, by="g", x="x", y="y", model="a+b*x", start={"a": 0, "b": 1},
                           sx="ux", sy="uy", rxy=1.0)
    frame.loc[3, "r"] = 1.0
    refused = kalvent.fit_groups(frame, by="g", x="x", y="y", model="a+b*x",
                                 start={"a": 0, "b": 1}, sx="ux", sy="uy", rxy="r")
    assert not refused.loc["p", "ok"] and refused.loc["q", "ok"]
    assert "rxy is not a correlation within (-1, 1) at point 3" in refused.loc["p", "status"]


def test_fit_groups_give_each_groups_inverse_prediction_and_band():
    pd = pytest.importorskip("pandas")
    frame = pd.DataFrame({"g": np.repeat(["p", "q"], N), "x": np.tile(X, 2),
                          "y": np.concatenate([Y, 2 * Y]), "ux": np.tile(UX, 2),
                          "uy": np.tile(UY, 2), "r": np.concatenate([R, -R])})
    res = kalvent.fit_groups(frame, by="g", x="x", y="y", model="a+b*x", start={"a": 0, "b": 1},
                             sx="ux", sy="uy", rxy="r", inverse=[(2.5, 0.05), 6.0],
                             band_at=[1.0, 3.0])
    f = kalvent.groups.formula_function("a+b*x", "x", ["a", "b"])
    for g, part in frame.groupby("g"):
        # The groups' fits take the formula's exact derivatives: the single fit the same.
        alone = kalvent.fit(f, part.x, part.y, [0, 1], sx=part.ux, sy=part.uy, rxy=part.r,
                            jac_beta=LINE_JAC_BETA, jac_x=LINE_JAC_X)
        x0, sd = alone.inverse_predict(2.5, sy=0.05)
        assert res.loc[g, "x0_0"] == pytest.approx(x0, rel=1e-12)
        assert res.loc[g, "sd_x0_0"] == pytest.approx(sd, rel=1e-9)
        np.testing.assert_allclose(res.loc[g, ["band_0", "band_1"]].to_numpy(float),
                                   alone.eval_uncertainty([1.0, 3.0]), rtol=1e-9)
        np.testing.assert_allclose(res.loc[g, ["curve_0", "curve_1"]].to_numpy(float),
                                   alone.eval([1.0, 3.0]), rtol=1e-14)
    # y0 = 6 is reached within group q's x (y doubled) but not within p's.
    assert np.isnan(res.loc["p", "x0_1"]) and np.isfinite(res.loc["q", "x0_1"])
    one = kalvent.fit_groups(frame, by="g", x="x", y="y", model="a+b*x", start={"a": 0, "b": 1},
                             inverse=2.5, band_at=2.0, level=0.9)
    assert {"x0", "sd_x0", "curve", "band"} <= set(one.columns)


def test_a_band_where_the_model_is_not_finite_is_an_error_not_a_crash():
    def root(beta, x):
        with np.errstate(invalid="ignore"):
            return beta[0] * np.sqrt(x)

    fit = kalvent.fit(root, X + 1.0, Y, [1.0])
    assert np.isfinite(fit.eval_uncertainty([1.0, 2.0])).all()
    with pytest.raises(ValueError, match="cannot be evaluated"):
        fit.eval_uncertainty([-1.0, 2.0])
