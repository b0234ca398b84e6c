// Factorization of the EPSILON weights and check of the DELTA weights.
#include "engine/factor_weights.hpp"

#include <cmath>

#include "engine/dfctr.hpp"
#include "engine/info_codes.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
using info_code::kWeightError, info_code::kEpsilonNotSemidef, info_code::kTooFewWeighted;
constexpr int kDeltaDigit = info_code::kDeltaWeightDigit;

// Copies the upper triangle of the k by k block (i, ·, ·) of w into the scratch matrix.
void copy_upper(const Arr3<const double>& w, int i, int k, const Mat<double>& block) {
    for (int col = 1; col <= k; ++col) {
        for (int row = 1; row <= col; ++row) block(row, col) = w(i, row, col);
    }
}

// True when some element of the k by k block (i, ·, ·) of w, either triangle, is not a
// number: the factorization reads only the upper triangle, but a weight that is not a number
// is refused wherever it stands.
bool block_has_nan(const Arr3<const double>& w, int i, int k) {
    for (int col = 1; col <= k; ++col) {
        for (int row = 1; row <= k; ++row) {
            if (std::isnan(w(i, row, col))) return true;
        }
    }
    return false;
}

// True when block i of the factored weights has a nonzero diagonal element.
bool has_nonzero_diagonal(const Arr3<double>& r, int i, int k) {
    for (int d = 1; d <= k; ++d) {
        if (r(i, d, d) != 0.0) return true;
    }
    return false;
}

// Factors the EPSILON weights into wefact and counts the observations with a nonzero
// weight; returns false when a block is not semidefinite or a diagonal weight negative.
// A weight that is not a number is refused like a negative one, never taken as zero.
bool factor_epsilon_weights(int n, int nq, const Arr3<const double>& we, int ldwe, int ld2we,
                            const Arr3<double>& wefact, int& nnonzw) {
    if (we(1, 1, 1) < 0.0) {
        wefact(1, 1, 1) = -std::sqrt(std::abs(we(1, 1, 1)));
        nnonzw = n;
        return true;
    }
    nnonzw = 0;
    const bool shared = ldwe == 1;
    const bool diagonal = ld2we == 1;
    const int rows = shared ? 1 : n;
    for (int i = 1; i <= rows; ++i) {
        bool weighted = false;
        if (diagonal) {
            for (int k = 1; k <= nq; ++k) {
                if (we(i, 1, k) > 0.0) {
                    wefact(i, 1, k) = std::sqrt(we(i, 1, k));
                    weighted = true;
                } else if (we(i, 1, k) != 0.0) {  // negative, or not a number
                    // A shared row counts as soon as one weight is positive; an observation
                    // of its own only once its row is complete.
                    if (shared && weighted) nnonzw = n;
                    return false;
                }
            }
        } else {
            if (block_has_nan(we, i, nq)) return false;
            // The block is factored in its own place in wefact: element (row, col) of block
            // i stands LDWE apart along a column and LDWE·LD2WE apart along a row.
            for (int col = 1; col <= nq; ++col) {
                for (int row = 1; row <= col; ++row) wefact(i, row, col) = we(i, row, col);
            }
            int info = 0;
            dfctr_strided(true, wefact.ptr(i, 1, 1), ldwe, ldwe * ld2we, nq, info);
            if (info != 0) return false;
            weighted = has_nonzero_diagonal(wefact, i, nq);
        }
        if (weighted) nnonzw += shared ? n : 1;
    }
    return true;
}

// True when every DELTA weight block is positive definite (diagonal weights: positive). A
// first element that is not a number does not select the scalar shape and fails below.
bool delta_weights_definite(int n, int m, const Arr3<const double>& wd, int ldwd, int ld2wd,
                            const Mat<double>& mm) {
    if (wd(1, 1, 1) < 0.0) return true;  // scalar shape: nothing to check
    const int rows = ldwd == 1 ? 1 : n;
    for (int i = 1; i <= rows; ++i) {
        if (ld2wd == 1) {
            for (int j = 1; j <= m; ++j) {
                if (!(wd(i, 1, j) > 0.0)) return false;
            }
        } else {
            if (block_has_nan(wd, i, m)) return false;
            copy_upper(wd, i, m, mm);
            int info = 0;
            dfctr(false, mm.ptr(), mm.ld(), m, info);
            if (info != 0) return false;
        }
    }
    return true;
}
}  // namespace

void factor_weights(const FitProblem& p, int npunfix, bool orthofit, double* mm, double* wefact,
                    int& nnonzw, int& info) {
    const int n = p.size.n, m = p.size.m, nq = p.size.nq;
    const WeightViews& w = p.weights;
    const int ldwe = w.ldwe, ld2we = w.ld2we, ldwd = w.ldwd, ld2wd = w.ld2wd;
    const double* const we = w.we;
    const double* const wd = w.wd;
    const Arr3<const double> WE(we, ldwe, ld2we);
    const Arr3<double> WEFACT(wefact, ldwe, ld2we);
    if (!factor_epsilon_weights(n, nq, WE, ldwe, ld2we, WEFACT, nnonzw)) {
        info = kEpsilonNotSemidef;
    } else if (nnonzw < npunfix) {
        info = kTooFewWeighted;
    }

    if (orthofit) {
        const Arr3<const double> WD(wd, ldwd, ld2wd);
        if (!delta_weights_definite(n, m, WD, ldwd, ld2wd, Mat<double>(mm, m))) {
            info = info == 0 ? kWeightError + kDeltaDigit : info + kDeltaDigit;
        }
    }
}

}  // namespace kalvent
