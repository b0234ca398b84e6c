// Shared fixture of the trial-step, parameter-search and covariance tests.
//
// A random weighted problem is laid out in one WORK array at the positions the iteration
// uses (so RESIDVEC shares its storage with SCRATCH1 and SCRATCH2 as it does in a fit), and
// the routines are called on those areas. The oracle is independent of the structured
// elimination: it writes down the whole least-squares problem the step minimises,
//
//   Σᵢ ‖r_i + J_i·s + V_i·t_i‖² + Σᵢ (d_i + t_i)ᵀ·W_i·(d_i + t_i) + α·(‖D·s‖² + Σᵢ ‖T_i·t_i‖²),
//
// over all NPUNFIX + N·M unknowns at once, and solves its normal equations densely in long
// double.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/covariance_matrix.hpp"
#include "engine/dwinf.hpp"
#include "engine/levenberg_marquardt_step.hpp"
#include "engine/trial_step.hpp"
#include "linalg/view.hpp"

namespace kalvent::test {

using Real = long double;

// Shapes of the DELTA weights and of the DELTA scales.
enum class WdShape { Scalar, SharedDiag, SharedMatrix, ObsDiag, ObsMatrix };
enum class ScaleShape { Scalar, Shared, PerObs };

struct StepShape {
    const char* name;
    int m;
    int nq;
    bool orthofit;
    WdShape wd;
    ScaleShape tscale;
    bool betaScalar;  // one BETA scale for all parameters (scalebetapk(1) < 0)
};

// A small deterministic generator (xorshift64*), the same on every platform.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : s_(seed * 2685821657736338717ULL + 1) {}
    double uniform(double lo, double hi) {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        const std::uint64_t x = s_ * 2685821657736338717ULL;
        return lo + (hi - lo) * static_cast<double>(x >> 11) * 0x1.0p-53;
    }

  private:
    std::uint64_t s_;
};

