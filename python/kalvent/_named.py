"""Models with named parameters for kalvent.fit, and the parameters of a result by name.

A model is one of three forms, told apart by what `f` is and by its signature:

    "a*exp(b*t)"          a formula (or a list of them, one per response) in the names of
                          the parameters (the keys of `start`) and of x's variables;
                          compiled once and evaluated in C++ (no Python code per call)
    def f(t, a, b)        a Python function whose parameters after the first are the
                          model's parameters (SciPy's curve_fit form): f(x, *beta)
    def f(beta, x)        the vectorized form with the parameters as one array

A callable is taken in the named form f(x, a, b, ...) when `start` is a dict (its keys must
then be the names of f's parameters after the first) or when f has three or more positional
parameters without a default; otherwise it is f(beta, x). A one-parameter model in the
named form, f(t, a), therefore needs start as a dict: start={"a": 1.0}.
"""

import dataclasses
import inspect
import numbers
from collections.abc import Mapping

import numpy as np

__all__ = ["Parameter", "Parameters", "ModelForm", "model_form", "result_parameters",
           "named_summary"]


@dataclasses.dataclass(frozen=True)
class Parameter:
    """One parameter of a fit's result.

    name      its name (the formula's or f's; "beta[k]" for f(beta, x))
    value     the estimate
    sd        its standard deviation (as FitResult.sd_beta; NaN when not computed)
    fixed     held at its starting value (fixed_beta)
    at_bound  'lower' or 'upper': the fit ended with it held on that bound; 'none'
    start     its starting value (NaN when not known)
    """

    name: str
    value: float
    sd: float
    fixed: bool = False
    at_bound: str = "none"
    start: float = float("nan")


class Parameters(Mapping):
    """The parameters of a result in their order: name -> Parameter."""

    def __init__(self, records):
        self._records = {p.name: p for p in records}

    def __getitem__(self, name):
        return self._records[name]

    def __iter__(self):
        return iter(self._records)

    def __len__(self):
        return len(self._records)

    def __repr__(self):
        return "Parameters(" + ", ".join(
            f"{name}={p.value:.10g} +- {p.sd:.4g}" + (" fixed" if p.fixed else "")
            for name, p in self._records.items()) + ")"


_BOUND_SIDES = {-1: "lower", 0: "none", 1: "upper"}


def result_parameters(beta, sd_beta, names=None, fixed=None, start=None, at_bound=None):
    """The Parameters of a result: names None gives beta[0], beta[1], ...; start: the
    starting values (None: not known); at_bound: FitResult.at_bound (-1, 0, 1 each)."""
    names = names if names is not None else [f"beta[{k}]" for k in range(len(beta))]
    fixed = fixed if fixed is not None else [False] * len(beta)
    start = start if start is not None else [float("nan")] * len(beta)
    at_bound = at_bound if at_bound is not None else [0] * len(beta)
    return Parameters(Parameter(name, float(v), float(s), bool(h), _BOUND_SIDES[int(side)],
                                float(b))
                      for name, v, s, h, b, side in zip(names, beta, sd_beta, fixed, start,
                                                        at_bound))


def named_summary(summary, names):
    """The summary's lines "  beta[k] = ..." under the parameters' names."""
    if names is None:
        return summary
    width = max(len(n) for n in names)
    lines = summary.split("\n")
    for k, name in enumerate(names):
        prefix = f"  beta[{k}] = "
        for i, line in enumerate(lines):
            if line.startswith(prefix):
                lines[i] = f"  {name:<{width}} = " + line[len(prefix):]
                break
    return "\n".join(lines)


@dataclasses.dataclass
class ModelForm:
    """A model as the fit calls it.

    formulas          the formulas (a formula model), or None (a Python model)
    x_names           the formulas' names of x's variables (for a Python model: the name
                      of f's first parameter when x has one variable, else None)
    f, jac_beta, jac_x
                      a Python model in the form f(beta, x) (None for a formula)
    parameter_names   the parameters' names, or None (f(beta, x) with beta0 a sequence)
    beta0             the starting values in the model's order
    """

    formulas: list = None
    x_names: list = None
    f: object = None
    jac_beta: object = None
    jac_x: object = None
    parameter_names: list = None
    beta0: object = None

    @property
    def is_formula(self):
        return self.formulas is not None


