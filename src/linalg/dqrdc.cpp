// Householder QR factorization with optional column pivoting.
#include "linalg/dqrdc.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "linalg/blas.hpp"
#include "linalg/view.hpp"

namespace kalvent {
namespace {

// Weight of the accuracy test of a downdated column norm. After a reflection the norm of
// the rest of a free column is downdated as hhaux·√s; when 1 + kDowndateWeight·s·
// (hhaux/normref)² rounds to 1, too little of the norm at its last full computation is
// left for the downdate to be trusted, and the norm is computed afresh.
constexpr double kDowndateWeight = 0.05;

// Which columns' aux holds the norm of exactly the rows a reflection at their position will
// use, computed from their current values (a bit per column position, for the first 64).
// Such a norm is that reflection's norm: the same function of the same values, so it is
// taken instead of computed again.
class FreshNorms {
  public:
    void set(int j) {
        if (j <= kTracked) bits_ |= bit(j);
    }
    void clear(int j) {
        if (j <= kTracked) bits_ &= ~bit(j);
    }
    void clear_all() { bits_ = 0; }
    bool has(int j) const { return j <= kTracked && (bits_ & bit(j)) != 0; }
    void swap(int i, int j) {
        const bool hi = has(i), hj = has(j);
        hj ? set(i) : clear(i);
        hi ? set(j) : clear(j);
    }

  private:
    static constexpr int kTracked = 64;
    static std::uint64_t bit(int j) { return std::uint64_t{1} << (j - 1); }
    std::uint64_t bits_ = 0;
};

}  // namespace

void dqrdc(double* qrmat, int ldqr, int nrows, int ncols, double* hhaux, int* colperm,
           double* normref, int pivjob) {
    const Mat<double> qr(qrmat, ldqr);
    const Vec<double> aux(hhaux);
    const Vec<double> nref(normref);
    const Vec<int> perm(colperm);
    const int n = nrows;
    const int p = ncols;

    // Free columns are those in positions pl..pu; none without pivoting.
    int pl = 1;
    int pu = 0;
    if (pivjob != 0) {
        // Initial columns to the front, in their given order; final columns marked by a
        // negative index.
        for (int j = 1; j <= p; ++j) {
            const bool is_initial = perm(j) > 0;
            const bool is_final = perm(j) < 0;
            perm(j) = is_final ? -j : j;
            if (is_initial) {
                if (j != pl) blas::swap(n, qr.col(pl), 1, qr.col(j), 1);
                perm(j) = perm(pl);
                perm(pl) = j;
                ++pl;
            }
        }
        // Final columns to the back. Only they are moved and counted, so the columns
        // neither initial nor final stay free and take part in the pivoting.
        pu = p;
        for (int j = p; j >= 1; --j) {
            if (perm(j) < 0) {
                perm(j) = -perm(j);
                if (j != pu) {
                    blas::swap(n, qr.col(pu), 1, qr.col(j), 1);
                    std::swap(perm(pu), perm(j));
                }
                --pu;
            }
        }
    }

    // Norms of the free columns. Until column j is reached, aux(j) holds the norm of its
    // part below the rows already reduced, nref(j) that norm at its last full computation.
    FreshNorms fresh;
    for (int j = pl; j <= pu; ++j) {
        aux(j) = blas::nrm2(n, qr.col(j), 1);
        nref(j) = aux(j);
        fresh.set(j);
    }

    const int lup = std::min(n, p);
    for (int l = 1; l <= lup; ++l) {
        // Bring the free column of largest remaining norm into position l; the first of
        // equal maxima wins, and column l stays when every remaining norm is 0.
        if (l >= pl && l < pu) {
            double maxnrm = 0.0;
            int maxj = l;
            for (int j = l; j <= pu; ++j) {
                if (aux(j) > maxnrm) {
                    maxnrm = aux(j);
                    maxj = j;
                }
            }
            if (maxj != l) {
                blas::swap(n, qr.col(l), 1, qr.col(maxj), 1);
                aux(maxj) = aux(l);
                nref(maxj) = nref(l);
                std::swap(perm(maxj), perm(l));
                fresh.swap(maxj, l);
                aux(l) = maxnrm;
            }
        }

        const bool reuse = fresh.has(l);
        const double known = aux(l);
        aux(l) = 0.0;
        if (l == n) continue;  // the last row needs no reflection

        const int len = n - l + 1;  // rows l..n
        double nrmxl = reuse ? known : blas::nrm2(len, qr.ptr(l, l), 1);
        if (nrmxl == 0.0) {
            // Nothing to reduce: H_l = I. The later columns keep their norms over rows l..n,
            // which are no longer the rows their reflections will use.
            fresh.clear_all();
            continue;
        }

        // Householder vector u = qr(l..n, l)/nrmxl + e_1, with nrmxl signed like qr(l, l) so
        // that u_1 lies in [1, 2] and forming it cancels nothing.
        if (qr(l, l) != 0.0) nrmxl = std::copysign(nrmxl, qr(l, l));
        blas::scal(len, 1.0 / nrmxl, qr.ptr(l, l), 1);
        qr(l, l) = 1.0 + qr(l, l);

        // Apply H_l = I - u·uᵀ/u_1 to the later columns and downdate the free norms.
        for (int j = l + 1; j <= p; ++j) {
            const double t = -blas::dot(len, qr.ptr(l, l), 1, qr.ptr(l, j), 1) / qr(l, l);
            blas::axpy(len, t, qr.ptr(l, l), 1, qr.ptr(l, j), 1);
            fresh.clear(j);
            if (j < pl || j > pu || aux(j) == 0.0) continue;
            const double ratio = std::abs(qr(l, j)) / aux(j);
            const double s = std::max(0.0, 1.0 - ratio * ratio);
            const double drift = aux(j) / nref(j);
            if (1.0 + kDowndateWeight * s * (drift * drift) != 1.0) {
                aux(j) *= std::sqrt(s);
            } else {
                aux(j) = blas::nrm2(n - l, qr.ptr(l + 1, j), 1);
                nref(j) = aux(j);
                fresh.set(j);
            }
        }

        // Keep u_1 aside; R(l, l) = -nrmxl.
        aux(l) = qr(l, l);
        qr(l, l) = -nrmxl;
    }
}

}  // namespace kalvent
