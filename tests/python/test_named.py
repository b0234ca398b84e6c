"""Named parameters in kalvent.fit: formulas fitted in C++, Python functions f(x, a, b, ...),
starting values as a dict, the result's parameters by name, and what the named forms
refuse."""

import io

import numpy as np
import pytest

import kalvent
from kalvent.groups import formula_function

T = np.linspace(0.0, 4.0, 15)
A, B = 2.0, 0.45
Y = A * np.exp(B * T) + 0.03 * np.cos(7.0 * T)  # a fixed wobble: a nonzero minimum
START = {"a": 1.0, "b": 0.3}


def exponential(beta, x):
    return beta[0] * np.exp(beta[1] * x)


def circle_points(a=1.5, b=-0.5, r=2.0, n=12):
    angle = np.linspace(0.0, 2.0 * np.pi, n, endpoint=False) + 0.3
    return np.stack([a + r * np.cos(angle), b + r * np.sin(angle)])


def test_a_formula_is_the_same_fit_as_its_python_function_bit_for_bit():
    # formula_function evaluates the formula as the formula fit does, and the formula's exact
    # derivatives are written here with the same operations in the same order (exp(b*t) from
    # the formula itself: 1*exp(b*t) is exp(b*t) bit for bit): the engine then sees the same
    # values, and the two fits agree in every bit.
    f = formula_function("a*exp(b*t)", "t", ["a", "b"])

    def e(beta, t):
        return f(np.array([1.0, beta[1]]), t)

    by_formula = kalvent.fit("a*exp(b*t)", T, Y, start=START, sx=0.01, sy=0.05)
    by_python = kalvent.fit(f, T, Y, beta0=[1.0, 0.3], sx=0.01, sy=0.05,
                            jac_beta=lambda beta, t: np.stack([e(beta, t), beta[0] * (e(beta, t) * t)]),
                            jac_x=lambda beta, t: beta[0] * (e(beta, t) * beta[1]))
    assert by_formula.ok, by_formula.message
    for name in ("beta", "sd_beta", "delta", "epsilon", "covariance"):
        np.testing.assert_array_equal(getattr(by_formula, name), getattr(by_python, name))
    assert by_formula.iterations == by_python.iterations


def test_principal_axis_line_from_a_formula():
    # Unit weights on x and y: the fitted line is the principal axis of the points.
    rng = np.random.default_rng(3)
    x = np.linspace(-2.0, 3.0, 30) + rng.normal(0.0, 0.2, 30)
    y = 0.5 + 1.3 * x + rng.normal(0.0, 0.3, 30)
    sxx, syy = np.var(x), np.var(y)
    sxy = np.mean((x - x.mean()) * (y - y.mean()))
    slope = (syy - sxx + np.hypot(syy - sxx, 2.0 * sxy)) / (2.0 * sxy)
    r = kalvent.fit("p + q*u", x, y, start={"q": 1.0, "p": 0.0},
                    sum_of_squares_tolerance=1e-14, parameter_tolerance=1e-14)
    assert r.ok, r.message
    assert list(r.params) == ["q", "p"]  # the order of start
    np.testing.assert_allclose([r.params["q"].value, r.params["p"].value],
                               [slope, y.mean() - slope * x.mean()], rtol=1e-7)


def test_python_function_with_named_parameters():
    classic = kalvent.fit(exponential, T, Y, beta0=[1.0, 0.3], sx=0.01, sy=0.05)

    def growth(t, a, b):
        return a * np.exp(b * t)

    # start as a dict in any order is put in the signature's order; as a sequence it is.
    for start in ({"b": 0.3, "a": 1.0}, [1.0, 0.3]):
        r = kalvent.fit(growth, T, Y, start=start, sx=0.01, sy=0.05)
        np.testing.assert_array_equal(r.beta, classic.beta)
        assert list(r.params) == ["a", "b"]
    # A one-parameter function is named by its dict.
    r = kalvent.fit(lambda t, k: 2.0 * np.exp(k * t), T, Y, start={"k": 0.3})
    assert r.ok and list(r.params) == ["k"]


def test_named_jacobians_are_called_as_f_is():
    def growth(t, a, b):
        return a * np.exp(b * t)

    def jac_beta(t, a, b):
        return np.stack([np.exp(b * t), a * t * np.exp(b * t)])

    def jac_x(t, a, b):
        return a * b * np.exp(b * t)

    r = kalvent.fit(growth, T, Y, start=START, jac_beta=jac_beta, jac_x=jac_x,
                    derivatives="supplied_checked")
    assert r.ok and not r.questionable_derivatives, r.message