def _formulas(f):
    """The formulas of f (a string or a non-empty list of strings), or None."""
    if isinstance(f, str):
        return [f]
    if isinstance(f, (list, tuple)) and f and all(isinstance(s, str) for s in f):
        return list(f)
    return None


def _required_positional(f):
    """The names of f's positional parameters without a default, or None when f has no
    signature or takes *args."""
    try:
        parameters = inspect.signature(f).parameters.values()
    except (TypeError, ValueError):
        return None
    names = []
    for p in parameters:
        if p.kind is inspect.Parameter.VAR_POSITIONAL:
            return None
        if p.kind in (inspect.Parameter.POSITIONAL_ONLY,
                      inspect.Parameter.POSITIONAL_OR_KEYWORD) and p.default is p.empty:
            names.append(p.name)
    return names


def _start_values(start, name, names=None):
    """The starting values as a float array: from a sequence, or from a dict in the order
    of `names` (its keys must be exactly those names)."""
    if isinstance(start, Mapping):
        keys = list(start)
        if not all(isinstance(k, str) for k in keys):
            raise TypeError(f"{name}'s keys must be the parameters' names (strings); got "
                            f"{', '.join(repr(k) for k in keys if not isinstance(k, str))}")
        if names is not None and sorted(keys) != sorted(names):
            missing = [n for n in names if n not in keys]
            extra = [k for k in keys if k not in names]
            words = []
            if missing:
                words.append("has no value for " + ", ".join(map(repr, missing)))
            if extra:
                words.append("names " + ", ".join(map(repr, extra)) + ", not a parameter")
            raise ValueError(f"{name} {' and '.join(words)} (the parameters: "
                             f"{', '.join(names)})")
        values = []
        for k in (names if names is not None else keys):
            v = start[k]
            if not isinstance(v, numbers.Real) or isinstance(v, bool) or not np.isfinite(v):
                raise ValueError(f"{name}[{k!r}] must be a finite number, not {v!r}")
            values.append(float(v))
        return np.array(values, dtype=np.float64), keys
    return start, None


def _check_formulas(formulas, x_names, parameters):
    """ValueError naming the formula's fault and its position, when the formulas do not
    compile with these names; None when they do, else the unknown name when that is the
    fault."""
    from . import _groups
    problem = _groups.check_formulas(formulas, x_names, parameters)
    if problem is None:
        return None
    kind, _, _, name, message = problem
    return kind, name, message


def _formula_error(message, kind=None, name=None, x_given=False):
    if kind == "unknown_name":
        where = "a name in x_names" if x_given else "one of x's variables"
        return ValueError(f"f: {message}; a parameter needs a starting value "
                          f"(start={{{name!r}: ...}}), a variable must be {where}")
    return ValueError(f"f: {message}")


def _names_of_x(formulas, parameters, x_names, m):
    """The names of x's variables (rows) in the formulas.

    Given: x_names, one per variable. Otherwise the names the formulas use besides the
    parameters, which must be as many as x has variables; with several, x's rows are taken
    in their alphabetical order, which must also be the order of their first appearance in
    the formulas (else the order is ambiguous and x_names is needed)."""
    if x_names is not None:
        names = [x_names] if isinstance(x_names, str) else list(x_names)
        if not all(isinstance(n, str) for n in names):
            raise TypeError(f"x_names must be a string or a list of strings, not {x_names!r}")
        if len(names) != m:
            raise ValueError(f"x_names has {len(names)} names but x has {m} variables "
                             f"(rows): one name per row of x")
        problem = _check_formulas(formulas, names, parameters)
        if problem is not None:
            kind, name, message = problem
            if kind in ("bad_name", "duplicate_name"):  # a fault of the names, not of f
                raise ValueError(f"x_names: {message}")
            raise _formula_error(message, kind, name, x_given=True)
        return names
    found = []
    while True:  # each round names one more variable, in the order of first appearance
        problem = _check_formulas(formulas, found, parameters)
        if problem is None:
            break
        kind, name, message = problem
        if kind != "unknown_name" or name in found:
            raise _formula_error(message)
        found.append(name)
    variables = "variable" if m == 1 else "variables"
    if len(found) != m:
        named = ", ".join(found) if found else "no name"
        raise ValueError(f"f uses {named} besides the parameters ({', '.join(parameters)}), "
                         f"but x has {m} {variables} (rows): give each parameter a starting "
                         f"value in start, and x_names=[...] for the variables, one per row "
                         f"of x")
    if found != sorted(found):
        raise ValueError(f"f uses the variables {', '.join(found)} (in that order) but "
                         f"which row of x is which is ambiguous: give "
                         f"x_names=[...] in the order of x's rows")
    return found


