"""Types of the compiled module kalvent._groups (python/src/groups_module.cpp). Use
kalvent.fit_groups instead."""

from typing import Any, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.float64]
_Offsets = npt.NDArray[np.int64]
_In = npt.ArrayLike  # converted to a C-ordered float64 (offsets, codes: int64) array

# The text of every status, indexed by the C++ enumeration kalvent::Status.
STATUS_TEXTS: List[str]

# None when the formulas compile; else (problem, formula, position, name, message).
def check_formulas(formulas: List[str], x_names: List[str],
                   parameters: List[str]) -> Optional[Tuple[str, int, int, str, str]]: ...
def fit_groups(formulas: List[str], x_names: List[str], parameters: List[str], x: _In,
               y: Optional[_In], offsets: _In, beta0: _In,
               sx: Optional[_In], sy: Optional[_In],
               sx_points: Optional[_In], sy_points: Optional[_In], method: str,
               fixed: List[bool], max_iterations: Optional[int], sstol: Optional[float],
               partol: Optional[float], threads: int) -> Dict[str, Any]: ...
# (order, offsets): rows order[offsets[g]:offsets[g+1]] are group g; order is None when
# the rows already stand so.
def group_order(codes: _In, groups: int) -> Tuple[Optional[_Offsets], _Offsets]: ...

class FormulaFunction:
    """The formulas as a vectorized function f(beta, x) -> (NQ, N)."""

    def __init__(self, formulas: List[str], x_names: List[str],
                 parameters: List[str]) -> None: ...
    def __call__(self, beta: _In, x: _In) -> _Array: ...
