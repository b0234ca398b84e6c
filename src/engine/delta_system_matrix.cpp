// The DELTA matrix of one observation in the trial step.
#include "engine/delta_system_matrix.hpp"

#include <cmath>

#include "linalg/view.hpp"

namespace kalvent {

// The weight block is laid down first, then s * s * lmpar is added on the diagonal alone, so
// off-diagonal entries come only from a full weight block. With diagonal weights 2 and 3, scales 1
// and 10 and lmpar 0.5, the diagonal becomes 2.5 and 53.
void delta_system_matrix(const StepSystem& sys, double lmpar, int iobs, double* emat) {
    const int n = sys.n, m = sys.m, ldwd = sys.ldwd, ld2wd = sys.ld2wd;
    const int ldscaledelta = sys.ldscaledelta;
    if (n == 0 || m == 0) return;
    const Arr3<const double> w(sys.wd, ldwd, ld2wd);
    const Mat<const double> t(sys.scaledelta, ldscaledelta);
    const Mat<double> e(emat, m);

    // Scale of DELTA(iobs, j), in the shape of the scale array.
    auto scale = [&](int j) {
        // Tested before j or iobs is used as an index, so a scalar scale needs just one stored
        // element.
        if (t(1, 1) <= 0.0) return std::abs(t(1, 1));
        return (ldscaledelta < n) ? t(1, j) : t(iobs, j);
    };

    if (w(1, 1, 1) >= 0.0) {
        // With n = 1 and ldwd = 1 the per-observation branch is taken, and iobs = 1 gives the same
        // row.
        const int row = (ldwd < n) ? 1 : iobs;
        if (ld2wd == 1) {
            for (int k = 1; k <= m; ++k)
                for (int j = 1; j <= m; ++j) e(j, k) = 0.0;
            for (int j = 1; j <= m; ++j) e(j, j) = w(row, 1, j);
        } else {
            for (int k = 1; k <= m; ++k)
                for (int j = 1; j <= m; ++j) e(j, k) = w(row, j, k);
        }
        for (int j = 1; j <= m; ++j) {
            const double s = scale(j);
            e(j, j) += s * s * lmpar;
        }
    } else {
        const double wscalar = std::abs(w(1, 1, 1));
        for (int k = 1; k <= m; ++k)
            for (int j = 1; j <= m; ++j) e(j, k) = 0.0;
        for (int j = 1; j <= m; ++j) {
            const double s = scale(j);
            e(j, j) = wscalar + s * s * lmpar;
        }
    }
}

}  // namespace kalvent
