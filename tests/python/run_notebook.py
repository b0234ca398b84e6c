"""Executes a notebook headless with the running interpreter as its kernel, so that it runs
against the package kalvent installed in that interpreter's environment (the virtual
environment of pip_install_check.cmake):

    <venv>/bin/python run_notebook.py NOTEBOOK

It fails when the notebook is stored with outputs, when a cell raises, or when the kernel
imports kalvent from anywhere but the environment. Jupyter's own directories (kernel
specifications, runtime files, IPython's profile) are made in a scratch directory, so that
nothing of the user's Jupyter set-up takes part and nothing is left behind.
"""

import json
import os
import pathlib
import re
import sys
import tempfile

KERNEL = "kalvent-check"  # the kernel this script describes: this interpreter
CELL_TIMEOUT = 120  # seconds for one cell: the fits take milliseconds, a kernel start seconds


def stored_outputs(notebook):
    """The indices of the code cells stored with outputs or execution counts."""
    return [k for k, cell in enumerate(notebook.cells) if cell.cell_type == "code" and
            (cell.get("outputs") or cell.get("execution_count") is not None)]


def write_kernel_spec(directory):
    kernel = directory / "kernels" / KERNEL
    kernel.mkdir(parents=True)
    (kernel / "kernel.json").write_text(json.dumps({
        "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
        "display_name": "Python (kalvent check)", "language": "python"}))


def main(path):
    try:
        import ipykernel  # noqa: F401  (the kernel this script starts)
        import nbformat
        from nbclient import NotebookClient
        from nbclient.exceptions import CellExecutionError
    except ImportError as error:
        sys.exit(f"executing a notebook needs nbclient and ipykernel (Debian: "
                 f"jupyter-nbconvert python3-ipykernel): {error}")

    path = pathlib.Path(path).resolve()
    notebook = nbformat.read(path, as_version=4)
    nbformat.validate(notebook)
    stored = stored_outputs(notebook)
    if stored:
        sys.exit(f"{path} is stored with outputs in its code cells {stored}: clear them "
                 "(Jupyter: Edit > Clear All Outputs) before committing it")
    # A last cell, not stored: where the kernel's kalvent comes from.
    notebook.cells.append(nbformat.v4.new_code_cell(
        "import kalvent, pathlib; print(pathlib.Path(kalvent.__file__).resolve())"))
    with tempfile.TemporaryDirectory(prefix="kalvent-notebook-") as scratch:
        scratch = pathlib.Path(scratch)
        write_kernel_spec(scratch / "data")
        os.environ.update(JUPYTER_PATH=str(scratch / "data"),
                          JUPYTER_RUNTIME_DIR=str(scratch / "runtime"),
                          JUPYTER_CONFIG_DIR=str(scratch / "config"),
                          PYDEVD_DISABLE_FILE_VALIDATION="1",
                          IPYTHONDIR=str(scratch / "ipython"))
        os.environ.pop("PYTHONPATH", None)
        client = NotebookClient(notebook, timeout=CELL_TIMEOUT, kernel_name=KERNEL,
                                resources={"metadata": {"path": str(path.parent)}})
        try:
            client.execute()
        except CellExecutionError as error:
            plain = re.sub(r"\x1b\[[0-9;]*m", "", str(error))  # without IPython's colours
            sys.exit(f"{path}: a cell raised\n{plain}")
    where = pathlib.Path(notebook.cells[-1].outputs[0]["text"].strip())
    prefix = pathlib.Path(sys.prefix).resolve()
    if prefix not in where.parents:
        sys.exit(f"{path} ran against kalvent from {where}, not from {prefix}")
    print(f"{path.name}: {sum(c.cell_type == 'code' for c in notebook.cells) - 1} code cells "
          f"ran against {where.parent}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
