// Choice of the probing row.
#include "engine/choose_check_row.hpp"

#include "linalg/view.hpp"

namespace kalvent {

void choose_check_row(int n, int m, const double* a, int lda, int& row) {
    // A row already in range is kept even if A has zeros there; 0, for example, starts the search.
    if (row >= 1 && row <= n) return;
    const Mat<const double> A(a, lda);
    for (int i = 1; i <= n; ++i) {
        bool allNonzero = true;
        // The condition on allNonzero ends the scan at a row's first zero.
        for (int j = 1; j <= m && allNonzero; ++j) allNonzero = (A(i, j) != 0.0);
        if (allNonzero) {
            row = i;
            return;
        }
    }
    row = 1;
}

}  // namespace kalvent
