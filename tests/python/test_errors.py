"""What kalvent.fit refuses and what it raises: the model's own exceptions, shapes that do
not fit, NaN data."""

import traceback

import numpy as np
import pytest

import kalvent

X = np.linspace(0.0, 1.0, 10)
Y = 1.0 + 2.0 * X


def line(beta, x):
    return beta[0] + beta[1] * x


class ModelFailure(Exception):
    pass


def test_model_exception_is_raised_with_its_type_and_traceback():
    calls = []

    def failing_model(beta, x):
        calls.append(1)
        if len(calls) == 4:  # in the middle of the fit, not at the start
            raise ModelFailure("no value here")
        return line(beta, x)

    with pytest.raises(ModelFailure, match="no value here") as caught:
        kalvent.fit(failing_model, X, Y, beta0=[0.0, 1.0])
    assert len(calls) == 4
    frames = [frame.name for frame in traceback.extract_tb(caught.value.__traceback__)]
    assert frames[-1] == "failing_model"


def test_exception_in_a_jacobian_and_in_a_resumed_fit():
    def bad_jacobian(beta, x):
        raise KeyError("jac")

    with pytest.raises(KeyError):
        kalvent.fit(line, X, Y, beta0=[0.0, 1.0], jac_beta=bad_jacobian,
                    jac_x=lambda b, x: np.full_like(x, b[1]))

    state = {"fail": False}

    def model(beta, x):
        if state["fail"]:
            raise ModelFailure("resumed")
        return line(beta, x)

    fitter = kalvent.Fitter()
    fitter.fit(model, X, Y + 0.01 * np.sin(9 * X), beta0=[0.0, 1.0], max_iterations=1)
    state["fail"] = True
    with pytest.raises(ModelFailure, match="resumed"):
        fitter.resume(10)


@pytest.mark.parametrize("arguments, text", [
    ({"y": np.ones(9)}, r"y has 9 observations \(shape \(9,\)\) but x has 10"),
    ({"x": np.ones((2, 3, 10))}, r"x must have the shape \(N,\) or \(K, N\)"),
    ({"beta0": [[0.0, 1.0]]}, r"beta0 must be a non-empty 1-d array; got shape \(1, 2\)"),
    ({"sy": np.ones(9)}, r"sy must be a number or have the shape \(10,\); got \(9,\)"),
    ({"sx": np.ones((2, 10))}, r"sx must be a number or have the shape \(10,\); got \(2, 10\)"),
    ({"weight_x": np.ones((3, 3))}, r"weight_x must be a number or have one of the shapes"),
    ({"sy": 0.0}, "sy must be positive and finite, not 0"),
    ({"sx": np.r_[np.ones(4), -1.0, np.ones(5)]}, "sx must be positive and finite: point 4 holds -1"),
    ({"fixed_beta": [True]}, r"fixed_beta: has 1 entries, expected 2"),
    ({"fixed_x": np.ones(7, bool)}, r"fixed_x must be a boolean or have the shape \(10,\)"),
    ({"delta0": np.zeros(3)}, "delta0 has 3 observations"),
    ({"sx": 1.0, "weight_x": 1.0}, "sx and weight_x both state these uncertainties"),
    ({"method": "ols", "sx": 1.0}, r"sx has no meaning with least squares \(x is taken as exact\)"),
    ({"method": "ols", "weight_x": 2.0}, "weight_x has no meaning with least squares"),
    ({"method": "fast"}, "method must be one of"),
    ({"derivatives": "supplied"}, "needs jac_beta"),
    ({"jac_beta": lambda b, x: np.stack([np.ones_like(x), x])}, "needs jac_x as well"),
    ({"report": "medium"}, "report must be None, 'short' or 'long'"),
])
def test_arguments_that_do_not_fit(arguments, text):
    call = {"x": X, "y": Y, "beta0": [0.0, 1.0], **arguments}
    with pytest.raises(ValueError, match=text):
        kalvent.fit(line, call.pop("x"), call.pop("y"), **call)


@pytest.mark.parametrize("name, row, value, text", [
    ("x", 3, np.nan, "x has NaN in row 3"),
    ("y", 7, np.inf, "y has an infinite value in row 7"),
    ("sy", 0, np.nan, "sy must be positive and finite: point 0 holds nan"),
])
def test_nan_data_name_the_first_bad_row(name, row, value, text):
    data = {"x": X.copy(), "y": Y.copy(), "sy": np.ones_like(X)}
    data[name][row] = value
    data[name][row + 2] = np.nan  # a later bad row is not the one named
    with pytest.raises(ValueError, match=text):
        kalvent.fit(line, data["x"], data["y"], beta0=[0.0, 1.0], sy=data["sy"])


def test_nan_in_one_column_of_two_variables():
    x = np.stack([X, X**2])
    x[1, 5] = np.nan
    with pytest.raises(ValueError, match="x has NaN in row 5"):
        kalvent.fit(lambda b, x: b[0] * x[0] + b[1] * x[1], x, Y, beta0=[1.0, 1.0])


@pytest.mark.parametrize("returned, text", [
    (lambda beta, x: np.ones(9), r"f\(beta, x\) returned an array of shape \(9,\); "
                                 r"expected \(10,\)"),
    (lambda beta, x: "text", r"f\(beta, x\) returned str, not an array of numbers"),
])
def test_model_values_of_the_wrong_shape(returned, text):
    with pytest.raises((ValueError, TypeError), match=text):
        kalvent.fit(returned, X, Y, beta0=[0.0, 1.0])


def test_model_values_that_are_not_finite_reject_the_step():
    # NaN away from the start: the engine takes shorter steps and still converges.
    def guarded(beta, x):
        return line(beta, x) if beta[1] < 2.5 else np.full_like(x, np.nan)

    r = kalvent.fit(guarded, X, Y + 0.01 * np.cos(7 * X), beta0=[0.0, 1.0])
    assert r.ok, r.message
    np.testing.assert_allclose(r.beta, [1.0, 2.0], atol=0.05)


def test_engine_refusal_comes_back_as_invalid_input():
    # More parameters than observations: refused by the engine, explained in the message.
    r = kalvent.fit(lambda b, x: b[0] + b[1] * x + b[2] * x**2, X[:2], Y[:2],
                    beta0=[0.0, 1.0, 0.0])
    assert r.status is kalvent.Status.invalid_input and not r.ok
    assert r.message.startswith(str(kalvent.Status.invalid_input))


def test_every_public_name_has_a_docstring():
    for name in kalvent.__all__:
        assert getattr(kalvent, name).__doc__, name
    for method in (kalvent.Fitter.fit, kalvent.Fitter.resume):
        assert method.__doc__
    assert "sx, sy" in kalvent.fit.__doc__ and "sigma_x" in kalvent.curve_fit.__doc__
