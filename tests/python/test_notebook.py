"""The tutorial notebook as it is stored: without outputs, and linked from the README. (It is
executed headless against the installed package by the test python.notebook:
tests/python/run_notebook.py.)"""

import json
import pathlib

ROOT = pathlib.Path(__file__).resolve().parents[2]
NOTEBOOK = pathlib.Path("examples/notebooks/tutorial.ipynb")


def test_the_notebook_is_stored_without_outputs():
    notebook = json.loads((ROOT / NOTEBOOK).read_text(encoding="utf-8"))
    code = [cell for cell in notebook["cells"] if cell["cell_type"] == "code"]
    assert code
    stored = [k for k, cell in enumerate(code)
              if cell["outputs"] or cell["execution_count"] is not None]
    assert not stored, f"{NOTEBOOK}: code cells {stored} are stored with outputs; clear them"


def test_the_readme_links_the_notebook():
    assert f"]({NOTEBOOK.as_posix()})" in (ROOT / "README.md").read_text(encoding="utf-8")
