// The per-observation loops of the M = NQ = 1 trial step.
//
// Both loops are bound by their divisions and square roots (eleven and three per
// observation), which do not depend on each other across observations. The packed forms do
// eight observations at a time in the compiler's generic vectors, built for the widest
// vector arithmetic the processor has (checked at run time): one 512-bit, two 256-bit or four
// 128-bit operations per step of eight. Every lane does the same IEEE operations, in the same
// order, as the one-at-a-time loop, and division and square root are correctly rounded, so
// the results are the same bit for bit. (The project is built without contraction into fused
// multiply-adds, which would change them, and without errno for math functions, so that a
// square root is one instruction.)
#include "engine/order1_step.hpp"

#include <cmath>
#include <cstring>

#include "engine/apply_weights.hpp"
#include "engine/dfctr.hpp"
#include "engine/dsolve.hpp"
#include "linalg/view.hpp"

// x86-64 processors get entry points for 256-bit and 512-bit vector arithmetic beside the
// baseline (128-bit) one.
#if defined(__x86_64__) && defined(__GNUC__)
#define KALVENT_X86_WIDE 1
#endif
#if defined(__GNUC__) && !defined(__clang__)
// Generic vectors passed between the inlined helpers would change the calling convention
// if they were ever passed across a call; they are not.
#pragma GCC diagnostic ignored "-Wpsabi"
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
        // V·R_E⁻¹ and Ω_i = 1 + V·E⁻¹·Vᵀ (response_coupling).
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
        const double wd_d = weight_one_column(n, s.wd, s.ldwd, s.ld2wd, i, d(i));
        tdelta(i) = dsolve_order1(rE, dsolve_order1(rE, -(w5 + wd_d)));
        last.rE = rE;
        last.w5 = w5;
    }
    if (n >= 1) {
        scratch4[0] = last.rE;
        scratch5[0] = last.w5;
    }
}

