// Fuzz target: the engine through its full entry point dodrc.
//
// The input bytes choose the sizes (N up to 40, M and NQ up to 3, NP up to 4, zero
// included), every digit of JOB, leading dimensions right and wrong, every shape of the
// EPSILON and DELTA weights with any values (zero, negative, not-a-number, huge,
// subnormal), fixed parameters and DELTA entries, supplied steps and scales, the controls
// (NDIGIT, TAUFAC, SSTOL, PARTOL, MAXIT) in and out of range, IPRINT and the units, one of
// a few model routines (smooth, overflowing, with wrong or not-a-number derivatives, one
// that refuses, stops or throws, one with not-a-number values, one that writes derivatives
// it was not asked for) and up to two restarts of the fit, the digit A of their JOB above
// 9 included. WORK and IWORK are allocated exactly as long as required, or one element
// short, so that AddressSanitizer sees any access past their ends.
//
// Every call is checked: INFO is one of the documented codes; a length one short is
// refused with the length error; after an argument error BETA is unchanged; the model
// routine is called with the documented sizes and reasons; a fit that ran from finite,
// moderate inputs with a smooth model returns finite BETA, DELTA, EPSILON and sums of
// squares; a restart with JOB digit A = 1 and with a larger A give the same numbers.
// The BLAS calls are checked by the layer in checked_blas.cpp.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "fuzz_bytes.hpp"
#include "kalvent/odr.hpp"
#include "kalvent/work_layout.hpp"

namespace {

using kalvent::fuzzing::check;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kModerate = 1e30;  // inputs within [1/kModerate, kModerate] count as moderate

// The input bytes, read front to back, recording whether any real so far was not finite or
// not moderate.
class Bytes : public kalvent::fuzzing::ByteReader {
  public:
    using ByteReader::ByteReader;

    // A real: mostly a moderate value, sometimes one of the special values.
    double real() {
        static constexpr double special[] = {0.0,
                                             -0.0,
                                             1.0,
                                             -1.0,
                                             kNaN,
                                             kInf,
                                             -kInf,
                                             1e300,
                                             -1e300,
                                             1e-300,
                                             std::numeric_limits<double>::denorm_min(),
                                             std::numeric_limits<double>::min(),
                                             std::numeric_limits<double>::max(),
                                             2.0,
                                             0.5,
                                             1e-8};
        const double v = ByteReader::real(special);
        const double a = std::fabs(v);
        if (!(a <= kModerate) || (a != 0.0 && a < 1.0 / kModerate)) extreme_ = true;
        return v;
    }
    bool extreme() const { return extreme_; }

