// Argument checks of a fresh fit.
#include "engine/check_arguments.hpp"

#include <cmath>

#include "engine/dmprec.hpp"
#include "engine/info_codes.hpp"
#include "engine/pack_free.hpp"
#include "linalg/view.hpp"

namespace kalvent {

namespace {
// Result codes of the three groups and their digits (info_codes.hpp).
using info_code::kCountError, info_code::kCountN, info_code::kCountM, info_code::kCountNpunfix,
    info_code::kCountNq;
using info_code::kDimensionError, info_code::kDimLdy, info_code::kDimLdx, info_code::kDimWe,
    info_code::kDimWd, info_code::kDimLdifx, info_code::kDimLdstpd, info_code::kDimLdscld,
    info_code::kDimLwork, info_code::kDimLiwork;
using info_code::kValueError, info_code::kValueScld, info_code::kValueSclb, info_code::kValueStpd,
    info_code::kValueStpb, info_code::kValueSmallStep;

// A per-observation leading dimension: one shared row, or one row per observation.
bool per_observation_ok(int ld, int n) {
    // A length strictly between 1 and n is refused: with n = 10, ld = 1 and ld = 12 pass, while ld
    // = 5 fits neither one shared row nor ten separate ones.
    return ld == 1 || ld >= n;
}
// A second dimension: diagonal weights, or full k by k blocks.
bool block_ok(int ld2, int k) {
    return ld2 == 1 || ld2 >= k;
}

// True when some element of the N by M array a (leading dimension ld) satisfies bad,
// scanning column by column and only the first row when ld < N; stops at the first one.
template <class Bad>
bool any_element(int n, int m, const double* a, int ld, Bad bad) {
    const Mat<const double> A(a, ld);
    // The sizes have passed their checks by now, so an ld below n can only be 1; scanning n rows
    // would then run into the following columns.
    const int rows = ld < n ? 1 : n;
    for (int j = 1; j <= m; ++j) {
        for (int i = 1; i <= rows; ++i) {
            if (bad(A(i, j))) return true;
        }
    }
    return false;
}

// The base 30000 goes in once, with the first value error; later ones add their digit alone. Bad
// SCLB and STPB elements give 30100, then 31100.
void add_value_error(int& info, int digit) {
    info = info == 0 ? kValueError + digit : info + digit;
}
}  // namespace

void check_argument_sizes(const FitArguments& a, const JobFlags& jf, const WorkLengths& need,
                          int& info) {
    const int n = a.n, m = a.m, np = a.np, nq = a.nq;
    const int* const ifixb = a.ifixb;
    const bool orthofit = jf.orthoFit;
    int npunfix = np;
    // np is tested first because ifixb[0] need not exist when np < 1; npunfix then stays at np and
    // fails the count test below. A negative first flag leaves all np parameters free.
    if (np >= 1 && ifixb[0] >= 0) {
        npunfix = 0;
        for (int k = 1; k <= np; ++k) {
            if (beta_free(ifixb, k)) ++npunfix;
        }
    }

    // With n < 1 one of these two tests fails as well, so n = 0 with np = 2 free parameters and
    // valid m and nq gives 11010.
    const bool badNpunfix = npunfix < 1 || npunfix > n;
    if (n < 1 || m < 1 || badNpunfix || nq < 1) {
        info = kCountError;
        if (n < 1) info += kCountN;
        if (m < 1) info += kCountM;
        if (badNpunfix) info += kCountNpunfix;
        if (nq < 1) info += kCountNq;
        return;
    }

    // All flags are computed before any digit is added, so one INFO reports every bad dimension.
    // LDWE and LD2WE share a flag and add their digit once; LDX and LWORK both too small give
    // 22001.
    const bool badLdy = !jf.implicitFit && a.ldy < n;
    const bool badLdx = a.ldx < n;
    const bool badWe = !per_observation_ok(a.ldwe, n) || !block_ok(a.ld2we, nq);
    const bool badWd = orthofit && (!per_observation_ok(a.ldwd, n) || !block_ok(a.ld2wd, m));
    const bool badLdifx = orthofit && !per_observation_ok(a.ldifx, n);
    const bool badLdstpd = orthofit && !per_observation_ok(a.ldstpd, n);
    const bool badLdscld = orthofit && !per_observation_ok(a.ldscld, n);
    const bool badLwork = a.lwork < need.lwork;
    const bool badLiwork = a.liwork < need.liwork;
    if (badLdy || badLdx || badWe || badWd || badLdifx || badLdstpd || badLdscld || badLwork ||
        badLiwork) {
        info = kDimensionError;
        if (badLdy) info += kDimLdy;
        if (badLdx) info += kDimLdx;
        if (badWe) info += kDimWe;
        if (badWd) info += kDimWd;
        if (badLdifx) info += kDimLdifx;
        if (badLdstpd) info += kDimLdstpd;
        if (badLdscld) info += kDimLdscld;
        if (badLwork) info += kDimLwork;
        if (badLiwork) info += kDimLiwork;
    }
}

bool supplied_step_too_small(const FitArguments& a, const JobFlags& jf) {
    const double* const stpb = a.stpb;
    const double* const stpd = a.stpd;
    const bool stepsUsed = !jf.userDeriv || jf.checkDeriv;
    if (!stepsUsed) return false;
    const double epsmach = dmprec();
    const auto tooSmall = [epsmach](double h) { return std::abs(h) < epsmach; };
    // The first element alone decides whether the steps are scanned: {0.1, 0} is caught at its
    // second element, while {0, 0.1} is not scanned at all.
    if (stpb[0] > 0.0 && any_element(a.np, 1, stpb, a.np, tooSmall)) return true;
    return jf.orthoFit && stpd[0] > 0.0 && any_element(a.n, a.m, stpd, a.ldstpd, tooSmall);
}

void check_arguments(const FitArguments& a, const JobFlags& jf, const WorkLengths& need,
                     int& info) {
    check_argument_sizes(a, jf, need, info);
    // The value scans below use the sizes as loop bounds and the leading dimensions as strides, so
    // they must not run after a size error.
    if (info != 0) return;

    // Written as !(x > 0) would turn a not-a-number into an error; these tests let it pass.
    const auto notPositive = [](double v) { return v <= 0.0; };
    const int n = a.n, m = a.m, np = a.np;
    const bool orthofit = jf.orthoFit, userderiv = jf.userDeriv;
    const double *const scld = a.scld, *const sclb = a.sclb, *const stpb = a.stpb,
                        *const stpd = a.stpd;
    if (orthofit && scld[0] > 0.0 && any_element(n, m, scld, a.ldscld, notPositive)) {
        info = kValueError + kValueScld;
    }
    if (sclb[0] > 0.0 && any_element(np, 1, sclb, np, notPositive)) {
        add_value_error(info, kValueSclb);
    }
    if (userderiv && orthofit && stpd[0] > 0.0 && any_element(n, m, stpd, a.ldstpd, notPositive)) {
        add_value_error(info, kValueStpd);
    }
    if (userderiv && stpb[0] > 0.0 && any_element(np, 1, stpb, np, notPositive)) {
        add_value_error(info, kValueStpb);
    }
    // When user derivatives are to be checked, a zero in STPB after a positive first element fails
    // here as well as above, giving 31040; with finite differences it fails only here, giving
    // 30040.
    if (supplied_step_too_small(a, jf)) {
        add_value_error(info, kValueSmallStep);
    }
}

}  // namespace kalvent