def test_implicit_circle_formula_names_its_variables():
    x = circle_points()
    r = kalvent.fit("(u-a)^2 + (v-b)^2 - r^2", x, start={"a": 0.0, "b": 0.0, "r": 1.0})
    assert r.ok, r.message
    np.testing.assert_allclose([p.value for p in r.params.values()], [1.5, -0.5, 2.0],
                               rtol=1e-8)
    # The same with the names given, in x's order.
    named = kalvent.fit("(u-a)^2 + (v-b)^2 - r^2", x, start={"a": 0.0, "b": 0.0, "r": 1.0},
                        x_names=["u", "v"])
    np.testing.assert_array_equal(named.beta, r.beta)


def test_two_responses_and_fixed_parameters_by_name():
    y = np.stack([A * np.exp(B * T), 3.0 - A * T])
    r = kalvent.fit(["a*exp(b*t)", "c - a*t"], T, y, start={"a": 1.0, "b": 0.3, "c": 3.0},
                    fixed_beta=["c"])
    assert r.ok, r.message
    np.testing.assert_allclose(r.beta, [A, B, 3.0], rtol=1e-8)
    assert r.params["c"].fixed and r.params["c"].value == 3.0
    assert not r.params["a"].fixed
    assert r.y_fit.shape == y.shape


def test_the_parameter_records():
    r = kalvent.fit("a*exp(b*t)", T, Y, start=START, fixed_beta=["b"])
    assert [(p.name, p.fixed, p.at_bound) for p in r.params.values()] == \
        [("a", False, "none"), ("b", True, "none")]
    assert [p.value for p in r.params.values()] == list(r.beta)
    assert [p.sd for p in r.params.values()][0] == r.sd_beta[0]
    assert "\n  a = " in r.summary and "\n  b = " in r.summary and "beta[" not in r.summary
    assert "beta[" not in str(r)
    # An unnamed fit names its parameters beta[0], beta[1], ...
    unnamed = kalvent.fit(exponential, T, Y, beta0=[1.0, 0.3])
    assert list(unnamed.params) == ["beta[0]", "beta[1]"]
    assert unnamed.params["beta[1]"].value == unnamed.beta[1]
    assert "beta[0] = " in unnamed.summary and "\n  beta[0] " in str(unnamed)


def test_a_formula_fit_resumes():
    whole = kalvent.fit("a*exp(b*t)", T, Y, start=START)
    fitter = kalvent.Fitter()
    first = fitter.fit("a*exp(b*t)", T, Y, start=START, max_iterations=2, report="short",
                       report_file=io.StringIO())
    assert first.status is kalvent.Status.iteration_limit
    resumed = fitter.resume(50)
    assert resumed.ok, resumed.message
    assert list(resumed.params) == ["a", "b"]
    np.testing.assert_allclose(resumed.beta, whole.beta, rtol=1e-7)
    # The Fitter then takes a Python model again, and resumes that one.
    fitter.fit(exponential, T, Y, beta0=[1.0, 0.3], max_iterations=1)
    assert list(fitter.resume(50).params) == ["beta[0]", "beta[1]"]


def test_the_models_values_may_have_a_size_one_axis():
    column = kalvent.fit(lambda b, x: exponential(b, x)[:, None], T, Y, beta0=[1.0, 0.3])
    flat = kalvent.fit(exponential, T, Y, beta0=[1.0, 0.3])
    np.testing.assert_array_equal(column.beta, flat.beta)
    x = circle_points()

    def circle(b, x):
        return ((x[0] - b[0])**2 + (x[1] - b[1])**2 - b[2]**2)[:, None]

    r = kalvent.fit(circle, x, beta0=[0.0, 0.0, 1.0])
    assert r.ok and r.epsilon.shape == (x.shape[1],)


