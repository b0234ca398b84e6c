"""The stub kalvent/_fit.pyi the build writes from its template and the field table: every
field of a result and nothing else, every status, and the signatures of the functions and
methods as they are."""

import ast
import inspect
import pathlib

import pytest

import kalvent

STUB = pathlib.Path(kalvent.__file__).parent / "_fit.pyi"
# Attributes of FitResult besides the field table's.
EXTRA_ATTRIBUTES = {"summary": "str", "params": "Parameters"}
SCALAR_TYPES = {"float": "float", "int": "int", "bool": "bool", "str": "str"}


@pytest.fixture(scope="module")
def stub():
    assert STUB.is_file(), f"the build wrote no stub {STUB}"
    tree = ast.parse(STUB.read_text(encoding="utf-8"), filename=str(STUB))
    return {node.name: node for node in tree.body
            if isinstance(node, (ast.ClassDef, ast.FunctionDef))}


def annotations(cls):
    return {n.target.id: ast.unparse(n.annotation) for n in cls.body
            if isinstance(n, ast.AnnAssign)}


def test_the_result_class_lists_every_field_of_the_table(stub):
    fields = kalvent.FIELDS
    wanted = dict(EXTRA_ATTRIBUTES)
    for name, kind, _, _ in fields["scalars"]:
        wanted[name] = "Status" if name == "status" else SCALAR_TYPES[kind]
    for name, *_ in fields["parameters"] + fields["arrays"]:
        wanted[name] = "_Array"
    assert annotations(stub["FitResult"]) == wanted


def test_the_statuses(stub):
    members = [n.targets[0].id for n in stub["Status"].body if isinstance(n, ast.Assign)]
    assert members == [s.name for s in kalvent.Status]


def stub_parameters(function):
    """(name, kind, has a default) of a stub's function, as inspect names the kinds."""
    a = function.args
    out = []
    positional = a.posonlyargs + a.args
    defaults = [None] * (len(positional) - len(a.defaults)) + a.defaults
    for arg, default in zip(positional, defaults):
        out.append((arg.arg, "POSITIONAL_OR_KEYWORD", default is not None))
    if a.vararg:
        out.append((a.vararg.arg, "VAR_POSITIONAL", False))
    for arg, default in zip(a.kwonlyargs, a.kw_defaults):
        out.append((arg.arg, "KEYWORD_ONLY", default is not None))
    if a.kwarg:
        out.append((a.kwarg.arg, "VAR_KEYWORD", False))
    return out


def runtime_parameters(function):
    return [(p.name, p.kind.name, p.default is not p.empty)
            for p in inspect.signature(function).parameters.values()]


def method(cls, name):
    return next(n for n in cls.body if isinstance(n, ast.FunctionDef) and n.name == name)


@pytest.mark.parametrize("path", ["fit", "Fitter.fit", "Fitter.resume", "FitResult.eval",
                                  "FitResult.eval_uncertainty", "FitResult.inverse_predict",
                                  "FitResult.report", "FitResult.plot", "FitResult.__init__"])
def test_the_signatures_are_those_of_the_package(stub, path):
    names = path.split(".")
    node = stub[names[0]] if len(names) == 1 else method(stub[names[0]], names[1])
    runtime = getattr(kalvent, names[0])
    if len(names) == 2:
        runtime = getattr(runtime, names[1])
    assert stub_parameters(node) == runtime_parameters(runtime)
