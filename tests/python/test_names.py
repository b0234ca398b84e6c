"""One name per concept: the result's fields come from the C++ field table, the options
have the names of kalvent::Options, and the older keywords still work with a warning."""

import numpy as np
import pandas as pd
import pytest

import kalvent

X = np.linspace(0.0, 2.0, 12)
Y = 0.5 + 1.5 * X + 0.01 * np.sin(7.0 * X)


def line(beta, x):
    return beta[0] + beta[1] * x


def test_the_result_carries_every_field_of_the_table():
    r = kalvent.fit(line, X, Y, beta0=[0.0, 1.0], sx=0.02, sy=0.05)
    table = kalvent.FIELDS
    names = ([f[0] for f in table["scalars"]] + [f[0] for f in table["parameters"]]
             + [f[0] for f in table["arrays"]])
    for name in names:
        assert hasattr(r, name), name
        assert name in kalvent.FitResult.__doc__, name
    # Values of the right kinds, consistent with each other.
    assert isinstance(r.degrees_of_freedom, int) and r.degrees_of_freedom == X.size - 2
    assert r.observations == X.size and r.free_parameters == 2 and r.rank == 2
    assert r.residual_sd == pytest.approx(np.sqrt(r.residual_variance), rel=1e-15)
    np.testing.assert_allclose(r.covariance, r.residual_variance * r.covariance_unscaled,
                               rtol=1e-15)
    d = np.sqrt(np.diag(r.covariance))
    np.testing.assert_allclose(r.correlation, r.covariance / np.outer(d, d), rtol=1e-14)
    assert r.doubt == "" and r.status is kalvent.Status.converged_sum_of_squares


def test_a_fixed_parameter_has_no_correlation():
    r = kalvent.fit(line, X, Y, beta0=[0.5, 1.0], fixed_beta=[True, False])
    assert r.free_parameters == 1
    assert np.isnan(r.correlation[0]).all() and np.isnan(r.correlation[:, 0]).all()
    assert r.correlation[1, 1] == 1.0


@pytest.mark.parametrize("old, new, value", [
    ("fix_beta", "fixed_beta", [True, False]),
    ("fix_x", "fixed_x", X > 1.0),
    ("wd", "weight_x", 4.0),
    ("we", "weight_y", 9.0),
    ("sstol", "sum_of_squares_tolerance", 1e-12),
    ("partol", "parameter_tolerance", 1e-12),
])
def test_deprecated_keywords_give_the_same_fit(old, new, value):
    with pytest.warns(DeprecationWarning, match=f"'{old}' is deprecated; use '{new}'"):
        before = kalvent.fit(line, X, Y, beta0=[0.0, 1.0], **{old: value})
    now = kalvent.fit(line, X, Y, beta0=[0.0, 1.0], **{new: value})
    assert before.beta.tobytes() == now.beta.tobytes()
    assert before.sd_beta.tobytes() == now.sd_beta.tobytes()


def test_keywords_that_are_not_options():
    with pytest.raises(TypeError, match="unexpected keyword argument 'tolerance'"):
        kalvent.fit(line, X, Y, beta0=[0.0, 1.0], tolerance=1e-9)
    with pytest.raises(TypeError, match="give 'weight_x'"):
        with pytest.warns(DeprecationWarning):
            kalvent.fit(line, X, Y, beta0=[0.0, 1.0], wd=1.0, weight_x=1.0)


def test_condition_is_the_inverse_condition_under_its_old_name():
    r = kalvent.fit(line, X, Y, beta0=[0.0, 1.0])
    with pytest.warns(DeprecationWarning, match="inverse_condition"):
        assert r.condition == r.inverse_condition


def test_option_errors_name_the_option_and_the_point():
    sy = np.full(X.size, 0.1)
    sy[7] = -0.1
    with pytest.raises(kalvent.OptionError) as raised:
        kalvent.fit(line, X, Y, beta0=[0.0, 1.0], sy=sy)
    e = raised.value
    assert isinstance(e, ValueError)
    assert (e.option, e.problem, e.point, e.column) == ("sy", "value", 7, None)
    assert str(e) == "sy must be positive and finite: point 7 holds -0.1"
    # curve_fit says it in its own names.
    with pytest.raises(kalvent.OptionError, match="^sigma must be positive"):
        kalvent.curve_fit(lambda x, a, b: a + b * x, X, Y, sigma=sy)


def test_fit_groups_takes_the_same_names():
    df = pd.DataFrame({"g": np.repeat([1, 2], X.size), "t": np.tile(X, 2),
                       "v": np.tile(Y, 2)})
    call = dict(by="g", x="t", y="v", model="a + b*t", start={"a": 0.0, "b": 1.0})
    now = kalvent.fit_groups(df, **call, fixed_beta=["a"], sum_of_squares_tolerance=1e-12)
    with pytest.warns(DeprecationWarning, match="'fix' is deprecated"):
        before = kalvent.fit_groups(df, **call, fix=["a"], sstol=1e-12)
    pd.testing.assert_frame_equal(before, now)
    assert (now.a == 0.0).all()
    # The group columns are the table's group fields.
    grouped = [f[0] for f in kalvent.FIELDS["scalars"] if "groups" in f[3]]
    assert [c for c in now.columns if c in grouped] == grouped
