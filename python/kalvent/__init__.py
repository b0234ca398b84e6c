"""Kalvent: orthogonal distance regression, fits with errors in x and in y.

    import numpy as np, kalvent

    def f(beta, x):                 # vectorized: x is (N,) for one variable, (M, N) for M
        return beta[0] * np.exp(beta[1] * x)

    r = kalvent.fit(f, x, y, beta0=[1.0, 0.3], sx=sx, sy=sy)
    print(r.beta, r.sd_beta, r.status, r.message)
    print(r)                        # the fit report (Jupyter: the same as HTML tables)
    fig = r.plot()                  # data, curve, band, residuals (matplotlib)
    r = kalvent.fit(f, x, y, beta0=[1.0, 0.3], sx=sx, sy=sy, rxy=0.6)  # correlated errors
    r.chi_square, r.p_value         # is the model consistent with the uncertainties?
    r.eval_uncertainty(x_new)       # the 95 % confidence band of the curve at x_new
    r.inverse_predict(y0, sy=sy0)   # the x of a new reading and its uncertainty

    r = kalvent.fit("a*exp(b*t)", x, y, start={"a": 1.0, "b": 0.3}, sx=sx, sy=sy)
    print(r.params["b"].value, r.params["b"].sd)   # the parameters by name

    popt, pcov = kalvent.curve_fit(lambda x, a, b: a * np.exp(b * x), x, y, p0=[1, 0.3],
                                   sigma=sy, sigma_x=sx, absolute_sigma=True)

kalvent.fit         explicit, implicit and least-squares fits of a vectorized model, of
                    f(x, a, b, ...) or of a formula (named parameters)
kalvent.curve_fit   the conventions of SciPy's curve_fit, plus sigma_x for errors in x
kalvent.Fitter      a problem that keeps its state: fit, then resume(more_iterations)
kalvent.FitResult   the result: every field of the C++ kalvent::Result, plus x_fit, y_fit
kalvent.Status      how a fit ended
kalvent.OptionError an option that cannot serve the fit (a ValueError)
kalvent.FIELDS      the fields of a result: name, type, meaning, where they are shown
kalvent.fit_groups  one formula fitted to every group of a pandas DataFrame, on C++ threads;
                    res.kalvent.fit(key) and res.kalvent.plot(key) give one group
kalvent.__version__ the package's version
"""

from ._fit import FitResult, Fitter, Status, fit
from ._curve_fit import OptimizeWarning, curve_fit
from ._options import OptionError
from .groups import fit_groups
from ._version import __version__

FIELDS = _fit._FIELDS  # every field of a result, described once (kalvent::Result)

__all__ = ["fit", "curve_fit", "fit_groups", "Fitter", "FitResult", "Status", "OptionError",
           "OptimizeWarning", "FIELDS", "__version__"]