namespace {

constexpr int kPack = 8;  // observations per pack
typedef double Pack __attribute__((vector_size(kPack * sizeof(double))));
typedef long long Mask __attribute__((vector_size(kPack * sizeof(long long))));

// The helpers and the loop bodies are inlined into one entry point per instruction set,
// which decides the registers and instructions they become.
#define KALVENT_INLINE [[gnu::always_inline]] inline

KALVENT_INLINE Pack load(const double* p) {
    Pack x;
    std::memcpy(&x, p, sizeof x);
    return x;
}
KALVENT_INLINE void store(double* p, Pack x) {
    std::memcpy(p, &x, sizeof x);
}
KALVENT_INLINE Pack all(double x) {
    return Pack{} + x;
}
// True when every lane of a comparison holds (-1). The lanes are folded onto each other by
// halves, three vector operations instead of one scalar operation per lane.
KALVENT_INLINE bool every(Mask m) {
    static_assert(kPack == 8, "the folds below are written for packs of 8");
    m &= __builtin_shufflevector(m, m, 4, 5, 6, 7, 0, 1, 2, 3);
    m &= __builtin_shufflevector(m, m, 2, 3, 0, 1, 6, 7, 4, 5);
    m &= __builtin_shufflevector(m, m, 1, 0, 3, 2, 5, 4, 7, 6);
    return m[0] != 0;
}
KALVENT_INLINE Pack root(Pack x) {
    Pack r;
    for (int l = 0; l < kPack; ++l) r[l] = std::sqrt(x[l]);
    return r;
}

// E_i = W_i + (T_i·T_i)·α for the pack starting at element p (observation p + 1).
KALVENT_INLINE Pack pack_e(const Order1Observations& o, int p) {
    const Pack t = o.scaleScalar ? all(o.scaleAbs)
                   : o.scaleRow  ? load(o.scale + p)
                                 : all(o.scale[0]);
    const Pack w = o.wdScalar ? all(o.wdAbs) : o.wdRow ? load(o.wd + p) : all(o.wd[0]);
    return w + t * t * all(o.lmpar);
}

// W_i·d_i as weight_one_column forms it, for the pack starting at element p.
KALVENT_INLINE Pack pack_weighted(const Order1Step& s, int p, Pack d) {
    if (s.wd[0] < 0.0) return all(std::abs(s.wd[0])) * d;
    const Pack w = (s.ldwd < s.n) ? all(s.wd[0]) : load(s.wd + p);
    if (s.ld2wd < 1) return w * d;
    return (w != 0.0) ? 0.0 + w * d : all(0.0);
}

// The elimination in packs, as eliminate_order1 does each observation; stops before a pack
// with an E_i or Ω_i that does not factor (not greater than zero).
KALVENT_INLINE int eliminate_packs(const Order1Step& s, Order1Last& last) {
    const int n = s.n;
    int p = 0;  // element of the pack's first observation
    for (; p + kPack <= n; p += kPack) {
        const Pack e = pack_e(s.obs, p);
        if (!every(e > 0.0)) break;
        const Pack rE = root(e);
        const Pack v = load(s.jacdelta + p);
        const Pack vr = v / rE;
        const Pack omega = (0.0 + vr * vr) + 1.0;
        if (!every(omega > 0.0)) break;
        const Pack rO = root(omega);
        store(s.omegav + p, v / rO / rO);
        const Pack w5 = load(s.stepdelta + p) / rE / rE;
        store(s.stepdelta + p, w5);
        for (int k = 1; k <= s.nkeep; ++k) {
            const double* column = s.jacbeta + static_cast<long>(s.qrpivot[k - 1] - 1) * n;
            store(s.jt + static_cast<long>(k - 1) * n + p,
                  load(column + p) / rO / beta_scale(s, k));
        }
        store(s.rhs + p, (0.0 + v * w5 - load(s.epsilon + p)) / rO);
        last = {rE[kPack - 1], rO[kPack - 1], w5[kPack - 1]};
    }
    return p + 1;
}

// The DELTA step in packs, as delta_step_order1 does each observation.
KALVENT_INLINE int delta_step_packs(const Order1Step& s, Order1Last& last) {
    const int n = s.n;
    int p = 0;
    for (; p + kPack <= n; p += kPack) {
        const Pack rE = root(pack_e(s.obs, p));
        const Pack wdi = load(s.stepdelta + p);
        Pack sum = load(s.epsilon + p);
        for (int k = 1; k <= s.npunfix; ++k)
            sum += load(s.jacbeta + static_cast<long>(k - 1) * n + p) * s.stepbeta[k - 1];
        sum -= load(s.jacdelta + p) * wdi;
        store(s.rhs + p, sum);
        const Pack w5 = 0.0 + load(s.omegav + p) * sum;
        const Pack wd_d = pack_weighted(s, p, load(s.delta + p));
        store(s.stepdelta + p, -(w5 + wd_d) / rE / rE);
        last.rE = rE[kPack - 1];
        last.w5 = w5[kPack - 1];
    }
    return p + 1;
}

#undef KALVENT_INLINE

// The two packed loops built for one vector width.
struct PackedLoops {
    int (*eliminate)(const Order1Step&, Order1Last&);
    int (*deltaStep)(const Order1Step&, Order1Last&);
};

constexpr PackedLoops kBaseline{
    [](const Order1Step& s, Order1Last& last) { return eliminate_packs(s, last); },
    [](const Order1Step& s, Order1Last& last) { return delta_step_packs(s, last); }};

#ifdef KALVENT_X86_WIDE
__attribute__((target("avx2"))) int eliminate_avx2(const Order1Step& s, Order1Last& last) {
    return eliminate_packs(s, last);
}
__attribute__((target("avx2"))) int delta_step_avx2(const Order1Step& s, Order1Last& last) {
    return delta_step_packs(s, last);
}
__attribute__((target("avx512f"))) int eliminate_avx512(const Order1Step& s, Order1Last& last) {
    return eliminate_packs(s, last);
}
__attribute__((target("avx512f"))) int delta_step_avx512(const Order1Step& s, Order1Last& last) {
    return delta_step_packs(s, last);
}
constexpr PackedLoops kAvx2{eliminate_avx2, delta_step_avx2};
constexpr PackedLoops kAvx512{eliminate_avx512, delta_step_avx512};
#endif

// The loops of a width, or null where the processor does not have it.
const PackedLoops* packed_loops(PackWidth width) {
    switch (width) {
        case PackWidth::Bits128:
            return &kBaseline;
#ifdef KALVENT_X86_WIDE
        case PackWidth::Bits256:
            return __builtin_cpu_supports("avx2") ? &kAvx2 : nullptr;
        case PackWidth::Bits512:
            return __builtin_cpu_supports("avx512f") ? &kAvx512 : nullptr;
#endif
        default:
            return nullptr;
    }
}

}  // namespace

bool pack_width_available(PackWidth width) {
    return packed_loops(width) != nullptr;
}

PackWidth widest_pack_width() {
    if (pack_width_available(PackWidth::Bits512)) return PackWidth::Bits512;
    if (pack_width_available(PackWidth::Bits256)) return PackWidth::Bits256;
    return PackWidth::Bits128;
}

int eliminate_order1_packed(const Order1Step& s, Order1Last& last, PackWidth width) {
    const PackedLoops* loops = packed_loops(width);
    return loops != nullptr ? loops->eliminate(s, last) : 1;
}

int delta_step_order1_packed(const Order1Step& s, Order1Last& last, PackWidth width) {
    const PackedLoops* loops = packed_loops(width);
    return loops != nullptr ? loops->deltaStep(s, last) : 1;
}

}  // namespace kalvent
