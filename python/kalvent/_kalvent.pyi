"""Types of the compiled core kalvent._kalvent (python/src/kalvent_module.cpp). Use
kalvent.fit, kalvent.curve_fit and kalvent.Fitter instead."""

from typing import Any, Callable, Dict, List, Optional, Tuple

import numpy as np
import numpy.typing as npt

_Array = npt.NDArray[np.float64]
_In = npt.ArrayLike  # converted to a C-ordered float64 array

# (name, text) of every status, in the order of the C++ enumeration kalvent::Status.
STATUSES: List[Tuple[str, str]]

class Fitter:
    """One problem: the engine's work arrays, a copy of the data and the model."""

    def __init__(self) -> None: ...
    def fit(self, f: Callable[[_Array, _Array], Any],
            jac_beta: Optional[Callable[[_Array, _Array], Any]],
            jac_x: Optional[Callable[[_Array, _Array], Any]], x: _In,
            y: Optional[_In], beta0: _In, nq: int,
            options: Dict[str, Any]) -> Dict[str, Any]: ...
    def resume(self, more_iterations: int) -> Dict[str, Any]: ...
