// The window-fit program: reading the series, forming the windows, fitting and writing.
#include "driver/window.hpp"

#include <cstdlib>
#include <memory>

#include "driver/list_files.hpp"
#include "kalvent/odr.hpp"

namespace kalvent {
namespace {

// Controls of every fit: a fresh explicit orthogonal fit (E = 0) with central-difference
// derivatives (D = 1), covariance with derivatives re-evaluated at the solution (C = 0) and
// DELTA started from the DELTA area of WORK (B = 1); no reports, no error texts.
constexpr int kJob = 1010;
constexpr int kM = 1;
constexpr int kNq = 1;
constexpr int kDefaultInt = -1;
constexpr double kDefaultReal = -1.0;
constexpr int kIprint = 0;
constexpr int kLunerr = 0;
constexpr int kLunrpt = 0;

// Points of the widest window: the centred windows of 2·NHALF + 1 points when the series
// has room for one, else the last leading window of NHALF points. Only for 0 <= NHALF <=
// NPTS <= kSeriesCapacity or NHALF <= 1, where nothing overflows.
int widest_window(int npts, int nhalf) {
    const int centred = 2 * nhalf + 1;
    return npts >= centred ? centred : nhalf;
}

// The string written between slope and intercept.
constexpr const char* kSeparator = "   ";

constexpr const char* kProgram = "kalvent-window";

// INFO from which the engine refused the call (argument, dimension, value and weight errors,
// 1xxxx to 4xxxx) and from which a started fit was stopped (5xxxx, 6xxxx).
constexpr int kFirstRefusalCode = 10000;
constexpr int kFirstStopCode = 50000;
// Units digit of INFO for a fit that reached the iteration limit.
constexpr int kIterationLimit = 4;

// Why a fit is in doubt, for its line on standard error.
const char* doubt_reason(int info) {
    if (info >= kFirstStopCode) return "fit stopped";
    if (info >= kFirstRefusalCode) return "fit refused";
    if (info % 10 == kIterationLimit) return "iteration limit reached";
    return "rank-deficient Jacobian";
}

}  // namespace

void fcn(int n, int /*m*/, int /*np*/, int /*nq*/, int /*ldrow*/, int /*ldcolm*/, int /*ldcolnp*/,
         const double* beta, const double* xplusdelta, const int* /*ifixb*/, const int* /*ifixx*/,
         int /*ldifx*/, int ieval, double* f, double* /*dfdbeta*/, double* /*dfddelta*/,
         int& /*istop*/) {
    if (ieval % 10 <= 0) return;
    for (int i = 0; i < n; ++i) f[i] = beta[0] * xplusdelta[i] + beta[1];
}

std::string window_refusal(int npts, int nhalf) {
    char text[200];
    if (npts < 0 || npts > kSeriesCapacity) {
        std::snprintf(text, sizeof text,
                      "%s: NPTS = %d in \"input\": the number of points must lie between 0 "
                      "and %d (the series capacity)\n",
                      kProgram, npts, kSeriesCapacity);
    } else if (nhalf < 0) {
        std::snprintf(text, sizeof text,
                      "%s: NHALF = %d in \"input\": the half-width must be at least 0\n", kProgram,
                      nhalf);
    } else if (nhalf >= 2 && nhalf > npts) {
        std::snprintf(text, sizeof text,
                      "%s: NHALF = %d in \"input\" exceeds NPTS = %d: the leading and "
                      "trailing windows would reach past the series\n",
                      kProgram, nhalf, npts);
    } else if (const int widest = widest_window(npts, nhalf); widest > kWindowCapacity) {
        std::snprintf(text, sizeof text,
                      "%s: NHALF = %d in \"input\" forms windows of %d points, more than "
                      "the window capacity of %d points\n",
                      kProgram, nhalf, widest, kWindowCapacity);
    } else {
        return {};
    }
    return text;
}

int fit_window(WindowFits& s, int first, int n) {
    for (int i = 0; i < n; ++i) {
        s.x[i] = s.xseries[first - 1 + i];
        s.y[i] = s.yseries[first - 1 + i];
    }
    // A plain function fits std::function's small-object storage: no allocation per call.
    static const Fcn model = fcn;
    int info = 0;
    dodrc(model, n, kM, WindowFits::kNp, kNq, s.beta, s.y, kWindowCapacity, s.x, kWindowCapacity,
          s.we, WindowFits::kLdwe, WindowFits::kLd2we, s.wd, WindowFits::kLdwd, WindowFits::kLd2wd,
          s.ifixb, s.ifixx, WindowFits::kLdifx, kJob, kDefaultInt, kDefaultReal, kDefaultReal,
          kDefaultReal, kDefaultInt, kIprint, kLunerr, kLunrpt, s.stpb, s.stpd, WindowFits::kLdstpd,
          s.sclb, s.scld, WindowFits::kLdscld, s.work, WindowFits::kLwork, s.iwork,
          WindowFits::kLiwork, info);
    return info;
}

bool fit_in_doubt(int info) {
    return info >= kFirstRefusalCode || info % 10 == kIterationLimit || (info / 10) % 10 >= 1;
}

void fit_all_windows(WindowFits& s, ListWriter& output, std::FILE* diagnostics) {
    auto fit = [&](int first, int n) {
        const int info = fit_window(s, first, n);
        write_line_or_stop(output, s.beta[0], kSeparator, s.beta[1]);
        if (fit_in_doubt(info))
            std::fprintf(diagnostics, "%s: window of points %d to %d: %s, INFO = %d\n", kProgram,
                         first, first + n - 1, doubt_reason(info), info);
    };
    const int npts = s.npts, nhalf = s.nhalf;
    for (int k = 2; k <= nhalf; ++k) fit(1, k);
    const int centred = 2 * nhalf + 1;
    for (int start = 0; start <= npts - centred; ++start) fit(start + 1, centred);
    for (int k = nhalf; k >= 2; --k) fit(npts - k + 1, k);
}

int run_window_program() {
    // The program's fixed arrays (57 kB), allocated once before anything is read.
    const auto fits = std::make_unique<WindowFits>();
    WindowFits& s = *fits;
    ListReader input;
    open_input_or_stop(input, "input");
    read_or_stop(input, {s.npts, s.nhalf});
    const std::string refusal = window_refusal(s.npts, s.nhalf);
    if (!refusal.empty()) {
        std::fputs(refusal.c_str(), stderr);
        return EXIT_FAILURE;
    }
    for (int i = 0; i < s.npts; ++i) read_or_stop(input, {s.xseries[i], s.yseries[i]});

    ListWriter output;
    open_output_or_stop(output, "output");
    fit_all_windows(s, output, stderr);
    close_output_or_stop(output);
    return EXIT_SUCCESS;
}

}  // namespace kalvent
