// Estimate of the relative noise of the model values.
#include "engine/estimate_model_noise.hpp"

#include <cfloat>
#include <cmath>

#include "engine/pack_free.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
constexpr int kIevalNoise = 3;  // model values at a probing point
constexpr int kProbes = 5;      // perturbation indices j = -2..2
constexpr int kHalfProbes = 2;
constexpr double kRelativeMove = 100.0;  // the probes move by j·100·EPSMACH, relatively
constexpr double kMeanFactor = 0.2;      // 1 / 5 probes
constexpr double kSlopeFactor = 0.1;     // 1 / (sum of j^2 = 10)
constexpr double kMinDigits = 2.0;       // NETA is at least 2
constexpr double kDigitRounding = 0.5;
}  // namespace

void estimate_model_noise(const FitProblem& p, const double* beta, const WorkAreas& wa,
                          const NoiseProbe& at, int& nfev, int& istop, ModelNoise& noise) {
    const int n = p.size.n, np = p.size.np, nq = p.size.nq;
    const int chkrow = at.chkrow;
    const double epsmach = at.epsmach;
    double* const betanew = wa.betanew;
    const Mat<const double> f0(wa.fpred, n);
    const Mat<const double> f(wa.scratch2, n);
    const Mat<double> probe(wa.scratch7, kProbes);  // row j+3 holds the values of index j
    const ModelOutputs out{wa.scratch2, wa.scratch6, wa.scratch1};
    const double pmove = kRelativeMove * epsmach;
    double& eta = noise.eta;
    eta = epsmach;
    istop = 0;
    for (int j = -kHalfProbes; j <= kHalfProbes; ++j) {
        const int row = j + kHalfProbes + 1;
        if (j == 0) {
            for (int l = 1; l <= nq; ++l) probe(row, l) = f0(chkrow, l);
            continue;
        }
        for (int k = 1; k <= np; ++k) {
            betanew[k - 1] =
                beta_free(p.fixed.ifixb, k) ? beta[k - 1] + (j * pmove) * beta[k - 1] : beta[k - 1];
        }
        call_fcn(p, {betanew, wa.xplusdelta}, kIevalNoise, out, istop);
        if (istop != 0) return;
        ++nfev;
        for (int l = 1; l <= nq; ++l) probe(row, l) = f(chkrow, l);
    }

    const int center = kHalfProbes + 1;
    for (int l = 1; l <= nq; ++l) {
        double a = 0.0, b = 0.0;
        for (int j = -kHalfProbes; j <= kHalfProbes; ++j) {
            a += probe(j + center, l);
            b += j * probe(j + center, l);
        }
        a *= kMeanFactor;
        b *= kSlopeFactor;
        // Deviations relative to the central value, unless it is zero or the values
        // around it cancel; the factor is held finite for a subnormal central value.
        double fac = 1.0;
        if (probe(center, l) != 0.0 &&
            std::abs(probe(center - 1, l) + probe(center + 1, l)) > kRelativeMove * epsmach) {
            fac = 1.0 / std::abs(probe(center, l));
            if (fac > DBL_MAX) fac = DBL_MAX;
        }
        for (int j = -kHalfProbes; j <= kHalfProbes; ++j) {
            double& value = probe(j + center, l);
            value = std::abs((value - (a + j * b)) * fac);
            if (value > eta) eta = value;
        }
    }
    const double digits = kDigitRounding - std::log10(eta);
    noise.neta = static_cast<int>(digits > kMinDigits ? digits : kMinDigits);
}

}  // namespace kalvent