  private:
    bool extreme_ = false;
};

// An array of exactly `length` elements (none when length <= 0) in its own heap block, so
// that AddressSanitizer reports any access outside it.
template <class T>
struct Exact {
    explicit Exact(int length) : n(length > 0 ? length : 0), p(new T[n > 0 ? n : 0]()) {}
    int n;
    std::unique_ptr<T[]> p;
    T* data() const { return p.get(); }
};

// The model routines. Each handles any sizes, checks the arguments the engine passes, and
// writes only what IEVAL asks for (the kinds that misbehave on purpose aside).
enum class Model {
    smooth,          // linear in BETA, polynomial in X + DELTA; correct derivatives
    exponential,     // BETA1·exp(BETA2·x1): overflows for large arguments
    wrongDeriv,      // smooth, derivatives scaled and with a flipped sign
    nanDeriv,        // smooth, a derivative that is not a number
    refusing,        // smooth; refuses (ISTOP > 0), stops (< 0) or throws at chosen calls
    implicitCircle,  // sum of squares about BETA minus BETA(NP)²
    nanValue,        // smooth; a value that is not a number from a chosen call on
    deltaInOls,      // smooth; writes a DELTA derivative whenever any derivative is asked
    count
};

struct ModelState {
    Model kind = Model::smooth;
    int refuseFrom = 0, stopAt = 0, throwAt = 0, nanFrom = 0;  // call numbers, 0: never
    double refuseAbove = kInf;                                 // refuse when |BETA1| exceeds
    int calls = 0;
    int n = 0, m = 0, np = 0, nq = 0;
};

// Basis function k (0-based) for response l at row x: x(j)^p with j and p chosen by k, l.
double basis(int k, int l, int m, const double* x, int ldx, int i, int& j, int& p) {
    j = (k + l) % m;
    p = k % 3;
    const double v = x[i + j * ldx];
    return p == 0 ? 1.0 : p == 1 ? v : v * v;
}

void model(ModelState& s, int n, int m, int np, int nq, int ldrow, int ldcolm, int ldcolnp,
           const double* beta, const double* xd, int ieval, double* f, double* fb, double* fd,
           int& istop) {
    check(n == s.n && m == s.m && np == s.np && nq == s.nq);
    check(ldrow == n && ldcolm == m && ldcolnp == np);
    check(ieval == 1 || ieval == 2 || ieval == 3 || ieval == 10 || ieval == 110);
    check(istop == 0);
    ++s.calls;
    if (s.kind == Model::refusing) {
        if (s.throwAt == s.calls) throw std::runtime_error("model failure");
        if (s.stopAt == s.calls) {
            istop = -1;
            return;
        }
        if ((s.refuseFrom != 0 && s.calls >= s.refuseFrom) || std::fabs(beta[0]) > s.refuseAbove) {
            istop = 1;
            return;
        }
    }
    const bool values = ieval % 10 >= 1, dbeta = ieval / 10 % 10 >= 1,
               ddelta = ieval / 100 % 10 >= 1;
    const std::size_t nn = static_cast<std::size_t>(n);
    for (int l = 0; l < nq; ++l) {
        for (int i = 0; i < n; ++i) {
            double v = 0.0;
            if (s.kind == Model::exponential) {
                const double b2 = np > 1 ? beta[1] : 1.0;
                const double e = std::exp(b2 * xd[i]);
                v = beta[0] * e + l;
                if (dbeta) {
                    for (int k = 0; k < np; ++k) fb[i + (k + l * np) * nn] = 0.0;
                    fb[i + l * np * nn] = e;
                    if (np > 1) fb[i + (1 + l * np) * nn] = beta[0] * xd[i] * e;
                }
                if (ddelta) {
                    for (int j = 0; j < m; ++j) fd[i + (j + l * m) * nn] = 0.0;
                    fd[i + l * m * nn] = beta[0] * b2 * e;
                }
            } else if (s.kind == Model::implicitCircle) {
                for (int j = 0; j < m; ++j) {
                    const double u = xd[i + j * nn] - beta[j % np];
                    v += u * u;
                }
                v -= beta[np - 1] * beta[np - 1];
                if (dbeta) {
                    for (int k = 0; k < np; ++k) fb[i + (k + l * np) * nn] = 0.0;
                    for (int j = 0; j < m; ++j)
                        fb[i + (j % np + l * np) * nn] -= 2.0 * (xd[i + j * nn] - beta[j % np]);
                    fb[i + (np - 1 + l * np) * nn] -= 2.0 * beta[np - 1];
                }
                if (ddelta)
                    for (int j = 0; j < m; ++j)
                        fd[i + (j + l * m) * nn] = 2.0 * (xd[i + j * nn] - beta[j % np]);
            } else {
                if (ddelta)
                    for (int j = 0; j < m; ++j) fd[i + (j + l * m) * nn] = 0.0;
                for (int k = 0; k < np; ++k) {
                    int j = 0, p = 0;
                    const double g = basis(k, l, m, xd, n, i, j, p);
                    v += beta[k] * g;
                    if (dbeta) fb[i + (k + l * np) * nn] = g;
                    if (ddelta && p > 0)
                        fd[i + (j + l * m) * nn] += beta[k] * (p == 1 ? 1.0 : 2.0 * xd[i + j * nn]);
                }
                if (s.kind == Model::wrongDeriv) {
                    if (dbeta) fb[i + l * np * nn] *= 1.5;
                    if (ddelta) fd[i + l * m * nn] = -fd[i + l * m * nn];
                }
                if (s.kind == Model::nanDeriv && dbeta) fb[i + l * np * nn] = kNaN;
                if (s.kind == Model::nanValue && s.nanFrom != 0 && s.calls >= s.nanFrom && i == 0)
                    v = kNaN;
            }
            if (values) f[i + l * nn] = v;
        }
    }
    if (s.kind == Model::deltaInOls && dbeta && !ddelta) fd[0] = 1.0;
}

// The documented INFO codes.
bool documented_info(int info) {
    const int a = info / 10000, b = info / 1000 % 10, c = info / 100 % 10, d = info / 10 % 10,
              e = info % 10;
    if (info < 0) return false;
    if (a == 0) return b <= 1 && c <= 1 && d <= 2 && e >= 1 && e <= 4;
    if (a == 1) return info != 10000 && b <= 1 && c <= 1 && d <= 1 && e <= 1;
    if (a == 2) return info != 20000 && b <= 3 && c <= 3 && d <= 7 && e <= 3;
    if (a == 3) {
        const bool value = b <= 3 && c <= 3 && (d == 0 || d == 4) && e == 0;
        const bool weight = b == 0 && c == 0 && d <= 2 && e <= 1;
        return info != 30000 && (value || weight);
    }
    if (a == 4) return info == 40100 || info == 41000 || info == 41100;
    if (a == 5)
        return info == 50300 || info == 51000 || info == 52000 || info == 53000 || info == 54000;
    if (a == 6) return b <= 1 && c <= 1 && d <= 2 && e == 0;
    return false;
}

bool all_finite(const double* v, int n) {
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(v[k])) return false;
    return true;
}

