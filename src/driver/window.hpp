// The window-fit program: straight lines y = BETA(1)·x + BETA(2) fitted by orthogonal
// distance regression to successive windows of a data series.
//
// The program reads "input" in the working directory: two integers NPTS and NHALF, then
// NPTS records of x and y (free format, driver/list_read.hpp). It fits, in this order,
//   - the leading windows of points 1 … K for K = 2, …, NHALF,
//   - the centred windows of N = 2·NHALF + 1 points, points S+1 … S+N for S = 0, …, NPTS−N,
//   - the trailing windows of the last K points for K = NHALF, …, 2,
// and writes one line of "output" per window: the slope, three blanks and the intercept
// (driver/list_write.hpp). Each fit calls dodrc with fixed controls (explicit model, central
// differences, everything else defaulted, no texts) and starts where the previous window's
// fit ended: BETA is carried from (1, 1), and WORK, zero-filled once, is carried too, so each
// fit takes its starting DELTA from the first N elements of WORK.
//
// Storage is fixed: 1000 series points and 100 points per window; nothing is allocated
// while the windows are fitted.
//
// Input the program cannot serve is refused right after NPTS and NHALF are read, before any
// data record: one line on standard error naming the value and its limit, a failure exit
// status, and "output" neither created nor touched. A fit that the engine refused or that
// ended in doubt (INFO >= 10000, the iteration limit, a rank-deficient Jacobian) still gets
// its line, and one line on standard error names the window and INFO; the exit status stays
// 0. Failures to read "input" or to write "output" end the program with the diagnostic of
// the free-format layer (driver/list_files.hpp).
#pragma once

#include <cstdio>
#include <string>

#include "driver/list_write.hpp"

namespace kalvent {

inline constexpr int kSeriesCapacity = 1000;  // points of the series
inline constexpr int kWindowCapacity = 100;   // points of one window (LDX = LDY)

// The straight-line model routine, with the model-routine contract of kalvent/odr.hpp:
// when the units digit of ieval is at least 1 it sets f(i) = beta(1)·xplusdelta(i) + beta(2)
// for i = 1 … n; otherwise it does nothing. It never sets istop and never supplies
// derivatives (the fit differentiates it by central differences).
void fcn(int n, int m, int np, int nq, int ldrow, int ldcolm, int ldcolnp, const double* beta,
         const double* xplusdelta, const int* ifixb, const int* ifixx, int ldifx, int ieval,
         double* f, double* dfdbeta, double* dfddelta, int& istop);

// Why the program refuses NPTS and NHALF as read: one line (ended by a newline) naming the
// value and the limit it breaks, or an empty text when the program can serve them. Refused:
// NPTS outside 0 … kSeriesCapacity; NHALF < 0; NHALF >= 2 with NHALF > NPTS (the leading
// and trailing windows would reach past the series); any window of more than
// kWindowCapacity points (NHALF >= 50 with centred windows, or NHALF > kWindowCapacity).
std::string window_refusal(int npts, int nhalf);

// Every array of the program, owned for the whole run; BETA, WORK and IWORK are carried
// from window to window.
struct WindowFits {
    static constexpr int kNp = 2;        // slope and intercept
    static constexpr int kLwork = 4072;  // WORK length (a 100-point window needs 1855)
    static constexpr int kLiwork = 30;   // IWORK length (25 needed)
    static constexpr int kLdwe = 100, kLd2we = 2;
    static constexpr int kLdwd = 100, kLd2wd = 1;
    static constexpr int kLdifx = 100, kLdstpd = 1, kLdscld = 1;

    int npts = 0;
    int nhalf = 0;
    double xseries[kSeriesCapacity] = {};
    double yseries[kSeriesCapacity] = {};
    double x[kWindowCapacity] = {};
    double y[kWindowCapacity] = {};
    double beta[kNp] = {1.0, 1.0};
    double work[kLwork] = {};
    int iwork[kLiwork] = {};
    // Controls in their default form: only the first element of each is read.
    double we[kLdwe * kLd2we] = {-1.0};
    double wd[kLdwd * kLd2wd] = {-1.0};
    int ifixb[kNp] = {-1};
    int ifixx[kLdifx] = {-1};
    double stpb[kNp] = {-1.0};
    double stpd[kLdstpd] = {-1.0};
    double sclb[kNp] = {-1.0};
    double scld[kLdscld] = {-1.0};
};

// Fits the window of n points starting at point `first` (1-based) of the series: copies
// them into x and y and calls dodrc from the carried BETA and WORK. Returns INFO. n must not
// exceed kWindowCapacity and the window must lie inside the series (window_refusal keeps
// the program's windows there).
int fit_window(WindowFits& fits, int first, int n);

// True when INFO says the fit was refused or stopped (>= 10000), reached the iteration
// limit (units digit 4) or ended with a rank-deficient Jacobian (tens digit >= 1).
bool fit_in_doubt(int info);

// Fits every window of the series in fits (npts, nhalf, xseries, yseries already set and
// accepted by window_refusal) in the program's order, writing each window's line to
// `output` (ending the program when a line cannot be written) and, for a fit in doubt, one
// line naming the window and INFO to `diagnostics`.
void fit_all_windows(WindowFits& fits, ListWriter& output, std::FILE* diagnostics);

// The whole program in the working directory: returns the exit status (0, or EXIT_FAILURE
// for refused input); read and write failures end the process with their diagnostic.
int run_window_program();

}  // namespace kalvent
