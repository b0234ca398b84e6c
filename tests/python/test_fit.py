"""kalvent.fit against closed forms and exact data."""

import io

import numpy as np
import pytest

import kalvent


def line(beta, x):
    return beta[0] + beta[1] * x


def line_jac_beta(beta, x):
    return np.stack([np.ones_like(x), x])


def line_jac_x(beta, x):
    return np.full_like(x, beta[1])


# Exact derivatives, so that the minimum is found to the accuracy the engine's stopping
# rules give (about 1e-8 relative here), not to that of difference quotients.
LINE_JACOBIANS = {"jac_beta": line_jac_beta, "jac_x": line_jac_x}


def exponential(beta, x):
    return beta[0] * np.exp(beta[1] * x)


def test_principal_axis_line():
    # With unit weights on x and y the fitted line is the principal axis of the points:
    # slope from the eigenvector of their scatter matrix, through their centroid.
    rng = np.random.default_rng(7)
    x = np.linspace(-3.0, 5.0, 40) + rng.normal(0.0, 0.3, 40)
    y = 1.5 - 0.8 * x + rng.normal(0.0, 0.4, 40)
    sxx, syy = np.var(x), np.var(y)
    sxy = np.mean((x - x.mean()) * (y - y.mean()))
    slope = (syy - sxx + np.hypot(syy - sxx, 2.0 * sxy)) / (2.0 * sxy)
    intercept = y.mean() - slope * x.mean()

    r = kalvent.fit(line, x, y, beta0=[0.0, -1.0], sum_of_squares_tolerance=1e-14, parameter_tolerance=1e-14,
                    **LINE_JACOBIANS)

    assert r.ok, r.message
    np.testing.assert_allclose(r.beta, [intercept, slope], rtol=1e-8)
    # Each point moves onto the line, perpendicularly to it: (delta, epsilon) . (1, slope) = 0.
    np.testing.assert_allclose(r.y_fit, line(r.beta, r.x_fit), rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(r.delta + slope * r.epsilon, 0.0, atol=1e-7)


def weighted_line_problem():
    """A line with per-point sx, sy whose weighted minimum (b0, b1) is known exactly.

    After the x errors are eliminated a point contributes r**2 / v with r = y - b0 - b1 x
    and v = sy**2 + b1**2 sx**2. The residuals are built to make both derivatives of the
    sum vanish at (b0, b1): r = p + s q with p orthogonal (weights 1/v) to 1 and x, q
    orthogonal to 1, and s the small root of the quadratic of the slope's condition.
    """
    rng = np.random.default_rng(11)
    n, b0, b1 = 12, 0.7, 1.9
    x = np.linspace(0.0, 6.0, n)
    sx = rng.uniform(0.05, 0.3, n)
    sy = rng.uniform(0.1, 0.5, n)
    v = sy**2 + b1**2 * sx**2
    basis = np.column_stack([np.ones(n), x])

    def orthogonal(vec, columns):
        coef = np.linalg.solve((columns.T / v) @ columns, (columns.T / v) @ vec)
        return vec - columns @ coef

    p = orthogonal(rng.normal(0.0, 0.2, n), basis)
    q = orthogonal(x.copy(), basis[:, :1])
    a = np.sum(q * x / v)
    w = sx**2 / v**2
    roots = np.roots([b1 * np.sum(q * q * w), a + 2 * b1 * np.sum(p * q * w),
                      b1 * np.sum(p * p * w)])
    s = roots[np.argmin(np.abs(roots))].real
    r = p + s * q
    y = b0 + b1 * x + r
    return x, y, sx, sy, (b0, b1), r, v


def test_weighted_line_with_per_point_uncertainties():
    x, y, sx, sy, beta, r, v = weighted_line_problem()

    fit = kalvent.fit(line, x, y, beta0=[0.0, 1.0], sx=sx, sy=sy, sum_of_squares_tolerance=1e-15,
                    parameter_tolerance=1e-15,
                      **LINE_JACOBIANS)

    assert fit.ok, fit.message
    np.testing.assert_allclose(fit.beta, beta, rtol=1e-7)
    np.testing.assert_allclose(fit.sum_of_squares, np.sum(r**2 / v), rtol=1e-12)
    # The errors of each point in closed form.
    np.testing.assert_allclose(fit.delta, beta[1] * sx**2 * r / v, rtol=1e-6, atol=1e-9)
    np.testing.assert_allclose(fit.epsilon, -sy**2 * r / v, rtol=1e-6, atol=1e-9)


def test_engine_weights_equal_standard_deviations():
    x, y, sx, sy, beta, _, _ = weighted_line_problem()
    by_sigma = kalvent.fit(line, x, y, beta0=[0.0, 1.0], sx=sx, sy=sy)
    by_weight = kalvent.fit(line, x, y, beta0=[0.0, 1.0], weight_x=1 / sx**2,
                          weight_y=1 / sy**2)
    # The same weights as (k, k, N) blocks.
    by_block = kalvent.fit(line, x, y, beta0=[0.0, 1.0], weight_x=(1 / sx**2)[None, None, :],
                           weight_y=(1 / sy**2).reshape(1, 1, -1))
    for other in (by_weight, by_block):
        np.testing.assert_array_equal(other.beta, by_sigma.beta)


EXP_X = np.linspace(0.0, 4.0, 30)
EXP_BETA = (2.0, 0.5)


def exp_jac_beta(beta, x):
    e = np.exp(beta[1] * x)
    return np.stack([e, beta[0] * x * e])


def exp_jac_x(beta, x):
    return beta[0] * beta[1] * np.exp(beta[1] * x)


@pytest.mark.parametrize("options", [
    {},
    {"derivatives": "forward"},
    {"jac_beta": exp_jac_beta, "jac_x": exp_jac_x},
    {"jac_beta": exp_jac_beta, "jac_x": exp_jac_x, "derivatives": "supplied_checked"},
    {"sx": 0.01, "sy": 0.02},
    {"method": "ols"},
], ids=["central", "forward", "supplied", "checked", "sigmas", "ols"])
def test_exact_exponential_data(options):
    y = exponential(EXP_BETA, EXP_X)
    r = kalvent.fit(exponential, EXP_X, y, beta0=[1.0, 0.3], **options)
    assert r.ok, r.message
    assert r.status in (kalvent.Status.converged_sum_of_squares,
                        kalvent.Status.converged_parameters, kalvent.Status.converged_both)
    np.testing.assert_allclose(r.beta, EXP_BETA, rtol=1e-8)
    assert r.sum_of_squares < 1e-16


def test_two_variables_and_two_responses():
    # x (2, N) and y (2, N) with supplied Jacobians in their full layouts: exact data.
    rng = np.random.default_rng(3)
    x = rng.uniform(0.5, 2.0, (2, 15))
    beta = np.array([1.5, -0.5, 0.25])

    def f(b, x):
        return np.stack([b[0] * x[0] + b[1] * x[1], b[2] * x[0] * x[1]])

    def jac_beta(b, x):  # (NQ, NP, N)
        z = np.zeros_like(x[0])
        return np.array([[x[0], x[1], z], [z, z, x[0] * x[1]]])

    def jac_x(b, x):  # (NQ, M, N)
        return np.array([[np.full_like(x[0], b[0]), np.full_like(x[0], b[1])],
                         [b[2] * x[1], b[2] * x[0]]])

    y = f(beta, x)
    for extra in ({}, {"jac_beta": jac_beta, "jac_x": jac_x}):
        r = kalvent.fit(f, x, y, beta0=[1.0, 0.0, 1.0], sx=[[0.1], [0.2]] * np.ones((2, 15)),
                        sy=0.05, **extra)
        assert r.ok, r.message
        np.testing.assert_allclose(r.beta, beta, rtol=1e-8)
        assert r.delta.shape == x.shape and r.y_fit.shape == y.shape


def test_every_weight_shape_of_two_variables():
    # Diagonal weights of x given in each of the engine's shapes and as standard
    # deviations: shared by every observation, and different for each (which a wrong
    # layout of the observations or columns would mix up).
    rng = np.random.default_rng(5)
    x = rng.uniform(0.5, 2.0, (2, 15))
    y = 1.5 * x[0] - 0.5 * x[1] + 0.05 * np.sin(4 * x[0])
    n = x.shape[1]
    shared = np.array([0.1, 0.2])
    per_point = rng.uniform(0.05, 0.3, (2, n))

    def blocks(w):  # (M, M, N): diagonal blocks
        return np.einsum("in,ij->ijn", w, np.eye(2))

    groups = [
        {"sx": np.repeat(shared[:, None], n, axis=1), "weight_x (M,)": 1 / shared**2,
         "weight_x (M, M)": np.diag(1 / shared**2)},
        {"sx": per_point, "weight_x (M, N)": 1 / per_point**2,
         "weight_x (M, M, N)": blocks(1 / per_point**2)},
    ]

    def plane(b, x):
        return b[0] * x[0] + b[1] * x[1]

    for group in groups:
        fits = {name: kalvent.fit(plane, x, y, beta0=[1.0, 0.0],
                                  **{name.split()[0]: value})
                for name, value in group.items()}
        reference = fits["sx"]
        assert reference.ok, reference.message
        for name, r in fits.items():
            np.testing.assert_allclose(r.beta, reference.beta, rtol=1e-12, err_msg=name)
            np.testing.assert_allclose(r.delta, reference.delta, rtol=1e-9, atol=1e-14,
                                       err_msg=name)
    assert not np.allclose(fits["sx"].beta, kalvent.fit(plane, x, y, beta0=[1.0, 0.0],
                                                        sx=per_point[::-1]).beta)


def test_implicit_circle_through_exact_points():
    center, radius = np.array([1.0, -2.0]), 3.0
    t = np.linspace(0.2, 2 * np.pi, 16, endpoint=False)
    x = center[:, None] + radius * np.stack([np.cos(t), np.sin(t)])

    def circle(beta, x):
        return (x[0] - beta[0]) ** 2 + (x[1] - beta[1]) ** 2 - beta[2] ** 2

    r = kalvent.fit(circle, x, beta0=[0.5, -1.5, 2.5])

    assert r.ok, r.message
    np.testing.assert_allclose(r.beta[:2], center, rtol=1e-7, atol=1e-9)
    np.testing.assert_allclose(abs(r.beta[2]), radius, rtol=1e-7)
    np.testing.assert_allclose(circle(r.beta, r.x_fit), 0.0, atol=1e-8)


def test_fixed_parameter_and_fixed_x():
    y = exponential(EXP_BETA, EXP_X) + 0.01 * np.sin(7 * EXP_X)
    r = kalvent.fit(exponential, EXP_X, y, beta0=[2.0, 0.3], fixed_beta=[True, False],
                    fixed_x=EXP_X > 2.0)
    assert r.ok, r.message
    assert r.beta[0] == 2.0
    assert np.all(r.delta[EXP_X > 2.0] == 0.0) and np.any(r.delta[EXP_X <= 2.0] != 0.0)


def test_fitter_resume_continues_to_the_same_minimum():
    y = exponential(EXP_BETA, EXP_X) + 0.02 * np.cos(5 * EXP_X)
    whole = kalvent.fit(exponential, EXP_X, y, beta0=[1.0, 0.3])
    fitter = kalvent.Fitter()
    first = fitter.fit(exponential, EXP_X, y, beta0=[1.0, 0.3], max_iterations=2)
    assert first.status is kalvent.Status.iteration_limit and first.iterations == 2
    resumed = fitter.resume(50)
    assert resumed.ok, resumed.message
    np.testing.assert_allclose(resumed.beta, whole.beta, rtol=1e-7)
    with pytest.raises(ValueError, match="no fit to continue"):
        kalvent.Fitter().resume(5)


def test_reports_go_to_standard_output_and_a_resumed_fit_to_the_same_file(capsys):
    y = exponential(EXP_BETA, EXP_X) + 0.02 * np.cos(5 * EXP_X)
    kalvent.fit(exponential, EXP_X, y, beta0=[1.0, 0.3], report="short")
    assert "FINAL SUMMARY" in capsys.readouterr().out
    text = io.StringIO()
    fitter = kalvent.Fitter()
    fitter.fit(exponential, EXP_X, y, beta0=[1.0, 0.3], max_iterations=1, report="short",
               report_file=text)
    first = text.getvalue()
    fitter.resume(20)
    assert text.getvalue().startswith(first) and len(text.getvalue()) > len(first)
    assert capsys.readouterr().out == ""


def test_reports_go_to_the_file_given():
    y = exponential(EXP_BETA, EXP_X)
    short, long_ = io.StringIO(), io.StringIO()
    kalvent.fit(exponential, EXP_X, y, beta0=[1.0, 0.3], report="short", report_file=short)
    kalvent.fit(exponential, EXP_X, y, beta0=[1.0, 0.3], report="long", report_file=long_)
    for text in (short.getvalue(), long_.getvalue()):
        assert "INITIAL SUMMARY" in text and "FINAL SUMMARY" in text
    assert len(long_.getvalue()) > len(short.getvalue())


def test_result_fields_and_summary():
    r = kalvent.fit(exponential, EXP_X, exponential(EXP_BETA, EXP_X), beta0=[1.0, 0.3])
    for name in ("beta", "sd_beta", "covariance", "delta", "epsilon", "x_fit", "y_fit"):
        assert isinstance(getattr(r, name), np.ndarray), name
    np.testing.assert_allclose(np.diag(r.covariance), r.sd_beta**2, rtol=1e-12)
    np.testing.assert_allclose(r.x_fit, EXP_X + r.delta, rtol=1e-15)
    assert isinstance(r.ok, bool) and isinstance(r.iterations, int)
    assert str(r) == r.report() and str(r.status) in r.message
    assert "FitResult" in repr(r) and r.status.name in repr(r)
