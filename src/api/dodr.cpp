// The two entry points of the engine: each runs its fit with the fixed-column report
// writers as the engine's outlet for texts.
#include "engine/fit_with_continuation.hpp"
#include "kalvent/odr.hpp"
#include "reports/destination.hpp"
#include "reports/report_writer.hpp"

namespace kalvent {
namespace {

// A first DELTA weight of exactly zero means unit weights: the engine then uses its own
// one-element weight array instead of the caller's.
struct DeltaWeights {
    const double* wd;
    int ldwd;
    int ld2wd;
};

DeltaWeights delta_weights(const double* wd, int ldwd, int ld2wd, const double* unit) {
    if (wd[0] == 0.0) return DeltaWeights{unit, 1, 1};
    return DeltaWeights{wd, ldwd, ld2wd};
}

constexpr double kUnitWeight[1] = {-1.0};  // scalar weight shape, weight 1

}  // namespace

void dodr(const Fcn& fcn, int n, int m, int np, int nq, double* beta, const double* y, int ldy,
          const double* x, int ldx, const double* we, int ldwe, int ld2we, const double* wd,
          int ldwd, int ld2wd, int job, int iprint, int lunerr, int lunrpt, double* work, int lwork,
          int* iwork, int liwork, int& info) {
    // The controls dodr omits, in their default form.
    const int ifixb[1] = {-1};
    const int ifixx[1] = {-1};
    const double stpb[1] = {-1.0}, stpd[1] = {-1.0};
    const double sclb[1] = {-1.0}, scld[1] = {-1.0};
    const DeltaWeights w = delta_weights(wd, ldwd, ld2wd, kUnitWeight);
    // A report that cannot be written stops the later reports of this call, not the fit.
    const FitReportScope reports;
    const ReportWriter writer;
    const FitArguments a{&fcn, n,    m,     np,   nq,     beta,    y,      ldy,    x,    ldx,
                         we,   ldwe, ld2we, w.wd, w.ldwd, w.ld2wd, ifixb,  ifixx,  1,    job,
                         -1,   -1.0, -1.0,  -1.0, -1,     iprint,  lunerr, lunrpt, stpb, stpd,
                         1,    sclb, scld,  1,    work,   lwork,   iwork,  liwork};
    fit_with_continuation(writer, true, a, info);
}

void dodrc(const Fcn& fcn, int n, int m, int np, int nq, double* beta, const double* y, int ldy,
           const double* x, int ldx, const double* we, int ldwe, int ld2we, const double* wd,
           int ldwd, int ld2wd, const int* ifixb, const int* ifixx, int ldifx, int job, int ndigit,
           double taufac, double sstol, double partol, int maxit, int iprint, int lunerr,
           int lunrpt, const double* stpb, const double* stpd, int ldstpd, const double* sclb,
           const double* scld, int ldscld, double* work, int lwork, int* iwork, int liwork,
           int& info) {
    const DeltaWeights w = delta_weights(wd, ldwd, ld2wd, kUnitWeight);
    const FitReportScope reports;  // as in dodr
    const ReportWriter writer;
    const FitArguments a{&fcn,  n,      m,      np,     nq,     beta,   y,      ldy,
                         x,     ldx,    we,     ldwe,   ld2we,  w.wd,   w.ldwd, w.ld2wd,
                         ifixb, ifixx,  ldifx,  job,    ndigit, taufac, sstol,  partol,
                         maxit, iprint, lunerr, lunrpt, stpb,   stpd,   ldstpd, sclb,
                         scld,  ldscld, work,   lwork,  iwork,  liwork};
    fit_with_continuation(writer, false, a, info);
}

}  // namespace kalvent
