// Guarded call of the model routine.
#include "engine/call_fcn.hpp"

namespace kalvent {

// Forwards one evaluation to the model and folds failure into ISTOP. After an exception the arrays
// in out may be partly written, so callers must test ISTOP before using them.
void call_fcn(const FitProblem& p, const ModelPoint& at, int ieval, const ModelOutputs& out,
              int& istop) {
    istop = 0;
    if (p.fcn == nullptr || !*p.fcn) {
        istop = -1;
        return;
    }
    const ProblemSizes& s = p.size;
    try {
        (*p.fcn)(s.n, s.m, s.np, s.nq, s.n, s.m, s.np, at.beta, at.xplusdelta, p.fixed.ifixb,
                 p.fixed.ifixx, p.fixed.ldifx, ieval, out.f, out.dfdbeta, out.dfddelta, istop);
    } catch (...) {
        istop = -1;
    }
}

}  // namespace kalvent
