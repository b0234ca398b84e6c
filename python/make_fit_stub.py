"""Writes the stub kalvent/_fit.pyi from its template and the built compiled module, so that
editors and type checkers know every attribute of kalvent.FitResult: the fields of the C++
field table (include/kalvent/result_fields.hpp), as the module describes them in
kalvent._kalvent.FIELDS, and the members of kalvent.Status (kalvent._kalvent.STATUSES).

    python3 make_fit_stub.py MODULE TEMPLATE OUTPUT

MODULE is the built kalvent._kalvent (a .so file), loaded alone, without the package. The
template's lines @RESULT_FIELDS@ and @STATUSES@ become one annotated attribute per field (with
its meaning as its docstring) and one member per status.
"""

import importlib.machinery
import importlib.util
import sys
from pathlib import Path

INDENT = "    "
# The Python types of the table's kinds of fields.
SCALAR_TYPES = {"float": "float", "int": "int", "bool": "bool", "str": "str"}
STATUS_FIELD = "status"  # held as the enumeration Status
# The shapes of the table's arrays as FitResult holds them.
ARRAY_SHAPES = {"parameters_square": "(NP, NP)", "observations_x": "x's shape",
                "observations_y": "y's shape", "observations": "(N,)"}


def load_module(path):
    loader = importlib.machinery.ExtensionFileLoader("kalvent._kalvent", str(path))
    found = importlib.util.spec_from_file_location("kalvent._kalvent", str(path), loader=loader)
    module = importlib.util.module_from_spec(found)
    loader.exec_module(module)
    return module


def field_lines(fields):
    """One annotated attribute per field of the table, its meaning as the attribute's
    docstring (editors show it)."""
    lines = []

    def add(name, kind, meaning):
        lines.append(f"{INDENT}{name}: {kind}")
        quoted = meaning.replace("\\", "\\\\").replace('"', '\\"')
        lines.append(f'{INDENT}"""{quoted}"""')

    for name, kind, meaning, _ in fields["scalars"]:
        add(name, "Status" if name == STATUS_FIELD else SCALAR_TYPES[kind], meaning)
    for name, _, meaning, _ in fields["parameters"]:
        add(name, "_Array", meaning + "; (NP,)")
    for name, shape, meaning in fields["arrays"]:
        add(name, "_Array", f"{meaning}; {ARRAY_SHAPES.get(shape, shape)}")
    return lines


def status_lines(statuses):
    return [f"{INDENT}{name} = {text!r}" for name, text in statuses]


def main(module_path, template_path, output_path):
    module = load_module(module_path)
    text = Path(template_path).read_text(encoding="utf-8")
    for mark, lines in (("@RESULT_FIELDS@", field_lines(module.FIELDS)),
                        ("@STATUSES@", status_lines(module.STATUSES))):
        if text.count(mark) != 1:
            sys.exit(f"{template_path}: expected {mark} once")
        text = text.replace(mark, "\n".join(lines))
    output = Path(output_path)
    if not output.exists() or output.read_text(encoding="utf-8") != text:
        output.write_text(text, encoding="utf-8")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
