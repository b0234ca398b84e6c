// The per-observation loops of the M = NQ = 1 trial step.
//
// Both loops are bound by their divisions and square roots (eleven and three per
// observation), which do not depend on each other across observations. The packed forms do
// eight observations per instruction where the processor has 512-bit vector arithmetic
// (checked at run time); every lane does the same IEEE operations, in the same order, as the
// one-at-a-time loop, and division and square root are correctly rounded, so the results are
// the same bit for bit. (The project is built without contraction into fused multiply-adds,
// which would change them.)
#include "engine/order1_step.hpp"

#include <cmath>

#include "engine/dfctr.hpp"
#include "engine/dsolve.hpp"
#include "engine/dwght.hpp"
#include "linalg/view.hpp"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KALVENT_PACKED_AVX512 1
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the undefined pass-through operand of the packed square root for an
// uninitialised value.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#endif

namespace kalvent {

Order1Observations::Order1Observations(int n, const double* wd, int ldwd, double lmpar,
                                       const double* scaledelta, int ldscaledelta)
    : wd(wd),
      wdRow(ldwd < n ? 0 : 1),
      wdScalar(!(wd[0] >= 0.0)),
      wdAbs(std::abs(wd[0])),
      lmpar(lmpar),
      scale(scaledelta),
      scaleRow(ldscaledelta < n ? 0 : 1),
      scaleScalar(scaledelta[0] <= 0.0),
      scaleAbs(std::abs(scaledelta[0])) {}

namespace {

// Scale of the parameter in pivot position k: SCALEBETAPK(QRPIVOT(k)), or |SCALEBETAPK(1)|.
double beta_scale(const Order1Step& s, int k) {
    const Vec<const double> dscl(s.scalebetapk);
    return (dscl(1) > 0.0) ? dscl(s.qrpivot[k - 1]) : std::abs(dscl(1));
}

}  // namespace

bool eliminate_order1(const Order1Step& s, int first, Order1Last& last, double* scratch4,
                      double* nqnqwork, double* scratch5) {
    const int n = s.n;
    const Mat<const double> jb(s.jacbeta, n);
    const Vec<const double> eps(s.epsilon), jd(s.jacdelta);
    const Vec<double> omegav(s.omegav), rhs(s.rhs), tdelta(s.stepdelta);
    const Mat<double> jt(s.jt, n);
    for (int i = first; i <= n; ++i) {
        const double e = s.obs.e(i);
        double rE = e;
        if (dfctr_order1(rE) != 0) {
            scratch4[0] = e;
            if (i > 1) {
                nqnqwork[0] = last.rO;
                scratch5[0] = last.w5;
            }
            return false;
        }
        // V·R_E⁻¹ and Ω_i = 1 + V·E⁻¹·Vᵀ (dvevtr).
        const double v = jd(i);
        const double vr = dsolve_order1(rE, v);
        double omega = 0.0;
        omega += vr * vr;
        omega += 1.0;
        double rO = omega;
        if (dfctr_order1(rO) != 0) {
            scratch4[0] = rE;
            scratch5[0] = vr;
            nqnqwork[0] = omega;
            omegav(i) = vr;
            return false;
        }
        omegav(i) = dsolve_order1(rO, dsolve_order1(rO, v));
        const double w5 = dsolve_order1(rE, dsolve_order1(rE, tdelta(i)));
        tdelta(i) = w5;
        for (int k = 1; k <= s.nkeep; ++k)
            jt(i, k) = dsolve_order1(rO, jb(i, s.qrpivot[k - 1])) / beta_scale(s, k);
        double sum = 0.0;
        sum += v * w5;
        rhs(i) = dsolve_order1(rO, sum - eps(i));
        last = {rE, rO, w5};
    }
    if (n >= 1) {
        scratch4[0] = last.rE;
        nqnqwork[0] = last.rO;
        scratch5[0] = last.w5;
    }
    return true;
}

void delta_step_order1(const Order1Step& s, int first, Order1Last& last, double* scratch4,
                       double* scratch5) {
    const int n = s.n;
    const Mat<const double> jb(s.jacbeta, n);
    const Vec<const double> eps(s.epsilon), jd(s.jacdelta), omegav(s.omegav), d(s.delta),
        tbeta(s.stepbeta);
    const Vec<double> rhs(s.rhs), tdelta(s.stepdelta);
    for (int i = first; i <= n; ++i) {
        // E_i was factored for the same observation in the elimination, so it factors again;
        // STEPDELTA holds E_i⁻¹·W_i·d_i from there.
        double rE = s.obs.e(i);
        dfctr_order1(rE);
        const double wdi = tdelta(i);
        double sum = eps(i);
        for (int k = 1; k <= s.npunfix; ++k) sum += jb(i, k) * tbeta(k);
        sum -= jd(i) * wdi;
        rhs(i) = sum;
        double w5 = 0.0;
        w5 += omegav(i) * sum;
        const double wd_d = dwght_one_column(n, s.wd, s.ldwd, s.ld2wd, i, d(i));
        tdelta(i) = dsolve_order1(rE, dsolve_order1(rE, -(w5 + wd_d)));
        last.rE = rE;
        last.w5 = w5;
    }
    if (n >= 1) {
        scratch4[0] = last.rE;
        scratch5[0] = last.w5;
    }
}

#ifdef KALVENT_PACKED_AVX512

namespace {

constexpr int kPack = 8;               // observations per 512-bit pack
constexpr __mmask8 kWholePack = 0xFF;  // every lane
#define KALVENT_AVX512 __attribute__((target("avx512f")))

KALVENT_AVX512 inline __m512d load(const double* p) {
    return _mm512_loadu_pd(p);
}
KALVENT_AVX512 inline __m512d all(double x) {
    return _mm512_set1_pd(x);
}
KALVENT_AVX512 inline double last_lane(__m512d x) {
    alignas(64) double lanes[kPack];
    _mm512_store_pd(lanes, x);
    return lanes[kPack - 1];
}
KALVENT_AVX512 inline __m512d negate(__m512d x) {
    const __m512i sign = _mm512_set1_epi64(static_cast<long long>(0x8000000000000000ULL));
    return _mm512_castsi512_pd(_mm512_xor_si512(_mm512_castpd_si512(x), sign));
}
// Lanes where x > 0 (false for not-a-number): where dfctr_order1 factors.
KALVENT_AVX512 inline __mmask8 positive(__m512d x) {
    return _mm512_cmp_pd_mask(x, _mm512_setzero_pd(), _CMP_GT_OQ);
}

// E_i = W_i + (T_i·T_i)·α for the pack starting at element p (observation p + 1).
KALVENT_AVX512 inline __m512d pack_e(const Order1Observations& o, int p) {
    const __m512d t = o.scaleScalar ? all(o.scaleAbs)
                      : o.scaleRow  ? load(o.scale + p)
                                    : all(o.scale[0]);
    const __m512d w = o.wdScalar ? all(o.wdAbs) : o.wdRow ? load(o.wd + p) : all(o.wd[0]);
    return _mm512_add_pd(w, _mm512_mul_pd(_mm512_mul_pd(t, t), all(o.lmpar)));
}

// W_i·d_i as dwght_one_column forms it, for the pack starting at element p.
KALVENT_AVX512 inline __m512d pack_weighted(const Order1Step& s, int p, __m512d d) {
    if (s.wd[0] < 0.0) return _mm512_mul_pd(all(std::abs(s.wd[0])), d);
    const __m512d w = (s.ldwd < s.n) ? all(s.wd[0]) : load(s.wd + p);
    const __m512d wd = _mm512_mul_pd(w, d);
    if (s.ld2wd < 1) return wd;
    const __mmask8 nonzero = _mm512_cmp_pd_mask(w, _mm512_setzero_pd(), _CMP_NEQ_UQ);
    return _mm512_maskz_mov_pd(nonzero, _mm512_add_pd(_mm512_setzero_pd(), wd));
}

KALVENT_AVX512 int eliminate_avx512(const Order1Step& s, Order1Last& last) {
    const int n = s.n;
    const __m512d zero = _mm512_setzero_pd();
    const __m512d one = all(1.0);
    int p = 0;  // element of the pack's first observation
    for (; p + kPack <= n; p += kPack) {
        const __m512d e = pack_e(s.obs, p);
        if (positive(e) != kWholePack) break;
        const __m512d rE = _mm512_sqrt_pd(e);
        const __m512d v = load(s.jacdelta + p);
        const __m512d vr = _mm512_div_pd(v, rE);
        const __m512d omega = _mm512_add_pd(_mm512_add_pd(zero, _mm512_mul_pd(vr, vr)), one);
        if (positive(omega) != kWholePack) break;
        const __m512d rO = _mm512_sqrt_pd(omega);
        _mm512_storeu_pd(s.omegav + p, _mm512_div_pd(_mm512_div_pd(v, rO), rO));
        const __m512d w5 = _mm512_div_pd(_mm512_div_pd(load(s.stepdelta + p), rE), rE);
        _mm512_storeu_pd(s.stepdelta + p, w5);
        for (int k = 1; k <= s.nkeep; ++k) {
            const double* column = s.jacbeta + static_cast<long>(s.qrpivot[k - 1] - 1) * n;
            const __m512d jk = _mm512_div_pd(load(column + p), rO);
            _mm512_storeu_pd(s.jt + static_cast<long>(k - 1) * n + p,
                             _mm512_div_pd(jk, all(beta_scale(s, k))));
        }
        const __m512d sum = _mm512_add_pd(zero, _mm512_mul_pd(v, w5));
        _mm512_storeu_pd(s.rhs + p, _mm512_div_pd(_mm512_sub_pd(sum, load(s.epsilon + p)), rO));
        last = {last_lane(rE), last_lane(rO), last_lane(w5)};
    }
    return p + 1;
}

KALVENT_AVX512 int delta_step_avx512(const Order1Step& s, Order1Last& last) {
    const int n = s.n;
    const __m512d zero = _mm512_setzero_pd();
    int p = 0;
    for (; p + kPack <= n; p += kPack) {
        const __m512d rE = _mm512_sqrt_pd(pack_e(s.obs, p));
        const __m512d wdi = load(s.stepdelta + p);
        __m512d sum = load(s.epsilon + p);
        for (int k = 1; k <= s.npunfix; ++k) {
            const double* column = s.jacbeta + static_cast<long>(k - 1) * n;
            sum = _mm512_add_pd(sum, _mm512_mul_pd(load(column + p), all(s.stepbeta[k - 1])));
        }
        sum = _mm512_sub_pd(sum, _mm512_mul_pd(load(s.jacdelta + p), wdi));
        _mm512_storeu_pd(s.rhs + p, sum);
        const __m512d w5 = _mm512_add_pd(zero, _mm512_mul_pd(load(s.omegav + p), sum));
        const __m512d wd_d = pack_weighted(s, p, load(s.delta + p));
        const __m512d t = _mm512_div_pd(_mm512_div_pd(negate(_mm512_add_pd(w5, wd_d)), rE), rE);
        _mm512_storeu_pd(s.stepdelta + p, t);
        last.rE = last_lane(rE);
        last.w5 = last_lane(w5);
    }
    return p + 1;
}

#undef KALVENT_AVX512

}  // namespace

int eliminate_order1_packed(const Order1Step& s, Order1Last& last) {
    if (!__builtin_cpu_supports("avx512f")) return 1;
    return eliminate_avx512(s, last);
}

int delta_step_order1_packed(const Order1Step& s, Order1Last& last) {
    if (!__builtin_cpu_supports("avx512f")) return 1;
    return delta_step_avx512(s, last);
}

#else

int eliminate_order1_packed(const Order1Step&, Order1Last&) {
    return 1;
}
int delta_step_order1_packed(const Order1Step&, Order1Last&) {
    return 1;
}

#endif

}  // namespace kalvent