// One shape of a weight array: the scalar default, a shared or per-observation row of
// diagonal weights or of full blocks, or an invalid leading dimension.
struct Weights {
    std::vector<double> values;
    int ld = 1, ld2 = 1;
};

Weights decode_weights(Bytes& in, int n, int k) {
    Weights w;
    switch (in.range(0, 5)) {
        case 0:  // scalar: a negative first element (or zero for DELTA: unit weights); a
                 // first element that does not select it (-0, not a number) leaves a shared
                 // row of K diagonal weights
            w.values.assign(k, 1.0);
            w.values[0] = -std::fabs(in.real());
            return w;
        case 1:
            w.ld = 1, w.ld2 = 1;
            break;
        case 2:
            w.ld = 1, w.ld2 = k;
            break;
        case 3:
            w.ld = n, w.ld2 = 1;
            break;
        case 4:
            w.ld = n + in.range(0, 1), w.ld2 = k + in.range(0, 1);
            break;
        default:
            w.ld = in.range(0, 3), w.ld2 = in.range(0, 3);
            break;  // often invalid
    }
    const int ld = w.ld > 0 ? w.ld : 1, ld2 = w.ld2 > 0 ? w.ld2 : 1;
    w.values.assign(static_cast<std::size_t>(ld) * ld2 * k, 0.0);
    // Symmetric blocks by default, made of a few values; sometimes asymmetric.
    const bool symmetric = in.range(0, 7) != 0;
    for (int l = 0; l < k; ++l)
        for (int c = 0; c < ld2; ++c)
            for (int r = 0; r < ld; ++r) {
                const std::size_t at =
                    r + static_cast<std::size_t>(c) * ld + static_cast<std::size_t>(l) * ld * ld2;
                if (symmetric && ld2 > 1 && c < l && l < ld2) {
                    // The mirror element (r, l, c), set earlier in this order.
                    w.values[at] = w.values[r + static_cast<std::size_t>(l) * ld +
                                            static_cast<std::size_t>(c) * ld * ld2];
                } else {
                    w.values[at] = in.real();
                }
            }
    return w;
}

// True when a weight array of a valid shape holds a block that is plainly not acceptable:
// a value that is not a number anywhere, a negative diagonal element (nonpositive for
// DELTA weights, which must be definite), or a 2 by 2 principal minor of the upper
// triangle clearly below zero (a zero diagonal element with a nonzero element in its row,
// for instance). Independent of the engine's factorization, and deliberately lenient.
bool plainly_invalid(const Weights& w, int n, int k, bool definite) {
    if (w.values[0] < 0.0 || (definite && w.values[0] == 0.0)) return false;  // scalar shapes
    if (!(w.ld == 1 || w.ld >= n) || !(w.ld2 == 1 || w.ld2 >= k)) return false;
    const int rows = w.ld == 1 ? 1 : n;
    auto at = [&](int i, int r, int c) {
        return w.values[i + static_cast<std::size_t>(r) * w.ld +
                        static_cast<std::size_t>(c) * w.ld * w.ld2];
    };
    for (int i = 0; i < rows; ++i) {
        if (w.ld2 == 1) {
            for (int a = 0; a < k; ++a) {
                const double v = at(i, 0, a);
                if (std::isnan(v) || v < 0.0 || (definite && v == 0.0)) return true;
            }
            continue;
        }
        for (int a = 0; a < k; ++a)
            for (int b = 0; b < k; ++b)
                if (std::isnan(at(i, a, b))) return true;
        for (int a = 0; a < k; ++a) {
            const double da = at(i, a, a);
            if (da < 0.0 || (definite && da == 0.0)) return true;
            for (int b = a + 1; b < k; ++b) {
                const double db = at(i, b, b), u = at(i, a, b);
                const double minor = da * db - u * u;
                if (minor < -1e-6 * (std::fabs(da * db) + u * u)) return true;
            }
        }
    }
    return false;
}

