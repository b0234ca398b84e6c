// Model value at the check row with one variable moved.
#include "engine/derivative_probes.hpp"

#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kIevalProbe = 3;  // model values only, for the reliable digits or the check
}  // namespace

void probe_parameter(const ProbedVariable& v, double s, int& nfev, int& istop, double& result) {
    const Vec<double> b(v.beta);
    const double saved = b(v.index);
    b(v.index) = saved + s;
    call_fcn(v.problem, {v.beta, v.xplusdelta}, kIevalProbe, v.scratch, istop);
    if (istop != 0) return;
    ++nfev;
    b(v.index) = saved;
    result = Mat<const double>(v.scratch.f, v.problem.size.n)(v.chkrow, v.l);
}

void probe_x_plus_delta(const ProbedVariable& v, double s, int& nfev, int& istop, double& result) {
    const int n = v.problem.size.n;
    const Mat<double> xpd(v.xplusdelta, n);
    const double saved = xpd(v.chkrow, v.index);
    xpd(v.chkrow, v.index) = saved + s;
    call_fcn(v.problem, {v.beta, v.xplusdelta}, kIevalProbe, v.scratch, istop);
    if (istop != 0) return;
    ++nfev;
    xpd(v.chkrow, v.index) = saved;
    result = Mat<const double>(v.scratch.f, n)(v.chkrow, v.l);
}

}  // namespace kalvent