@pytest.mark.parametrize("f, arguments, error, text", [
    ("b*x2 + a*x1", {"x": np.stack([T, T**2])}, ValueError,
     r"f uses the variables x2, x1 \(in that order\).*x_names"),
    ("a*exp(b*t)", {"start": {"a": 1.0}}, ValueError,
     r"f uses b, t besides the parameters \(a\), but x has 1 variable"),
    ("a*exp(b*t)", {"x_names": ["t", "s"]}, ValueError,
     r"x_names has 2 names but x has 1 variables"),
    ("a*exp(b*t", {}, ValueError, r"f: formula \"a\*exp\(b\*t\": Missing parenthesis"),
    ("a*exp(b*t))", {}, ValueError,
     r"f: formula \"a\*exp\(b\*t\)\)\": Unexpected parenthesis \"\)\" at position 10"),
    ("a*exp(b*t)", {"x_names": "s"}, ValueError,
     r"f: formula \"a\*exp\(b\*t\)\": unknown name \"t\" at position 8.*x_names"),
    ("a*exp(b*t)", {"x_names": ["a"]}, ValueError, r"x_names: the name \"a\" is given twice"),
    ("a*exp(b*t)", {"start": [1.0, 0.3]}, TypeError, "a formula needs start as a dict"),
    ("a*exp(b*t)", {"start": None}, TypeError, "start, the starting values"),
    ("a*exp(b*t)", {"start": {"a": 1.0, "b": np.nan}}, ValueError,
     r"start\['b'\] must be a finite number"),
    ("a*exp(b*t)", {"jac_beta": lambda b, x: x}, TypeError, "jac_beta and jac_x serve"),
    ("a*exp(b*t)", {"y": np.stack([Y, Y])}, ValueError,
     r"y has 2 responses \(rows\) but f has 1 formulas"),
    (exponential, {"start": {"a": 1.0, "b": 0.3}}, ValueError,
     r"start as a dict names the parameters of f\(x, a, b, ...\), but f takes \(beta, x\)"),
    (lambda t, a, b: a * t + b, {"start": {"a": 1.0, "c": 0.0}}, ValueError,
     r"start has no value for 'b' and names 'c', not a parameter \(the parameters: a, b\)"),
    (lambda t, a, b: a * t + b, {"start": [1.0, 0.0, 3.0]}, ValueError,
     r"start has 3 values but f\(t, a, b\) has 2 parameters after t"),
    (exponential, {"start": [1.0, 0.3], "beta0": [1.0, 0.3]}, TypeError,
     "start and beta0 both give the starting values"),
    (exponential, {"x_names": ["t"], "beta0": [1.0, 0.3]}, TypeError,
     "x_names names the variables of a formula"),
    (exponential, {"fixed_beta": ["a"], "beta0": [1.0, 0.3]}, ValueError,
     "fixed_beta: parameter names need named parameters"),
    ("a*exp(b*t)", {"fixed_beta": ["c"]}, ValueError, r"fixed_beta: 'c' is not a parameter"),
    (42, {}, TypeError, "f must be a callable f\\(beta, x\\) or f\\(x, a, b, ...\\), or a formula"),
])
def test_what_the_named_forms_refuse(f, arguments, error, text):
    call = {"x": T, "y": Y, "start": START, **arguments}
    if "beta0" in arguments and "start" not in arguments:
        call.pop("start")
    with pytest.raises(error, match=text):
        kalvent.fit(f, call.pop("x"), call.pop("y"), **call)


class ModelFailure(Exception):
    pass


def test_an_exception_in_a_named_function_keeps_its_type():
    def growth(t, a, b):
        raise ModelFailure("no growth")

    with pytest.raises(ModelFailure, match="no growth"):
        kalvent.fit(growth, T, Y, start=START)


def root(t, a, b):
    with np.errstate(invalid="ignore"):
        return a * np.sqrt(t - 1.0) + b


@pytest.mark.parametrize("model, start, where", [
    (lambda beta, x: root(x, *beta), [1.0, 0.0], "observation 0 (x = 0), parameters beta = [1, 0]"),
    (root, {"a": 1.0, "b": 0.0}, "observation 0 (t = 0), parameters a = 1, b = 0"),
    ("a*sqrt(t - 1) + b", {"a": 1.0, "b": 0.0}, "observation 0 (t = 0), parameters a = 1, b = 0"),
])
def test_a_model_that_is_not_finite_at_the_start_says_where(model, start, where):
    r = kalvent.fit(model, T, Y, start=start)
    assert r.status is kalvent.Status.model_stopped and not r.ok
    assert "returned nan, a value that is not finite, at the starting values: " + where \
        in r.message, r.message
    for engine_word in ("FCN", "ISTOP"):
        assert engine_word not in r.message + r.summary + str(r)
    # A fit that did not run shows no fit measures, in its summary nor in its report.
    for measure in ("sum of squares", "degrees of freedom", "residual variance", "chi-square"):
        assert measure not in r.summary + str(r)


def test_a_model_that_is_not_finite_while_differentiated_says_so():
    # NaN just beyond a = 1.5: the trial steps there are rejected, the difference
    # quotients at the last point below it stop the fit.
    def guarded(beta, x):
        values = exponential(beta, x)
        if beta[0] > 1.5:
            values[3] = np.nan
        return values

    r = kalvent.fit(guarded, T, A * np.exp(B * T), beta0=[1.0, 0.3])
    assert r.status is kalvent.Status.model_stopped
    assert "returned nan, a value that is not finite, while its derivatives were computed: " \
        "observation 3" in r.message, r.message
