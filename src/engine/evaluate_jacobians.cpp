// Jacobian evaluation of one iteration.
#include "engine/evaluate_jacobians.hpp"

#include "engine/add_arrays.hpp"
#include "engine/apply_weights.hpp"
#include "engine/call_fcn.hpp"
#include "engine/difference_jacobian.hpp"
#include "engine/pack_free.hpp"
#include "engine/zero_fixed_entries.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kIevalDerivOls = 10;   // DFDBETA only
constexpr int kIevalDerivOdr = 110;  // DFDBETA and DFDDELTA
}  // namespace

void evaluate_jacobians(const FitProblem& p, const JacobianSettings& how, const WorkAreas& wa,
                        double* beta, int& njev, int& nfev, int& istop, int& info) {
    const int n = p.size.n, m = p.size.m;
    const bool orthofit = how.differences.orthofit;
    // beta and xplusdelta are refreshed from betacur and delta first, because the derivatives
    // below are evaluated at this point.
    unpack_free(p.size.np, wa.betacur, beta, p.fixed.ifixb);
    add_arrays(n, m, p.data.x, p.data.ldx, wa.delta, n, wa.xplusdelta, n);

    istop = 0;
    if (how.userderiv) {
        supplied_derivatives(p, orthofit, {beta, wa.xplusdelta},
                             {wa.scratch2, wa.jacbeta, wa.jacdelta}, njev, istop);
        if (istop != 0) return;
        // Needed only with orthofit, since otherwise the model is asked for DFDBETA alone. It runs
        // before the weighting, which mixes the responses of an observation.
        if (orthofit) mask_fixed_delta_derivatives(p, wa.jacdelta);
    } else {
        difference_jacobian(p, how.differences, wa, beta, nfev, istop);
    }
    if (istop != 0) return;

    // Tested after either kind of derivative evaluation. On this exit istop is 0 and info carries
    // the result, while the Jacobians are left unweighted.
    if (!orthofit && delta_written(n, m, wa.delta)) {
        info = kDeltaDerivativesInOls;
        return;
    }

    weight_jacobians(p, orthofit, wa);
}

void supplied_derivatives(const FitProblem& p, bool orthofit, const ModelPoint& at,
                          const ModelOutputs& out, int& njev, int& istop) {
    call_fcn(p, at, orthofit ? kIevalDerivOdr : kIevalDerivOls, out, istop);
    // njev counts successful calls for supplied derivatives only; the difference branch is given
    // nfev instead.
    if (istop == 0) ++njev;
}

bool delta_written(int n, int m, const double* delta) {
    // Every element is looked at: a sum of squares would let tiny values underflow to zero
    // and pass.
    const Mat<const double> D(delta, n);
    // The comparison also reports a NaN element as written, because NaN != 0.0 is true.
    for (int j = 1; j <= m; ++j)
        for (int i = 1; i <= n; ++i)
            if (D(i, j) != 0.0) return true;
    return false;
}

void mask_fixed_delta_derivatives(const FitProblem& p, double* jacdelta) {
    const int n = p.size.n, m = p.size.m;
    const Arr3<double> jd(jacdelta, n, m);
    // Each response l has its own contiguous n by m slice, which is masked in place with the same
    // ifixx.
    for (int l = 1; l <= p.size.nq; ++l)
        zero_fixed_entries(n, m, p.fixed.ifixx, p.fixed.ldifx, jd.ptr(1, 1, l), n, jd.ptr(1, 1, l),
                           n);
}

void weight_jacobians(const FitProblem& p, bool orthofit, const WorkAreas& wa) {
    const int n = p.size.n, m = p.size.m, np = p.size.np, nq = p.size.nq;
    const int ldwe = p.weights.ldwe, ld2we = p.weights.ld2we;
    const double* const wefact = wa.wefact;
    const Arr3<double> jb(wa.jacbeta, n, np);
    // k2 numbers the free parameters, so their weighted columns end up packed at the front. With
    // np = 3 and parameter 2 fixed, column 1 stays and column 3 goes to column 2. Since k2 never
    // exceeds k, no column is overwritten before it has been read. Columns after the last k2 keep
    // unweighted values.
    int k2 = 0;
    for (int k = 1; k <= np; ++k) {
        if (!beta_free(p.fixed.ifixb, k)) continue;
        ++k2;
        // For one parameter the values form an n by nq matrix over observations and responses. Its
        // columns lie n * np apart, so that is the leading dimension: 30 for n = 10 and np = 3.
        apply_weights(n, nq, {wefact, ldwe, ld2we}, jb.ptr(1, k, 1), n * np, jb.ptr(1, k2, 1),
                      n * np);
    }
    if (orthofit) {
        const Arr3<double> jd(wa.jacdelta, n, m);
        // The DELTA columns are not packed: every column j is weighted in place and keeps its
        // index, fixed or not.
        for (int j = 1; j <= m; ++j) {
            apply_weights(n, nq, {wefact, ldwe, ld2we}, jd.ptr(1, j, 1), n * m, jd.ptr(1, j, 1),
                          n * m);
        }
    }
}

}  // namespace kalvent