// A per-observation real array with leading dimension 1 or N, or its default.
std::vector<double> decode_obs_array(Bytes& in, int n, int m, int& ld, bool positive) {
    const int shape = in.range(0, 2);
    if (shape == 0) {
        ld = 1;
        return {-1.0};
    }
    ld = shape == 1 ? 1 : n;
    std::vector<double> v(static_cast<std::size_t>(ld) * (m > 0 ? m : 1));
    for (double& x : v) x = positive ? std::fabs(in.real()) : in.real();
    return v;
}

// The arguments of one call.
struct Call {
    int n, m, np, nq;
    std::vector<double> x, y, beta;
    int ldx, ldy;
    Weights we, wd;
    std::vector<int> ifixb, ifixx;
    int ldifx;
    int job, ndigit;
    double taufac, sstol, partol;
    int maxit, iprint, lunerr, lunrpt;
    std::vector<double> stpb, stpd, sclb, scld;
    int ldstpd, ldscld;
};

// One call of dodrc; info is what INFO holds on entry (a restart that allows no iteration
// returns it).
int run(const Call& c, ModelState& state, double* beta, double* work, int lwork, int* iwork,
        int liwork, int info) {
    const kalvent::Fcn fcn = [&state](int n, int m, int np, int nq, int ldrow, int ldcolm,
                                      int ldcolnp, const double* b, const double* xd, const int*,
                                      const int*, int, int ieval, double* f, double* fb, double* fd,
                                      int& istop) {
        model(state, n, m, np, nq, ldrow, ldcolm, ldcolnp, b, xd, ieval, f, fb, fd, istop);
    };
    kalvent::dodrc(fcn, c.n, c.m, c.np, c.nq, beta, c.y.data(), c.ldy, c.x.data(), c.ldx,
                   c.we.values.data(), c.we.ld, c.we.ld2, c.wd.values.data(), c.wd.ld, c.wd.ld2,
                   c.ifixb.data(), c.ifixx.data(), c.ldifx, c.job, c.ndigit, c.taufac, c.sstol,
                   c.partol, c.maxit, c.iprint, c.lunerr, c.lunrpt, c.stpb.data(), c.stpd.data(),
                   c.ldstpd, c.sclb.data(), c.scld.data(), c.ldscld, work, lwork, iwork, liwork,
                   info);
    return info;
}

// The checks of a call whose WORK or IWORK was one element short: the count error, or the
// dimension error with the digit of every short array.
void check_length_error(int info, bool workShort, bool iworkShort) {
    if (info / 10000 == 1) return;
    check(info / 10000 == 2);
    if (workShort) check(info % 10 == 1 || info % 10 == 3);
    if (iworkShort) check(info % 10 == 2 || info % 10 == 3);
}

bool argument_error(int info) {
    return info >= 10000 && info < 40000;
}

bool ran(int info) {
    return info < 10000 || info == 51000 || info >= 60000;
}

