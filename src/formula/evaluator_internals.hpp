// How a FormulaEvaluator computes, for the tests that compare its two ways of evaluating:
// not part of the interface.
#pragma once

#include "kalvent/formula.hpp"

namespace kalvent {

struct FormulaEvaluatorInternals {
    // From now on the evaluator calls muParser's Eval() once per observation for every
    // formula (until it is copied: a copy decides again).
    static void evaluate_point_by_point(FormulaEvaluator& evaluator);
    // From now on every evaluation by column programs raises largest[i] to the largest
    // magnitude of the values (intermediate or final, not derivatives) the programs compute
    // at point i of the call; nullptr stops it. `largest` must hold as many points as each
    // call has. A copy of the evaluator does not record.
    static void record_largest_magnitudes(FormulaEvaluator& evaluator, double* largest);
    // How many of the evaluator's formulas run as column programs.
    static int formulas_by_columns(const FormulaEvaluator& evaluator);
};

}  // namespace kalvent
