// Finite-difference Jacobians, forward or central.
#include "engine/difference_jacobian.hpp"

#include "engine/call_fcn.hpp"
#include "engine/dhstep.hpp"
#include "engine/pack_free.hpp"
#include "engine/zero_array.hpp"
#include "engine/zero_fixed_entries.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kForward = 0;  // dhstep's difference schemes
constexpr int kCentral = 1;
constexpr int kIevalProbe = 1;  // model values at a perturbed point
}  // namespace

// Parameters are differenced first and the columns of X + DELTA second; each variable is put back
// before the next one moves, so every quotient reflects one parameter or one column alone.
void difference_jacobian(const FitProblem& p, const DifferenceSettings& d, const WorkAreas& wa,
                         double* beta, int& nfev, int& istop) {
    const int n = p.size.n, m = p.size.m, np = p.size.np, nq = p.size.nq;
    const int* const ifixb = p.fixed.ifixb;
    const int* const ifixx = p.fixed.ifixx;
    const int ldifx = p.fixed.ldifx;
    const bool central = d.scheme == DifferenceScheme::central;
    const int hscheme = central ? kCentral : kForward;
    const DeltaStepScales columnSteps{p.steps.stpd, p.steps.ldstpd, wa.scaledelta, d.ldscaledelta};
    const Vec<double> b(beta);
    const Mat<const double> X(p.data.x, p.data.ldx);
    const Mat<const double> D(wa.delta, n);
    const Mat<double> xpd(wa.xplusdelta, n);
    const Mat<const double> f0(wa.fpredsave, n);  // forward differences only
    // A view of the buffer that each probe overwrites, so its values must be used or stored before
    // the next call.
    const Mat<const double> f(wa.scratch2, n);
    const Vec<double> sdelta(wa.stepdelta);
    const Arr3<double> jb(wa.jacbeta, n, np);
    const Arr3<double> jd(wa.jacdelta, n, m);
    const ModelOutputs out{wa.scratch2, wa.scratch6, wa.scratch1};
    const auto probe = [&]() {
        call_fcn(p, {beta, wa.xplusdelta}, kIevalProbe, out, istop);
        if (istop == 0) ++nfev;
        return istop == 0;
    };

    istop = 0;
    for (int k = 1; k <= np; ++k) {
        if (!beta_free(ifixb, k)) {
            // The column of parameter k is nq runs of n values, one per response, whose starts lie
            // n * np apart.
            zero_array(n, nq, jb.ptr(1, k, 1), n * np);
            continue;
        }
        const double v = b(k);
        const double s = parameter_step(hscheme, d.neta, k, p.steps.stpb, v, wa.scalebeta[k - 1]);
        wa.scratch3[k - 1] = s;
        b(k) = v + s;
        if (!probe()) return;
        if (central) {
            // The + side values wait in the Jacobian column itself, because the - side call reuses
            // scratch2.
            for (int l = 1; l <= nq; ++l) {
                for (int i = 1; i <= n; ++i) jb(i, k, l) = f(i, l);
            }
            b(k) = v - s;
            if (!probe()) return;
            for (int l = 1; l <= nq; ++l) {
                // With + side 5, - side 3 and s = 0.5 the quotient is (5 - 3) / 1 = 2. A negative
                // s swaps the sides and the sign of the divisor together, so the derivative keeps
                // its sign.
                for (int i = 1; i <= n; ++i) jb(i, k, l) = (jb(i, k, l) - f(i, l)) / (s + s);
            }
        } else {
            for (int l = 1; l <= nq; ++l) {
                for (int i = 1; i <= n; ++i) jb(i, k, l) = (f(i, l) - f0(i, l)) / s;
            }
        }
        // Assigning the saved value restores the parameter exactly, whereas subtracting s again
        // could leave a rounding error.
        b(k) = v;
    }

    // A least-squares fit ends here, with jacdelta and xplusdelta untouched.
    if (!d.orthofit) return;
    for (int j = 1; j <= m; ++j) {
        const DeltaColumn column = delta_column(n, ifixx, ldifx, j);
        if (column == DeltaColumn::Fixed) {
            zero_array(n, nq, jd.ptr(1, j, 1), n * m);
            continue;
        }
        // Every row of the column moves at once, the fixed rows of a mixed column included.
        perturb_delta_column(hscheme, d.neta, columnSteps, n, j, wa.xplusdelta, wa.stepdelta);
        if (!probe()) return;
        if (central) {
            for (int l = 1; l <= nq; ++l) {
                for (int i = 1; i <= n; ++i) jd(i, j, l) = f(i, l);
            }
            // The column already holds its + side values, so the - side is built afresh from X and
            // DELTA, with each row using its own step.
            for (int i = 1; i <= n; ++i) xpd(i, j) = (X(i, j) + D(i, j)) - sdelta(i);
            if (!probe()) return;
        }
        for (int l = 1; l <= nq; ++l) {
            for (int i = 1; i <= n; ++i) {
                // The per-entry lookup runs only for a mixed column; in a wholly free one the
                // first test already settles it.
                const bool fixedRow =
                    column == DeltaColumn::Mixed && !delta_free(n, ifixx, ldifx, i, j);
                if (fixedRow)
                    jd(i, j, l) = 0.0;
                else if (central)
                    jd(i, j, l) = (jd(i, j, l) - f(i, l)) / (sdelta(i) + sdelta(i));
                else
                    jd(i, j, l) = (f(i, l) - f0(i, l)) / sdelta(i);
            }
        }
        // Resets fixed rows as well, since they moved with the column; otherwise the next column's
        // probe would still see the shifted values.
        for (int i = 1; i <= n; ++i) xpd(i, j) = X(i, j) + D(i, j);
    }
}

}  // namespace kalvent
