// Masking of the entries of fixed explanatory variables.
#include "engine/zero_fixed_entries.hpp"

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {

// Applies the fixed-or-free flags of the explanatory variables, for masking a matrix and for
// classifying a column or a single entry. A negative first flag means nothing is fixed, and it is
// tested before the other flags are read.
void zero_fixed_entries(int n, int m, const int* fixflags, int ldfixflags, const double* srcmat,
                        int ldsrcmat, double* outmat, int ldoutmat) {
    if (n == 0 || m == 0) return;
    const Mat<const int> fix(fixflags, ldfixflags);
    const Mat<const double> src(srcmat, ldsrcmat);
    const Mat<double> out(outmat, ldoutmat);
    if (fix(1, 1) < 0) {
        if (outmat != srcmat) {
            for (int j = 1; j <= m; ++j) blas::copy(n, src.col(j), 1, out.col(j), 1);
        }
        return;
    }
    for (int j = 1; j <= m; ++j) {
        for (int i = 1; i <= n; ++i) {
            // Each result depends only on its own source entry, so masking in place works when
            // both leading dimensions agree.
            out(i, j) = delta_free(n, fixflags, ldfixflags, i, j) ? src(i, j) : 0.0;
        }
    }
}

DeltaColumn delta_column(int n, const int* ifixx, int ldifx, int j) {
    if (ifixx[0] < 0) return DeltaColumn::Free;
    const Mat<const int> fix(ifixx, ldifx);
    // One flag row serves every observation, so the column cannot be Mixed.
    if (ldifx < n) return fix(1, j) != 0 ? DeltaColumn::Free : DeltaColumn::Fixed;
    int nfree = 0;
    for (int i = 1; i <= n; ++i) {
        if (fix(i, j) != 0) ++nfree;
    }
    // Tested before the Free case, so n = 0 gives Fixed. Flags 1, 0, 2 with n = 3 count two free:
    // Mixed.
    if (nfree == 0) return DeltaColumn::Fixed;
    return nfree == n ? DeltaColumn::Free : DeltaColumn::Mixed;
}

bool fixed_deltas_coupled(int m, const double* wd, int ld2wd, const int* ifixx) {
    // With m = 1 a weight block has no off-diagonal element to couple entries.
    return m > 1 && wd[0] >= 0.0 && ld2wd >= m && ifixx[0] >= 0;
}

bool delta_free(int n, const int* ifixx, int ldifx, int i, int j) {
    if (ifixx[0] < 0) return true;
    const Mat<const int> fix(ifixx, ldifx);
    // With ldifx = 1 and n = 4, entry (3, 2) takes its flag from fix(1, 2).
    return (ldifx >= n ? fix(i, j) : fix(1, j)) != 0;
}

}  // namespace kalvent