// Solution of H·x = b, H n by n column-major, by Gaussian elimination with partial pivoting.
inline std::vector<Real> dense_solve(std::vector<Real> h, std::vector<Real> b, int n) {
    auto H = [&](int i, int j) -> Real& { return h[i + static_cast<std::size_t>(j) * n]; };
    for (int c = 0; c < n; ++c) {
        int p = c;
        for (int i = c + 1; i < n; ++i)
            if (std::fabs(H(i, c)) > std::fabs(H(p, c))) p = i;
        if (p != c) {
            for (int j = 0; j < n; ++j) std::swap(H(c, j), H(p, j));
            std::swap(b[c], b[p]);
        }
        for (int i = c + 1; i < n; ++i) {
            const Real f = H(i, c) / H(c, c);
            for (int j = c; j < n; ++j) H(i, j) -= f * H(c, j);
            b[i] -= f * b[c];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        for (int j = i + 1; j < n; ++j) b[i] -= H(i, j) * b[j];
        b[i] /= H(i, i);
    }
    return b;
}

// Inverse of the n by n matrix h, column by column.
inline std::vector<Real> dense_inverse(const std::vector<Real>& h, int n) {
    std::vector<Real> inv(static_cast<std::size_t>(n) * n);
    for (int j = 0; j < n; ++j) {
        std::vector<Real> e(n, 0.0L);
        e[j] = 1.0L;
        const std::vector<Real> col = dense_solve(h, e, n);
        for (int i = 0; i < n; ++i) inv[i + static_cast<std::size_t>(j) * n] = col[i];
    }
    return inv;
}

class StepProblem {
  public:
    int n, m, np, nq, npunfix;
    bool orthofit;
    WorkPositions w;
    std::vector<double> work;
    std::vector<int> qrpivot;
    std::vector<double> wd;
    int ldwd = 1;
    int ld2wd = 1;
    int ldscaledelta = 1;

    // Results of the last call.
    double stepnorm = -1.0;
    int irank = -1;
    double rcond = -1.0;
    int stepinfo = 0;

    StepProblem(const StepShape& shape, int nobs, int nparam, int nunfixed, std::uint64_t seed)
        : n(nobs),
          m(shape.m),
          np(nparam),
          nq(shape.nq),
          npunfix(nunfixed),
          orthofit(shape.orthofit),
          w(dwinf(nobs, shape.m, nparam, shape.nq, 1, 1, shape.orthofit)),
          work(static_cast<std::size_t>(w.lwork), 0.0),
          qrpivot(static_cast<std::size_t>(np), 0) {
        Rng rng(seed);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        for (int i = 1; i <= n; ++i)
            for (int l = 1; l <= nq; ++l) eps(i, l) = rng.uniform(-1, 1);
        for (int l = 1; l <= nq; ++l)
            for (int k = 1; k <= np; ++k)
                for (int i = 1; i <= n; ++i)
                    jacbeta(i, k, l) = (k <= npunfix) ? rng.uniform(-1, 1) : nan;
        if (shape.betaScalar) {
            at(w.scalebetapk)[0] = -1.7;
        } else {
            for (int k = 1; k <= npunfix; ++k) at(w.scalebetapk)[k - 1] = rng.uniform(0.3, 3.0);
        }
        if (!orthofit) return;

        for (int l = 1; l <= nq; ++l)
            for (int j = 1; j <= m; ++j)
                for (int i = 1; i <= n; ++i) jacdelta(i, j, l) = rng.uniform(-1, 1);
        for (int j = 1; j <= m; ++j)
            for (int i = 1; i <= n; ++i) delta(i, j) = rng.uniform(-0.5, 0.5);

        // DELTA weights.
        const bool perObs = shape.wd == WdShape::ObsDiag || shape.wd == WdShape::ObsMatrix;
        const bool matrix = shape.wd == WdShape::SharedMatrix || shape.wd == WdShape::ObsMatrix;
        ldwd = perObs ? n : 1;
        ld2wd = matrix ? m : 1;
        wd.assign(static_cast<std::size_t>(ldwd) * ld2wd * m, 0.0);
        const Arr3<double> W(wd.data(), ldwd, ld2wd);
        if (shape.wd == WdShape::Scalar) {
            wd[0] = -2.5;
        } else if (!matrix) {
            for (int j = 1; j <= m; ++j)
                for (int i = 1; i <= ldwd; ++i) W(i, 1, j) = rng.uniform(0.5, 2.0);
        } else {
            for (int i = 1; i <= ldwd; ++i) {
                // B·Bᵀ + 0.5·I, symmetric positive definite.
                double b[4];
                for (double& x : b) x = rng.uniform(-1, 1);
                for (int j = 1; j <= m; ++j)
                    for (int k = 1; k <= m; ++k) {
                        double s = (j == k) ? 0.5 : 0.0;
                        for (int q = 1; q <= m; ++q)
                            s += b[(j - 1) + 2 * (q - 1)] * b[(k - 1) + 2 * (q - 1)];
                        W(i, j, k) = s;
                    }
            }
        }

        // DELTA scales.
        double* sd = at(w.scaledelta);
        if (shape.tscale == ScaleShape::Scalar) {
            ldscaledelta = n;
            sd[0] = -0.7;
        } else {
            ldscaledelta = (shape.tscale == ScaleShape::Shared) ? 1 : n;
            const Mat<double> S(sd, ldscaledelta);
            for (int j = 1; j <= m; ++j)
                for (int i = 1; i <= ldscaledelta; ++i) S(i, j) = rng.uniform(0.5, 2.0);
        }
    }

    double* at(int pos) { return &work[static_cast<std::size_t>(pos) - 1]; }
    const double* at(int pos) const { return &work[static_cast<std::size_t>(pos) - 1]; }

    double& eps(int i, int l) { return Mat<double>(at(w.epsilon), n)(i, l); }
    double& jacbeta(int i, int k, int l) { return Arr3<double>(at(w.jacbeta), n, np)(i, k, l); }
    double& jacdelta(int i, int j, int l) { return Arr3<double>(at(w.jacdelta), n, m)(i, j, l); }
    double& delta(int i, int j) { return Mat<double>(at(w.delta), n)(i, j); }
    double& stepbeta(int k) { return at(w.stepbeta)[k - 1]; }
    double& stepdelta(int i, int j) { return Mat<double>(at(w.stepdelta), n)(i, j); }
    double* residvec() { return at(orthofit ? w.scratch1 : w.scratch2); }
    int nresid() const { return n * nq * (orthofit ? m + 1 : 1); }

    // The problem's data as the oracle reads it, straight from the definitions of the shapes.
    Real r(int i, int l) const { return Mat<const double>(at(w.epsilon), n)(i, l); }
    Real J(int i, int k, int l) const { return Arr3<const double>(at(w.jacbeta), n, np)(i, k, l); }
    Real V(int i, int j, int l) const { return Arr3<const double>(at(w.jacdelta), n, m)(i, j, l); }
    Real d(int i, int j) const { return Mat<const double>(at(w.delta), n)(i, j); }
    Real weight(int i, int j, int k) const {
        if (wd[0] < 0) return (j == k) ? std::fabs(wd[0]) : 0.0;
        const Arr3<const double> W(wd.data(), ldwd, ld2wd);
        const int row = (ldwd == 1) ? 1 : i;
        if (ld2wd == 1) return (j == k) ? W(row, 1, j) : 0.0;
        return W(row, j, k);
    }
    Real tscale(int i, int j) const {
        const Mat<const double> S(at(w.scaledelta), ldscaledelta);
        if (S(1, 1) < 0) return std::fabs(S(1, 1));
        return (ldscaledelta == 1) ? S(1, j) : S(i, j);
    }
    Real bscale(int k) const {
        const double* s = at(w.scalebetapk);
        return (s[0] < 0) ? std::fabs(s[0]) : s[k - 1];
    }

    // Unknowns of the dense problem: s(k) at k - 1, t(i, j) at NPUNFIX + (j-1)·N + i - 1.
    int unknowns() const { return npunfix + (orthofit ? n * m : 0); }
    int tindex(int i, int j) const { return npunfix + (j - 1) * n + (i - 1); }

    // Normal equations H·z = b of the dense problem. Parameters with keep[k-1] false are
    // held at zero (identity row and column).
    void normal_equations(double alpha, const std::vector<bool>& keep, std::vector<Real>& h,
                          std::vector<Real>& b) const {
        const int nu = unknowns();
        h.assign(static_cast<std::size_t>(nu) * nu, 0.0L);
        b.assign(nu, 0.0L);
        auto H = [&](int i, int j) -> Real& { return h[i + static_cast<std::size_t>(j) * nu]; };
        std::vector<Real> a(nu);
        for (int i = 1; i <= n; ++i) {
            for (int l = 1; l <= nq; ++l) {
                // Row r_i(l) + J_i(l, ·)·s + V_i(l, ·)·t_i.
                std::fill(a.begin(), a.end(), 0.0L);
                for (int k = 1; k <= npunfix; ++k)
                    if (keep[k - 1]) a[k - 1] = J(i, k, l);
                if (orthofit)
                    for (int j = 1; j <= m; ++j) a[tindex(i, j)] = V(i, j, l);
                for (int p = 0; p < nu; ++p) {
                    if (a[p] == 0) continue;
                    b[p] -= a[p] * r(i, l);
                    for (int q = 0; q < nu; ++q) H(p, q) += a[p] * a[q];
                }
            }
            if (orthofit) {
                // (d_i + t_i)ᵀ·W_i·(d_i + t_i) and α·‖T_i·t_i‖².
                for (int j = 1; j <= m; ++j) {
                    for (int k = 1; k <= m; ++k) {
                        H(tindex(i, j), tindex(i, k)) += weight(i, j, k);
                        b[tindex(i, j)] -= weight(i, j, k) * d(i, k);
                    }
                    H(tindex(i, j), tindex(i, j)) += alpha * tscale(i, j) * tscale(i, j);
                }
            }
        }
        for (int k = 1; k <= npunfix; ++k) {
            if (keep[k - 1]) {
                H(k - 1, k - 1) += alpha * bscale(k) * bscale(k);
            } else {
                for (int q = 0; q < nu; ++q) H(k - 1, q) = H(q, k - 1) = 0.0L;
                H(k - 1, k - 1) = 1.0L;
                b[k - 1] = 0.0L;
            }
        }
    }

    std::vector<bool> all_kept() const { return std::vector<bool>(npunfix, true); }

    std::vector<Real> dense_step(double alpha, const std::vector<bool>& keep) const {
        std::vector<Real> h, b;
        normal_equations(alpha, keep, h, b);
        return dense_solve(h, b, unknowns());
    }

    // The structured step of the last call, in the oracle's numbering.
    std::vector<Real> structured_step() {
        std::vector<Real> z(unknowns());
        for (int k = 1; k <= npunfix; ++k) z[k - 1] = stepbeta(k);
        if (orthofit)
            for (int j = 1; j <= m; ++j)
                for (int i = 1; i <= n; ++i) z[tindex(i, j)] = stepdelta(i, j);
        return z;
    }

    // ‖(D·s, T·t)‖ of a step in the oracle's numbering.
    Real scaled_norm(const std::vector<Real>& z) const {
        Real sum = 0;
        for (int k = 1; k <= npunfix; ++k) sum += (bscale(k) * z[k - 1]) * (bscale(k) * z[k - 1]);
        if (orthofit)
            for (int j = 1; j <= m; ++j)
                for (int i = 1; i <= n; ++i) {
                    const Real v = tscale(i, j) * z[tindex(i, j)];
                    sum += v * v;
                }
        return std::sqrt(sum);
    }

    // No DELTA entry is held at zero in these problems.
    static constexpr int kNothingFixed[1] = {-1};

    // The problem and the areas of a step, as the iteration passes them.
    StepSystem system() {
        return StepSystem{.n = n,
                          .m = m,
                          .np = np,
                          .nq = nq,
                          .npunfix = npunfix,
                          .epsilon = at(w.epsilon),
                          .jacbeta = at(w.jacbeta),
                          .jacdelta = at(w.jacdelta),
                          .wd = wd.data(),
                          .ldwd = ldwd,
                          .ld2wd = ld2wd,
                          .ifixx = kNothingFixed,
                          .ldifx = 1,
                          .scalebetapk = at(w.scalebetapk),
                          .scaledelta = at(w.scaledelta),
                          .ldscaledelta = ldscaledelta,
                          .delta = at(w.delta),
                          .orthofit = orthofit};
    }
    StepWork step_work() {
        return StepWork{.scratch6 = at(w.scratch6),
                        .nqnqwork = at(w.nqnqwork),
                        .nullvecbeta = at(w.nullvecbeta),
                        .qrauxbeta = at(w.qrauxbeta),
                        .qrpivot = qrpivot.data(),
                        .stepbeta = at(w.stepbeta),
                        .stepdelta = at(w.stepdelta),
                        .scratch1 = at(w.scratch1),
                        .scratch2 = at(w.scratch2),
                        .scratch3 = at(w.scratch3),
                        .scratch4 = at(w.scratch4),
                        .scratch5 = at(w.scratch5),
                        .residvec = residvec(),
                        .nresid = nresid()};
    }
    // The results of the last call, as trial_step takes and gives them.
    StepResult result() const { return {stepnorm, irank, rcond, stepinfo}; }
    void take(const StepResult& r) {
        stepnorm = r.stepnorm;
        irank = r.irank;
        rcond = r.rcond;
        stepinfo = r.stepinfo;
    }

    void call_dodstp(double alpha, double ranktol, bool factonly = false) {
        StepResult r = result();
        trial_step(system(), step_work(), alpha, ranktol, factonly, r);
        take(r);
    }

    // One parameter search with the memo given (nullptr: none), lmpar, tau and nlmstep the
    // search's state.
    void call_dodlm(double& lmpar, double& tau, double eta, int& nlmstep,
                    GaussNewtonMemo* memo = nullptr) {
        LmSearch search{.lmpar = lmpar, .tau = tau, .nlmstep = nlmstep, .step = result()};
        levenberg_marquardt_step(system(), step_work(), eta, search, memo);
        lmpar = search.lmpar;
        tau = search.tau;
        nlmstep = search.nlmstep;
        take(search.step);
    }

    void call_dodvcv(double eta, double varsumsq, const int* ifixb, int& ndf, double& resvar) {
        CovarianceResult out{.vcvbeta = at(w.vcvbeta),
                             .sdbeta = at(w.sdbeta),
                             .ndf = ndf,
                             .resvar = resvar,
                             .step = result()};
        covariance_matrix(system(), step_work(), {at(w.scalebeta), ifixb, eta, varsumsq}, out);
        ndf = out.ndf;
        resvar = out.resvar;
        take(out.step);
    }
};

// Largest difference between a and b relative to the largest magnitude of b.
inline double max_rel_diff(const std::vector<Real>& a, const std::vector<Real>& b) {
    Real scale = 0, diff = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        scale = std::max(scale, std::fabs(b[i]));
        diff = std::max(diff, std::fabs(a[i] - b[i]));
    }
    return static_cast<double>(scale > 0 ? diff / scale : diff);
}

}  // namespace kalvent::test
