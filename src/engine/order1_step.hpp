// The per-observation loops of the trial step for one explanatory variable and one response
// (M = NQ = 1), one observation at a time and several at a time.
#pragma once

namespace kalvent {

// DELTA weight and scale of the observations when M = NQ = 1, their shapes decided once per
// step: e(i) is E_i = W_i + α·T_i², formed as delta_system_matrix forms it for order 1.
class Order1Observations {
  public:
    Order1Observations(int n, const double* wd, int ldwd, double lmpar, const double* scaledelta,
                       int ldscaledelta);

    double e(int i) const {
        const double t = scaleScalar ? scaleAbs : scale[(i - 1) * scaleRow];
        if (wdScalar) return wdAbs + t * t * lmpar;
        return wd[(i - 1) * wdRow] + t * t * lmpar;
    }

    const double* wd;
    int wdRow;      // 0: one weight shared by all observations, 1: one per observation
    bool wdScalar;  // WD(1,1,1) < 0: the scalar |WD(1,1,1)|
    double wdAbs;
    double lmpar;
    const double* scale;
    int scaleRow;      // 0: one scale row shared, 1: one per observation
    bool scaleScalar;  // SCALEDELTA(1,1) <= 0: |SCALEDELTA(1,1)| everywhere
    double scaleAbs;
};

// The arrays of one M = NQ = 1 step (trial_step's arguments of the same names; 1-based
// observation i is element i − 1). The elimination reads epsilon, jacbeta (columns in the
// pivot order qrpivot(1..nkeep), divided by their scales), jacdelta and stepdelta = W·DELTA;
// it writes omegav (Ω_i⁻¹·V_i), jt (the transformed, scaled Jacobian, N by nkeep), rhs and
// stepdelta = E_i⁻¹·W_i·d_i. The DELTA step reads them, with stepbeta and delta, and writes
// rhs and stepdelta = t.
struct Order1Step {
    int n;
    Order1Observations obs;
    const double* epsilon;
    const double* jacbeta;
    const double* jacdelta;
    const double* wd;
    int ldwd;
    int ld2wd;
    const double* delta;
    const double* scalebetapk;
    const int* qrpivot;
    int nkeep;
    int npunfix;
    const double* stepbeta;
    double* omegav;
    double* jt;
    double* rhs;
    double* stepdelta;
};

// What the loops leave of the last observation they did: the factors of E_i and Ω_i and the
// last M-vector formed (trial_step leaves them in SCRATCH4, NQNQWORK and SCRATCH5).
struct Order1Last {
    double rE = 0.0;
    double rO = 0.0;
    double w5 = 0.0;
};

// eliminate_order1: eliminates DELTA for observations first..N one at a time. Returns false
// at the first observation whose E_i or Ω_i is not positive definite, with SCRATCH4,
// NQNQWORK, SCRATCH5 and omegav(i) as the general elimination leaves them there; on success
// the factors and vector of observation N go to SCRATCH4, NQNQWORK and SCRATCH5 (N ≥ 1).
bool eliminate_order1(const Order1Step& s, int first, Order1Last& last, double* scratch4,
                      double* nqnqwork, double* scratch5);

// The vector widths the packed loops are built for; 128 bits exist everywhere, 256 and 512
// bits where the processor has them (AVX2, AVX-512 on x86-64), as checked at run time.
enum class PackWidth { Bits128, Bits256, Bits512 };
bool pack_width_available(PackWidth width);
PackWidth widest_pack_width();

// eliminate_order1_packed: the same for observations 1, 2, … in packs of eight, as long as
// every E_i and Ω_i of a pack factors; returns the first observation it did not do (1 when
// the width is not available here), for eliminate_order1 to go on from. Each value is formed
// by the same operations as one at a time, so the results are identical at every width.
int eliminate_order1_packed(const Order1Step& s, Order1Last& last, PackWidth width);

// delta_step_order1: the DELTA step t_i for observations first..N, after a successful
// elimination of every observation and the BETA step; the factors and vector of observation N
// go to SCRATCH4 and SCRATCH5 (N ≥ 1).
void delta_step_order1(const Order1Step& s, int first, Order1Last& last, double* scratch4,
                       double* scratch5);

// delta_step_order1_packed: the same for observations 1, 2, … in whole packs of eight;
// returns the first observation it did not do.
int delta_step_order1_packed(const Order1Step& s, Order1Last& last, PackWidth width);

}  // namespace kalvent
