"""Checks the package kalvent installed in the running interpreter's environment (a virtual
environment), run from outside the source tree by pip_install_check.cmake:

    <venv>/bin/python -I installed_package_check.py SOURCE_DIR VERSION

It fails when the package is imported from anywhere but the environment, when a file of
the source package (a module, a stub, py.typed), a compiled module or the stub generated
from the field table (_fit.pyi, with every field) is missing, when the version or the
metadata are wrong, or when a fit, a fit over groups or the Dask form does
not work.
"""

import ast
import importlib.metadata
import os
import pathlib
import sys
import tempfile

import numpy as np

source_dir, version = pathlib.Path(sys.argv[1]).resolve(), sys.argv[2]
scratch = tempfile.TemporaryDirectory(prefix="kalvent-check-")
os.chdir(scratch.name)  # outside the source tree (and -I keeps it off sys.path anyway)

import kalvent  # noqa: E402  (after the arguments, so that a usage error says so first)

package = pathlib.Path(kalvent.__file__).resolve().parent
prefix = pathlib.Path(sys.prefix).resolve()
assert sys.prefix != sys.base_prefix, "not run in a virtual environment"
assert prefix in package.parents, f"kalvent imported from {package}, not from {prefix}"

# Every file of the source package, the generated version and both compiled modules.
wanted = sorted(p.name for p in (source_dir / "python" / "kalvent").iterdir()
                if p.suffix in (".py", ".pyi") or p.name == "py.typed")
missing = [name for name in wanted + ["_version.py"] if not (package / name).is_file()]
assert not missing, f"missing from the installed package: {missing}"
for module in ("_kalvent", "_groups"):
    assert list(package.glob(module + ".*.so")), f"no compiled module {module} in {package}"

# The stub the build writes from the field table: FitResult with every field of the table.
stub = package / "_fit.pyi"
assert stub.is_file(), f"no generated stub {stub}"
result_class = next(node for node in ast.parse(stub.read_text(encoding="utf-8")).body
                    if isinstance(node, ast.ClassDef) and node.name == "FitResult")
declared = {node.target.id for node in result_class.body if isinstance(node, ast.AnnAssign)}
fields = [f[0] for key in ("scalars", "parameters", "arrays") for f in kalvent.FIELDS[key]]
assert fields and not set(fields) - declared, f"{stub} lacks {sorted(set(fields) - declared)}"

# One version everywhere: the project's, the package's, the installed metadata's.
assert kalvent.__version__ == version, (kalvent.__version__, version)
meta = importlib.metadata.metadata("kalvent")
assert meta["Version"] == version, meta["Version"]
assert meta["Name"] == "kalvent" and meta["Summary"] and meta["License"], dict(meta)
assert meta["Requires-Python"], dict(meta)
assert any(r.startswith("numpy") for r in meta.get_all("Requires-Dist")), dict(meta)
assert {"pandas", "dask", "plot"} <= set(meta.get_all("Provides-Extra")), dict(meta)
assert "fit_groups" in kalvent.__all__ and "fit_groups" in kalvent.__doc__

# A fit with a known answer: points exactly on y = 2x + 1.
x = np.arange(1.0, 8.0)
r = kalvent.fit(lambda b, x: b[0] * x + b[1], x, 2.0 * x + 1.0, beta0=[1.0, 0.0])
assert r.ok and np.allclose(r.beta, [2.0, 1.0], rtol=0, atol=1e-9), r

# The same line per group, through the formula models of kalvent._groups.
import pandas as pd  # noqa: E402

frame = pd.DataFrame({"g": np.repeat(["a", "b"], 7), "t": np.tile(x, 2),
                      "v": np.concatenate([2.0 * x + 1.0, -0.5 * x + 3.0])})
groups = kalvent.fit_groups(frame, by="g", x="t", y="v", model="p*t + q",
                            start={"p": 1.0, "q": 0.0})
assert groups["ok"].all(), groups
assert np.allclose(groups[["p", "q"]].to_numpy(), [[2.0, 1.0], [-0.5, 3.0]], atol=1e-9), groups

import kalvent.dask  # noqa: E402,F401  (the Dask form imports with Debian's Dask)

print(f"kalvent {kalvent.__version__} from {package}: fit, fit_groups, kalvent.dask ok")
os.chdir(source_dir)
scratch.cleanup()
