"""kalvent.curve_fit: least squares against the normal equations, covariances in closed
form, errors in x, and the arguments it refuses."""

import numpy as np
import pytest

import kalvent


def quadratic(x, a, b, c):
    return a + b * x + c * x**2


X = np.linspace(-2.0, 3.0, 25)
SIGMA = np.linspace(0.05, 0.3, 25)
Y = quadratic(X, 1.0, -0.5, 0.25) + SIGMA * np.sin(3.0 * X)  # not on the curve
DESIGN = np.column_stack([np.ones_like(X), X, X**2])


def normal_equations(y, sigma):
    """Weighted linear least squares: the estimates, inv(A'WA) and the chi-square."""
    a = DESIGN / sigma[:, None]
    information = a.T @ a
    popt = np.linalg.solve(information, a.T @ (y / sigma))
    chi2 = np.sum(((y - DESIGN @ popt) / sigma) ** 2)
    return popt, np.linalg.inv(information), chi2


@pytest.mark.parametrize("absolute_sigma", [False, True])
def test_least_squares_against_normal_equations(absolute_sigma):
    popt_ref, inverse, chi2 = normal_equations(Y, SIGMA)
    pcov_ref = inverse if absolute_sigma else inverse * chi2 / (X.size - 3)

    popt, pcov = kalvent.curve_fit(quadratic, X, Y, p0=[0.0, 0.0, 0.0], sigma=SIGMA,
                                   absolute_sigma=absolute_sigma)

    np.testing.assert_allclose(popt, popt_ref, rtol=1e-8)
    np.testing.assert_allclose(pcov, pcov_ref, rtol=1e-6)


def test_absolute_covariance_of_an_exact_fit():
    # Zero residuals: the absolute covariance still is inv(A'WA), the relative one zero.
    y = quadratic(X, 1.0, -0.5, 0.25)
    _, inverse, _ = normal_equations(y, SIGMA)
    popt, pcov = kalvent.curve_fit(quadratic, X, y, sigma=SIGMA, absolute_sigma=True)
    np.testing.assert_allclose(popt, [1.0, -0.5, 0.25], rtol=1e-9)
    np.testing.assert_allclose(pcov, inverse, rtol=1e-6)


def test_unit_weights_and_p0_from_the_signature():
    popt_ref, inverse, chi2 = normal_equations(Y, np.ones_like(X))
    popt, pcov = kalvent.curve_fit(quadratic, X, Y)  # p0: three ones
    np.testing.assert_allclose(popt, popt_ref, rtol=1e-8)
    np.testing.assert_allclose(pcov, inverse * chi2 / (X.size - 3), rtol=1e-6)


def test_supplied_jacobian():
    popt_ref, _, _ = normal_equations(Y, SIGMA)
    popt, _ = kalvent.curve_fit(quadratic, X, Y, sigma=SIGMA,
                                jac=lambda x, a, b, c: np.column_stack(
                                    [np.ones_like(x), x, x**2]))
    np.testing.assert_allclose(popt, popt_ref, rtol=1e-10)


def test_errors_in_x_reach_the_weighted_line_minimum():
    # The straight line with per-point uncertainties of x and y whose minimum is built in
    # test_fit, through curve_fit's conventions.
    from test_fit import weighted_line_problem
    x, y, sx, sy, beta, _, _ = weighted_line_problem()
    popt, pcov = kalvent.curve_fit(lambda x, b0, b1: b0 + b1 * x, x, y, p0=[0.0, 1.0],
                                   sigma=sy, sigma_x=sx, sum_of_squares_tolerance=1e-15,
                                   parameter_tolerance=1e-15)
    np.testing.assert_allclose(popt, beta, rtol=1e-6)
    assert pcov.shape == (2, 2) and np.all(np.linalg.eigvalsh(pcov) > 0)


def test_full_output():
    popt, _, info, message, ier = kalvent.curve_fit(quadratic, X, Y, sigma=SIGMA,
                                                    full_output=True)
    assert ier in (1, 2, 3) and message == info["result"].message
    np.testing.assert_allclose(info["fvec"], (quadratic(X, *popt) - Y) / SIGMA, atol=1e-12)