int unit(Bytes& in) {
    static constexpr int units[] = {0, 6, -1, 0};
    return units[in.range(0, 3)];
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Reports on unit 6 go nowhere: the target checks results, not texts.
    if (std::freopen("/dev/null", "w", stdout) == nullptr) __builtin_trap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    Call c{};
    c.n = in.range(1, 40);
    c.m = in.range(0, 3);
    c.np = in.range(0, 4);
    c.nq = in.range(0, 3);
    const int mm = c.m > 0 ? c.m : 1, nqq = c.nq > 0 ? c.nq : 1, npp = c.np > 0 ? c.np : 1;

    // JOB: every digit, or negative.
    const int e = in.range(0, 3), d = in.range(0, 4), cc = in.range(0, 3), b = in.range(0, 1);
    c.job = in.range(0, 15) == 0 ? -1 : 1000 * b + 100 * cc + 10 * d + e;
    const bool implicitFit = c.job >= 0 && e == 1;

    // Leading dimensions: N, a little more, or (rarely) too small.
    const int ldpick = in.range(0, 7);
    c.ldx = ldpick == 7 ? c.n - 1 : c.n + (ldpick == 6 ? 2 : 0);
    c.ldy = in.range(0, 7) == 7 ? c.n - 1 : c.n;
    const int ldx = c.ldx > 0 ? c.ldx : 1, ldy = c.ldy > 0 ? c.ldy : 1;

    // The data: a smooth curve with noise, or raw values.
    const bool raw = in.range(0, 3) == 0;
    c.x.resize(static_cast<std::size_t>(ldx) * mm);
    for (int j = 0; j < mm; ++j)
        for (int i = 0; i < ldx; ++i)
            c.x[i + static_cast<std::size_t>(j) * ldx] =
                raw ? in.real() : 0.25 * i + j + in.byte() / 1024.0;
    c.y.resize(static_cast<std::size_t>(ldy) * nqq);
    for (int l = 0; l < nqq; ++l)
        for (int i = 0; i < ldy; ++i)
            c.y[i + static_cast<std::size_t>(l) * ldy] =
                raw ? in.real() : 1.0 + 0.5 * i - l + in.byte() / 512.0;
    c.beta.resize(npp);
    for (double& v : c.beta) v = in.flag() ? in.real() : 1.0;

    c.we = decode_weights(in, c.n, nqq);
    c.wd = decode_weights(in, c.n, mm);
    if (in.range(0, 3) == 0 && !c.we.values.empty()) c.we.values[0] = std::fabs(in.real());

    c.ifixb.assign(npp, -1);
    if (in.range(0, 2) == 0)
        for (int& v : c.ifixb) v = in.range(0, 1);
    const int fixshape = in.range(0, 3);
    c.ldifx = fixshape == 2 ? c.n : fixshape == 3 ? in.range(0, 2) : 1;
    c.ifixx.assign(static_cast<std::size_t>(c.ldifx > 0 ? c.ldifx : 1) * mm, -1);
    if (fixshape != 0)
        for (int& v : c.ifixx) v = in.range(0, 1);

    c.stpb.assign(npp, -1.0);
    if (in.range(0, 2) == 0)
        for (double& v : c.stpb) v = in.real();
    c.stpd = decode_obs_array(in, c.n, c.m, c.ldstpd, false);
    c.sclb.assign(npp, -1.0);
    if (in.range(0, 2) == 0)
        for (double& v : c.sclb) v = in.real();
    c.scld = decode_obs_array(in, c.n, c.m, c.ldscld, false);

    static constexpr int ndigits[] = {-1, 0, 1, 2, 5, 10, 15, 16, 20, 1000};
    c.ndigit = ndigits[in.range(0, 9)];
    c.taufac = in.flag() ? -1.0 : in.real();
    c.sstol = in.flag() ? -1.0 : in.real();
    c.partol = in.flag() ? -1.0 : in.real();
    static constexpr int maxits[] = {-1, 0, 1, 2, 3, 5, 10, 50, 100, -5};
    c.maxit = maxits[in.range(0, 9)];
    c.iprint = in.range(0, 3) == 0 ? in.range(0, 255) * 39 + in.range(0, 9) : 0;
    if (in.range(0, 15) == 0) c.iprint = -1;
    c.lunerr = unit(in);
    c.lunrpt = unit(in);

    ModelState state;
    state.kind = static_cast<Model>(in.range(0, static_cast<int>(Model::count) - 1));
    if (implicitFit && in.flag()) state.kind = Model::implicitCircle;
    state.refuseFrom = in.range(0, 40);
    state.stopAt = in.range(0, 60);
    state.throwAt = in.range(0, 80);
    state.nanFrom = in.range(0, 40);
    state.refuseAbove = in.flag() ? kInf : 2.0 + in.range(0, 20);
    state.n = c.n, state.m = c.m, state.np = c.np, state.nq = c.nq;

    // WORK and IWORK: exactly the required lengths, or one element short.
    const kalvent::WorkPositions wp =
        kalvent::work_positions(c.n, c.m, c.np, c.nq, c.we.ld, c.we.ld2, c.job);
    const kalvent::IworkPositions ip = kalvent::iwork_positions(c.m, c.np, c.nq);
    const int shortPick = in.range(0, 15);
    const bool workShort = shortPick == 1 || shortPick == 3,
               iworkShort = shortPick >= 2 && shortPick <= 3;
    const int lwork = wp.lwork - (workShort ? 1 : 0), liwork = ip.liwork - (iworkShort ? 1 : 0);
    Exact<double> work(lwork);
    Exact<int> iwork(liwork);
    // DELTA may start from WORK (JOB digit B = 1).
    for (int k = 0; k < c.n * c.m && k < work.n; ++k) work.data()[k] = in.real();

    const bool moderate = !in.extreme();
    std::vector<double> beta = c.beta;
    const int info = run(c, state, beta.data(), work.data(), work.n, iwork.data(), iwork.n, 0);
    check(documented_info(info));
    if (argument_error(info))
        check(std::memcmp(beta.data(), c.beta.data(), npp * sizeof(double)) == 0);
    // Weights that passed the weight checks (the fit went on, or stopped later) are sound.
    if (info < 10000 || info >= 40000) {
        if (!implicitFit) check(!plainly_invalid(c.we, c.n, c.nq, false));
        if (c.job < 0 || e <= 1) check(!plainly_invalid(c.wd, c.n, c.m, true));
    }
    if (workShort || iworkShort) {
        check_length_error(info, workShort, iworkShort);
        return 0;
    }
    const bool smooth = state.kind == Model::smooth || state.kind == Model::implicitCircle;
    auto check_results = [&](int result, bool finiteInputs) {
        if (!(finiteInputs && smooth && result < 10000)) return;
        check(all_finite(beta.data(), c.np));
        check(all_finite(work.data() + wp.delta - 1, c.n * c.m));
        check(all_finite(work.data() + wp.epsilon - 1, c.n * c.nq));
        check(std::isfinite(work.data()[wp.wsumsq - 1]));
    };
    check_results(info, moderate);

    // Restarts of a fit that ran: new JOB digits B, C, D and controls, the same kind of fit;
    // sometimes the same restart once with A = 1 and once with a larger A, which must agree.
    int last = info;
    for (int r = 0; r < 2 && ran(last) && c.job >= 0 && in.flag(); ++r) {
        Call again = c;
        static constexpr int bigA[] = {1, 2, 9, 10, 11, 99, 214748};
        const int a = bigA[in.range(0, 6)];
        const int rest = 1000 * in.range(0, 1) + 100 * in.range(0, 3) + 10 * in.range(0, 4) + e;
        again.job = 10000 * a + rest;
        again.maxit = maxits[in.range(0, 9)];
        again.iprint = in.range(0, 3) == 0 ? in.range(0, 255) * 39 + in.range(0, 9) : -1;
        again.sstol = in.flag() ? -1.0 : in.real();
        again.partol = in.flag() ? -1.0 : in.real();
        const bool moderateAgain = moderate && !in.extreme();
        const bool compare = a != 1 && in.range(0, 2) == 0;
        const bool shortAgain = in.range(0, 15) == 0;

        if (shortAgain) {
            Exact<double> shortWork(lwork - 1);
            std::memcpy(shortWork.data(), work.data(), sizeof(double) * shortWork.n);
            std::vector<double> b2 = beta;
            const int i2 = run(again, state, b2.data(), shortWork.data(), shortWork.n, iwork.data(),
                               iwork.n, last);
            check(documented_info(i2));
            check_length_error(i2, true, false);
            check(std::memcmp(b2.data(), beta.data(), npp * sizeof(double)) == 0);
            return 0;
        }

        std::vector<double> savedWork, savedBeta;
        std::vector<int> savedIwork;
        ModelState savedState = state;
        if (compare) {
            savedWork.assign(work.data(), work.data() + work.n);
            savedIwork.assign(iwork.data(), iwork.data() + iwork.n);
            savedBeta = beta;
        }
        const int restarted =
            run(again, state, beta.data(), work.data(), work.n, iwork.data(), iwork.n, last);
        check(documented_info(restarted));
        check_results(restarted, moderateAgain);
        if (compare) {
            Call one = again;
            one.job = 10000 + rest;
            ModelState oneState = savedState;
            const int info1 = run(one, oneState, savedBeta.data(), savedWork.data(),
                                  static_cast<int>(savedWork.size()), savedIwork.data(),
                                  static_cast<int>(savedIwork.size()), last);
            check(info1 == restarted);
            check(std::memcmp(savedBeta.data(), beta.data(), npp * sizeof(double)) == 0);
            check(savedIwork[ip.niter - 1] == iwork.data()[ip.niter - 1]);
        }
        last = restarted;
    }
    return 0;
}
