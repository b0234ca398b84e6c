// Guarded call of the model routine.
#include "engine/call_fcn.hpp"

namespace kalvent {

void call_fcn(const Fcn& fcn, int n, int m, int np, int nq, const double* beta,
              const double* xplusdelta, const int* ifixb, const int* ifixx, int ldifx, int ieval,
              double* f, double* dfdbeta, double* dfddelta, int& istop) {
    istop = 0;
    if (!fcn) {
        istop = -1;
        return;
    }
    try {
        fcn(n, m, np, nq, n, m, np, beta, xplusdelta, ifixb, ifixx, ldifx, ieval, f, dfdbeta,
            dfddelta, istop);
    } catch (...) {
        istop = -1;
    }
}

}  // namespace kalvent