@pytest.mark.parametrize("arguments, error, text", [
    ({"bounds": (0.0, 10.0), "p0": [1.0, -1.0, 1.0]}, ValueError,
     r"p0 is outside the bounds of beta\[1\]: -1 is below its lower bound 0"),
    ({"bounds": (0.0, 1.0, 2.0)}, ValueError, r"bounds must be a pair"),
    ({"method": "newton"}, ValueError, "method must be None, 'lm', 'trf' or 'dogbox'"),
    ({"sigma": np.eye(25)}, ValueError, "2-d covariance"),
    ({"nan_policy": "omit"}, ValueError, "nan_policy"),
    ({"jac": "4-point"}, ValueError, "jac must be"),
    ({"maxfev": 0}, ValueError, "maxfev must be a positive integer, not 0"),
    ({"gtol": 1e-8}, TypeError, "the keyword 'gtol' is not supported"),
    ({"max_nfev": 100}, TypeError, "'max_nfev' is not supported: give maxfev"),
    ({"tolerance": 1e-8}, TypeError, r"curve_fit\(\) got an unexpected keyword argument 'tolerance'"),
    ({"sx": 0.1}, TypeError, r"curve_fit\(\) got an unexpected keyword argument 'sx'"),
    ({"ftol": 1e-8, "sum_of_squares_tolerance": 1e-8}, TypeError, "give the same option"),
])
def test_refused_arguments(arguments, error, text):
    with pytest.raises(error, match=text):
        kalvent.curve_fit(quadratic, X, Y, **arguments)


def test_maxfev_counts_the_calls_of_f():
    calls = []

    def counted(x, a, b):
        calls.append(1)
        return a * np.exp(b * x)

    y = 2.0 * np.exp(0.5 * X)
    with pytest.raises(RuntimeError, match="f was called maxfev = 5 times"):
        kalvent.curve_fit(counted, X, y, p0=[1.0, 0.1], maxfev=5)
    assert len(calls) == 5  # f is called maxfev times; the fit ends before a sixth
    popt, _ = kalvent.curve_fit(counted, X, y, p0=[1.0, 0.1])
    calls.clear()
    limited, _ = kalvent.curve_fit(counted, X, y, p0=[1.0, 0.1], maxfev=1000)
    np.testing.assert_array_equal(limited, popt)
    assert len(calls) < 1000


def test_ftol_and_xtol_are_the_tolerances():
    def growth(x, a, b):
        return a * np.exp(b * x)

    y = 2.0 * np.exp(0.5 * X) + 0.01 * np.sin(5.0 * X)

    def result(**tolerances):
        return kalvent.curve_fit(growth, X, y, p0=[1.0, 0.1], full_output=True,
                                 **tolerances)[2]["result"]

    loose = result(ftol=1e-3, xtol=1e-3)
    same = result(sum_of_squares_tolerance=1e-3, parameter_tolerance=1e-3)
    assert loose.iterations == same.iterations < result().iterations
    np.testing.assert_array_equal(loose.beta, same.beta)


def test_parameter_count_needs_p0_for_varargs():
    with pytest.raises(ValueError, match="number of fit parameters"):
        kalvent.curve_fit(lambda x, *p: p[0] * x, X, Y)


def test_no_convergence_raises_runtime_error():
    with pytest.raises(RuntimeError, match="Optimal parameters not found"):
        kalvent.curve_fit(lambda x, a, b: a * np.exp(b * x), X, Y, p0=[1.0, 0.1],
                          max_iterations=1)


@pytest.mark.parametrize("arguments, text", [
    ({"ydata": Y[:-1]}, r"ydata has 24 observations \(shape \(24,\)\) but xdata has 25"),
    ({"sigma": SIGMA[:-1]}, r"sigma must be a number or have the shape \(25,\)"),
    ({"sigma_x": -1.0}, "sigma_x must be positive"),
    ({"ydata": np.where(X > 1.0, np.nan, Y)}, "ydata has NaN in row 15"),
    ({"p0": [1.0, np.inf, 0.0]}, "p0 is not finite at index 1"),
])
def test_errors_name_curve_fits_own_arguments(arguments, text):
    call = {"xdata": X, "ydata": Y, **arguments}
    with pytest.raises(ValueError, match=text):
        kalvent.curve_fit(quadratic, call.pop("xdata"), call.pop("ydata"), **call)