def _formula_form(formulas, start, x_names, m, jac_beta, jac_x, start_name):
    if jac_beta is not None or jac_x is not None:
        raise TypeError("jac_beta and jac_x serve a model written in Python: a formula is "
                        "differentiated by the fit")
    if start is None:
        raise TypeError(f"{start_name}, the starting values of the parameters, is required: "
                        f"for a formula a dict, e.g. start={{'a': 1.0, 'b': 0.3}}")
    if not isinstance(start, Mapping):
        raise TypeError(f"a formula needs {start_name} as a dict of the parameters' starting "
                        f"values, e.g. start={{'a': 1.0, 'b': 0.3}}; got "
                        f"{type(start).__name__}")
    if not start:
        raise ValueError(f"{start_name} names no parameter")
    beta0, parameters = _start_values(start, start_name)
    for p in parameters:
        problem = _check_formulas(["0"], [], [p])
        if problem is not None:
            raise ValueError(f"{start_name}: {problem[2]}")
    names = _names_of_x(formulas, parameters, x_names, m)
    return ModelForm(formulas=formulas, x_names=names, parameter_names=parameters,
                     beta0=beta0)


def _positional_form(f, names, beta0, jac_beta, jac_x):
    """f(x, a, b, ...) and its Jacobians, called the same way, as f(beta, x)."""
    def model(beta, x):
        return f(x, *beta)

    def wrapped(jacobian):
        if jacobian is None:
            return None
        return lambda beta, x: jacobian(x, *beta)

    return ModelForm(f=model, jac_beta=wrapped(jac_beta), jac_x=wrapped(jac_x),
                     x_names=names[:1], parameter_names=names[1:], beta0=beta0)


def model_form(f, start, x_names, m, jac_beta=None, jac_x=None, start_name="start"):
    """The ModelForm of kalvent.fit's f with the starting values `start` (a dict or a
    sequence, not yet checked), for x with m variables."""
    formulas = _formulas(f)
    if formulas is not None:
        return _formula_form(formulas, start, x_names, m, jac_beta, jac_x, start_name)
    if isinstance(f, (str, list, tuple)):
        raise TypeError("f must be a formula, a list of formulas (strings) or a callable")
    if not callable(f):
        raise TypeError(f"f must be a callable f(beta, x) or f(x, a, b, ...), or a formula; "
                        f"got {type(f).__name__}")
    if x_names is not None:
        raise TypeError("x_names names the variables of a formula; a Python model takes x "
                        "as its argument")
    names = _required_positional(f)
    if isinstance(start, Mapping):
        if names is None or len(names) < 2:
            raise ValueError(f"{start_name} as a dict names the parameters of f(x, a, b, ...): "
                             f"f's signature names none (give {start_name} as a sequence "
                             f"for f(beta, x))")
        if len(names) == 2 and names[1] not in start:
            raise ValueError(f"{start_name} as a dict names the parameters of f(x, a, b, ...), "
                             f"but f takes ({', '.join(names)}): for f(beta, x) give "
                             f"{start_name} as a sequence; else name f's parameters after "
                             f"the first as the keys of {start_name}")
        beta0, _ = _start_values(start, start_name, names[1:])
        return _positional_form(f, names, beta0, jac_beta, jac_x)
    if names is not None and len(names) >= 3:
        if start is not None and np.ndim(start) == 1 and len(start) != len(names) - 1:
            raise ValueError(f"{start_name} has {len(start)} values but "
                             f"f({', '.join(names)}) has {len(names) - 1} parameters after "
                             f"{names[0]}")
        return _positional_form(f, names, start, jac_beta, jac_x)
    return ModelForm(f=f, jac_beta=jac_beta, jac_x=jac_x, beta0=start)
