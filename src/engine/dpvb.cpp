// Model value at the check row with one variable moved.
#include "engine/dpvb.hpp"

#include "engine/call_fcn.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kIevalProbe = 3;  // model values only, for the reliable digits or the check
}  // namespace

// Each call evaluates the model at all n observations to obtain one number, so the cost is a full
// model call per probe.
void dpvb(const Fcn& fcn, int n, int m, int np, int nq, double* beta, const double* xplusdelta,
          const int* ifixb, const int* ifixx, int ldifx, int chkrow, int k, int l, double s,
          int& istop, int& nfev, double& result, double* scratch1, double* scratch2,
          double* scratch6) {
    const Vec<double> b(beta);
    // The old value is kept and written back rather than recovered by subtracting s, since (b + s)
    // - s can differ from b in the last bits.
    const double saved = b(k);
    b(k) = saved + s;
    const FitProblem problem{.fcn = &fcn,
                             .size = {n, m, np, nq},
                             .data = {},
                             .weights = {},
                             .fixed = {ifixb, ifixx, ldifx},
                             .steps = {}};
    // The outputs go in the order model values, DFDBETA, DFDDELTA, which is why scratch6 stands
    // before scratch1.
    call_fcn(problem, {beta, xplusdelta}, kIevalProbe, {scratch2, scratch6, scratch1}, istop);
    if (istop != 0) return;
    ++nfev;
    b(k) = saved;
    // The values are stored by columns with leading dimension n: for n = 10, chkrow = 3 and l = 2
    // this reads the element at offset 2 + 10 = 12.
    result = Mat<const double>(scratch2, n)(chkrow, l);
}

void dpvd(const Fcn& fcn, int n, int m, int np, int nq, const double* beta, double* xplusdelta,
          const int* ifixb, const int* ifixx, int ldifx, int chkrow, int j, int l, double s,
          int& istop, int& nfev, double& result, double* scratch1, double* scratch2,
          double* scratch6) {
    const Mat<double> xpd(xplusdelta, n);
    const double saved = xpd(chkrow, j);
    // Only the check row is moved; the other observations keep their X + DELTA during the call.
    xpd(chkrow, j) = saved + s;
    const FitProblem problem{.fcn = &fcn,
                             .size = {n, m, np, nq},
                             .data = {},
                             .weights = {},
                             .fixed = {ifixb, ifixx, ldifx},
                             .steps = {}};
    call_fcn(problem, {beta, xplusdelta}, kIevalProbe, {scratch2, scratch6, scratch1}, istop);
    if (istop != 0) return;
    ++nfev;
    xpd(chkrow, j) = saved;
    result = Mat<const double>(scratch2, n)(chkrow, l);
}

}  // namespace kalvent
