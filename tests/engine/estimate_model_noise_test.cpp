// Estimate of the reliable digits of the model values.
#include "engine/estimate_model_noise.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "engine/dmprec.hpp"

namespace kalvent {
namespace {

constexpr int kN = 3, kM = 1, kNp = 2;
const double kEps = dmprec();
const double kRelativeMove = 100.0 * dmprec();  // the probes' relative parameter moves

// A model whose values at row CHKROW are value(j, l) for the probe j = -2, -1, 1, 2, where j
// is read back from how far BETA(1) moved; it counts and records its calls and can refuse
// one of them.
struct ProbedModel {
    double beta1 = 2.0;
    std::function<double(int j, int l)> value;
    int calls = 0;
    int stopAt = 0;
    std::vector<std::vector<double>> betas;

    Fcn fcn() {
        return [this](int n, int, int np, int nq, int ldrow, int, int, const double* beta,
                      const double*, const int*, const int*, int, int ieval, double* f, double*,
                      double*, int& istop) {
            EXPECT_EQ(ieval, 3);
            ++calls;
            betas.emplace_back(beta, beta + np);
            if (calls == stopAt) {
                istop = 2;
                return;
            }
            const int j = static_cast<int>(std::lround((beta[0] / beta1 - 1.0) / kRelativeMove));
            for (int l = 1; l <= nq; ++l) {
                for (int i = 0; i < n; ++i) f[i + (l - 1) * ldrow] = value(j, l);
            }
        };
    }
};

struct Result {
    double eta = -1;
    int neta = -99;
    int nfev = 0;
    int istop = -99;
    std::vector<double> probe;  // NOISEPROBE
};

Result run(ProbedModel& model, int nq, const std::vector<double>& fpredRow,
           std::vector<double> beta = {2.0, 3.0}, std::vector<int> ifixb = {-1}) {
    Result r;
    r.neta = 99;  // kept on failure
    r.nfev = 10;
    const int chkrow = 2;
    std::vector<double> xpd(kN * kM, 1.0), betanew(kNp), fpred(kN * nq, -5.0);
    for (int l = 1; l <= nq; ++l) fpred[(chkrow - 1) + (l - 1) * kN] = fpredRow[l - 1];
    std::vector<double> s1(kN * kM * nq), s2(kN * nq), s6(kN * kNp * nq);
    r.probe.assign(5 * nq, -1.0);
    const std::vector<int> ifixx = {-1};
    const Fcn fcn = model.fcn();
    FitProblem p{};
    p.fcn = &fcn;
    p.size = {kN, kM, kNp, nq};
    p.fixed = {ifixb.data(), ifixx.data(), 1};
    WorkAreas wa{};
    wa.xplusdelta = xpd.data();
    wa.fpred = fpred.data();
    wa.betanew = betanew.data();
    wa.scratch1 = s1.data();
    wa.scratch2 = s2.data();
    wa.scratch6 = s6.data();
    wa.scratch7 = r.probe.data();
    ModelNoise noise{r.eta, r.neta};
    estimate_model_noise(p, beta.data(), wa, {chkrow, kEps}, r.nfev, r.istop, noise);
    r.eta = noise.eta;
    r.neta = noise.neta;
    return r;
}

TEST(EstimateModelNoise, ConstantModelHasSixteenDigits) {
    for (double c : {1.0, 0.0, -3.5e7}) {
        SCOPED_TRACE(c);
        ProbedModel model;
        model.value = [c](int, int) { return c; };
        const Result r = run(model, 1, {c});
        EXPECT_EQ(r.istop, 0);
        EXPECT_EQ(r.eta, kEps);
        EXPECT_EQ(r.neta, 16);  // 0.5 - log10(2^-52) = 16.15
        EXPECT_EQ(r.nfev, 10 + 4);
        EXPECT_EQ(model.calls, 4);
    }
}

TEST(EstimateModelNoise, InjectedNoiseGivesItsDigits) {
    // Values c·(1 + noise·s_j) with s = (1, -1, 0, -1, 1) for j = -2..2 lie on the
    // horizontal line c (the pattern has no mean and no slope), so the largest scaled
    // deviation is the noise itself and NETA = trunc(0.5 - log10(noise)).
    struct Case {
        double noise;
        int neta;
    };
    const Case cases[] = {{1e-12, 12}, {1e-7, 7}, {3e-5, 5}, {1e-3, 3}, {0.05, 2}, {5.0, 2}};
    const double pattern[] = {1, -1, 0, -1, 1};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.noise);
        const double c = 4.25;
        ProbedModel model;
        model.value = [&](int j, int) { return c * (1.0 + k.noise * pattern[j + 2]); };
        const Result r = run(model, 1, {c});
        // The values themselves carry rounding errors of a few 1e-16.
        const double tol = 1e-6 * k.noise + 1e-15;
        EXPECT_NEAR(r.eta, k.noise, tol);
        EXPECT_EQ(r.neta, k.neta);
        EXPECT_NEAR(r.probe[0], k.noise, tol);  // scaled deviation of j = -2
        EXPECT_NEAR(r.probe[2], 0.0, 1e-15);
    }
}

TEST(EstimateModelNoise, LargestDeviationOverAllResponses) {
    const double pattern[] = {1, -1, 0, -1, 1};
    ProbedModel model;
    model.value = [&](int j, int l) { return l == 1 ? 8.0 : 0.5 * (1.0 + 1e-6 * pattern[j + 2]); };
    const Result r = run(model, 2, {8.0, 0.5});
    EXPECT_NEAR(r.eta, 1e-6, 1e-12);
    EXPECT_EQ(r.neta, 6);
}

TEST(EstimateModelNoise, ZeroCentreGivesAbsoluteDeviations) {
    // Values (0, 0, 0, 0, 3e-9) at a zero centre: FAC = 1, the line A + jB through them is
    // A = 6e-10, B = 6e-10, and the largest absolute deviation is at j = 2: 3e-9 - 1.8e-9.
    ProbedModel model;
    model.value = [](int j, int) { return j == 2 ? 3e-9 : 0.0; };
    const Result r = run(model, 1, {0.0});
    EXPECT_NEAR(r.eta, 1.2e-9, 1e-22);
    EXPECT_EQ(r.neta, 9);  // 0.5 - log10(1.2e-9) = 9.42
}

TEST(EstimateModelNoise, ProbesMoveTheFreeParametersTogether) {
    ProbedModel model;
    model.value = [](int, int) { return 1.0; };
    const Result r = run(model, 1, {1.0}, {2.0, 3.0}, {1, 0});
    ASSERT_EQ(model.betas.size(), 4u);
    const int js[] = {-2, -1, 1, 2};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(model.betas[c][0], 2.0 + (js[c] * kRelativeMove) * 2.0);
        EXPECT_EQ(model.betas[c][1], 3.0);  // fixed
    }
}

TEST(EstimateModelNoise, RefusalKeepsNetaAndCountsOnlyEarlierCalls) {
    for (int stopAt : {1, 3}) {
        SCOPED_TRACE(stopAt);
        ProbedModel model;
        model.value = [](int j, int) { return 1.0 + 1e-3 * j * j; };
        model.stopAt = stopAt;
        const Result r = run(model, 1, {1.0});
        EXPECT_EQ(r.istop, 2);
        EXPECT_EQ(r.eta, kEps);
        EXPECT_EQ(r.neta, 99);
        EXPECT_EQ(r.nfev, 10 + stopAt - 1);
        EXPECT_EQ(model.calls, stopAt);
    }
}

}  // namespace
}  // namespace kalvent
