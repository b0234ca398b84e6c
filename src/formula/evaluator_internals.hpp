// How a FormulaEvaluator computes, for the tests that compare its two ways of evaluating:
// not part of the interface.
#pragma once

#include "kalvent/formula.hpp"

namespace kalvent {

struct FormulaEvaluatorInternals {
    // From now on the evaluator calls muParser's Eval() once per observation for every
    // formula (until it is copied: a copy decides again).
    static void evaluate_point_by_point(FormulaEvaluator& evaluator);
    // How many of the evaluator's formulas run as column programs.
    static int formulas_by_columns(const FormulaEvaluator& evaluator);
};

}  // namespace kalvent
