// The picture: data with error bars, the fitted curve (or zero contour), a thin segment
// from each point to its fitted point, a ring around each point a robust fit weighted below
// one half, and the residuals in a panel beneath. gnuplot runs
// in a private scratch directory on a script whose file names are fixed; only titles and
// labels carry user text, quoted by gnuplot_quote.
#include "fitcmd/plot.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <utility>
#include <vector>

#include "fit/text_utils.hpp"
#include "fitcmd/files.hpp"
#include "kalvent/prediction.hpp"
#include "kalvent/result_fields.hpp"

namespace kalvent::fitcmd {
namespace {

constexpr int kCurvePoints = 500;         // samples of an explicit model's curve
constexpr int kContourGrid = 200;         // grid points per side for an implicit model
constexpr double kRangePadding = 0.05;    // of the data's span, on each side
constexpr const char* kGnuplotPackage = "gnuplot-nox";
constexpr const char* kGnuplot = "gnuplot";
constexpr int kExecFailed = 127;

// The picture's size (pixels of the PNG, units of the SVG) and where its two panels stand,
// as fractions of it from the bottom left. The explicit model's panels share the x axis,
// whose numbers stand under the lower panel only; the implicit model's upper panel has
// its own x axis (u), numbered and labelled, so it ends higher.
constexpr int kPictureWidth = 960, kPictureHeight = 760;
struct PanelFrame {
    double left, right, bottom, top;
};
constexpr PanelFrame kExplicitUpper{0.11, 0.97, 0.37, 0.89};
constexpr PanelFrame kImplicitUpper{0.11, 0.97, 0.42, 0.89};
constexpr PanelFrame kLower{0.11, 0.97, 0.08, 0.31};
constexpr PanelFrame kImplicitLower{0.11, 0.97, 0.08, 0.29};

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A number of gnuplot's data files: 17 significant digits, "NaN" (a missing value) when it
// is not finite.
std::string plot_number(double v) { return std::isfinite(v) ? r17(v) : "NaN"; }

struct Range {
    double lo, hi;
};

// The span of the given columns' values, padded; a single value gets a unit span.
Range padded_range(std::initializer_list<Eigen::VectorXd> columns) {
    double lo = INFINITY, hi = -INFINITY;
    for (const Eigen::VectorXd& c : columns) {
        if (c.size() == 0) continue;
        lo = std::min(lo, c.minCoeff());
        hi = std::max(hi, c.maxCoeff());
    }
    if (!(lo < hi)) {
        const double mid = std::isfinite(lo) ? lo : 0.0;
        return {mid - 0.5, mid + 0.5};
    }
    const double pad = kRangePadding * (hi - lo);
    return {lo - pad, hi + pad};
}

// The ranges of u and v widened (about their middles) so that one unit of u and one of v
// are as long on the panel `frame`: a circle is drawn round.
std::pair<Range, Range> equal_scales(Range u, Range v, const PanelFrame& frame) {
    const double width = (frame.right - frame.left) * kPictureWidth;
    const double height = (frame.top - frame.bottom) * kPictureHeight;
    const double per_pixel = std::max((u.hi - u.lo) / width, (v.hi - v.lo) / height);
    const auto widened = [per_pixel](Range r, double pixels) {
        const double middle = 0.5 * (r.lo + r.hi), half = 0.5 * per_pixel * pixels;
        return Range{middle - half, middle + half};
    };
    return {widened(u, width), widened(v, height)};
}

double deviation(const Deviations& s, Eigen::Index i, Eigen::Index j) {
    if (s.size() == 0) return 0.0;
    return s.rows() == 1 ? s(0, j) : s(i, j);
}

// "with xyerrorbars" and its columns, or less when a standard deviation is not given.
std::string data_style(bool has_sx, bool has_sy) {
    if (has_sx && has_sy) return "using 1:2:3:4 with xyerrorbars";
    if (has_sx) return "using 1:2:3 with xerrorbars";
    if (has_sy) return "using 1:2:4 with yerrorbars";
    return "using 1:2 with points";
}

std::string terminal_line(PictureFormat f) {
    const std::string size = " size " + std::to_string(kPictureWidth) + "," + std::to_string(kPictureHeight);
    return f == PictureFormat::png
               ? "set terminal pngcairo" + size + " noenhanced font 'sans,10'\nset output 'plot.png'\n"
               : "set terminal svg" + size + " noenhanced font 'sans,10' background '#ffffff'\n"
                 "set output 'plot.svg'\n";
}

std::string margins(const PanelFrame& f) {
    return "set lmargin at screen " + r17(f.left) + "\nset rmargin at screen " + r17(f.right) +
           "\nset tmargin at screen " + r17(f.top) + "\nset bmargin at screen " + r17(f.bottom) + "\n";
}

// The upper panel: its frame, the title and key above it, its axis labels. An empty
// `xlabel` leaves its x axis without numbers (the lower panel's numbers serve it).
std::string upper_panel(const PanelFrame& frame, const std::string& title, const std::string& xlabel,
                        const std::string& ylabel) {
    return "set multiplot\n" + margins(frame) +
           "set grid lc rgb '#dddddd'\nset key horizontal right top at screen 0.97, 0.94\n"
           "set label 1 " + gnuplot_quote(title) + " at screen 0.11, 0.97 left\n"
           "set ylabel " + gnuplot_quote(ylabel) + "\n" +
           (xlabel.empty() ? "set format x ''\n" : "set format x '% g'\nset xlabel " + gnuplot_quote(xlabel) + "\n");
}

std::string lower_panel(const PanelFrame& frame, const std::string& xlabel, const std::string& ylabel) {
    return margins(frame) + "unset label 1\nunset key\n"
           "set format x '% g'\nset xlabel " + gnuplot_quote(xlabel) + "\nset ylabel " +
           gnuplot_quote(ylabel) + "\nset autoscale y\n";
}

const char* kDataStyle = " pt 7 ps 0.7 lc rgb '#1f4e9c' title 'data'";
const char* kSegmentStyle = " with vectors nohead lw 0.6 lc rgb '#d62728' title 'to fitted point'";
const char* kCurveStyle = " with lines lw 2 lc rgb '#2a9d3a'";
// Points a robust fit weighted below one half (column 8 of data.dat holds the weight).
constexpr double kDownweighted = 0.5;
const char* kDownweightedStyle = " with points pt 6 ps 1.8 lw 1.5 lc rgb '#d62728'";

// The robust weight of point i as data.dat's last column (1 for an ordinary fit).
std::string weight_column(const Result& r, Eigen::Index i) {
    return " " + plot_number(i < r.robust_weights.rows() ? r.robust_weights(i, 0) : 1.0);
}

// The loss of a robust fit for the picture's title ("" for an ordinary fit).
std::string loss_words(const Problem& p) {
    if (!p.robust()) return "";
    return ", " + std::string(to_string(p.loss)) + " loss, f_scale " + significant_text(p.f_scale, 6);
}

// The plot's layer that circles the down-weighted points, at the columns x:y of data.dat.
std::string downweighted_layer(const Problem& p, const std::string& x, const std::string& y) {
    if (!p.robust()) return "";
    return ", \\\n  'data.dat' using " + x + ":($8 < " + plot_number(kDownweighted) + " ? " + y +
           " : 1/0)" + kDownweightedStyle + " title 'down-weighted (weight < " +
           plot_number(kDownweighted) + ")'";
}

void write_text_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush()) throw InputError("cannot write the plot's file " + path);
}

// One x column and one response: the data, the curve over the data's range, residuals.
void explicit_inputs(const std::string& dir, const Problem& p, const Result& r, PictureFormat format,
                     double band_level) {
    const Eigen::Index n = p.x.rows();
    std::string data;
    for (Eigen::Index i = 0; i < n; ++i)
        data += plot_number(p.x(i, 0)) + " " + plot_number(p.y(i, 0)) + " " + plot_number(deviation(p.sx, i, 0)) + " " +
                plot_number(deviation(p.sy, i, 0)) + " " + plot_number(r.x_fit(i, 0)) + " " + plot_number(r.y_fit(i, 0)) + " " +
                plot_number(p.y(i, 0) - r.y_fit(i, 0)) + weight_column(r, i) + "\n";
    write_text_file(dir + "/data.dat", data);

    const Range xr = padded_range({p.x.col(0), r.x_fit.col(0)});
    std::vector<double> grid(kCurvePoints), f(kCurvePoints);
    for (int i = 0; i < kCurvePoints; ++i) grid[i] = xr.lo + (xr.hi - xr.lo) * i / (kCurvePoints - 1);
    p.model.evaluator().evaluate(kCurvePoints, r.beta.data(), grid.data(), kCurvePoints, f.data(), kCurvePoints);
    std::vector<double> half(kCurvePoints, 0.0);
    if (band_level > 0.0) {
        BandOptions o;
        o.level = band_level;
        const Band band = curve_band(p.model.dynamic_model(), r,
                                     Eigen::Map<const Eigen::VectorXd>(grid.data(), kCurvePoints), o);
        for (int i = 0; i < kCurvePoints; ++i) half[i] = band.half_width(i, 0);
    }
    std::string curve;
    for (int i = 0; i < kCurvePoints; ++i)
        curve += std::isfinite(f[i]) ? plot_number(grid[i]) + " " + plot_number(f[i]) + " " +
                                           plot_number(f[i] - half[i]) + " " + plot_number(f[i] + half[i]) + "\n"
                                     : "\n";
    write_text_file(dir + "/curve.dat", curve);

    const std::string method = p.method == FitMethod::ols ? "least squares" : "orthogonal distance regression";
    std::string script = terminal_line(format);
    script += upper_panel(kExplicitUpper,
                          p.y_names[0] + " = " + p.model.formulas()[0] + "   (" + method + loss_words(p) + ")", "",
                          p.y_names[0]);
    script += "set xrange [" + plot_number(xr.lo) + ":" + plot_number(xr.hi) + "]\n";
    char band_title[64];
    std::snprintf(band_title, sizeof band_title, "%g%% confidence band", band_level * 100);
    const std::string band = band_level > 0.0 ? "'curve.dat' using 1:3:4 with filledcurves fc rgb '#2a9d3a' "
                                                "fs transparent solid 0.2 noborder title '" +
                                                    std::string(band_title) + "', \\\n  "
                                              : "";
    script += "plot " + band + "'data.dat' " + data_style(p.sx.size() > 0, p.sy.size() > 0) + kDataStyle +
              ", \\\n  'data.dat' using 1:2:($5-$1):($6-$2)" + kSegmentStyle +
              ", \\\n  'curve.dat' using 1:2" + kCurveStyle + " title 'fitted curve'" +
              downweighted_layer(p, "1", "$2") + "\n";
    script += lower_panel(kLower, p.x_names[0], "residual " + p.y_names[0] + " - fit");
    // The band about zero in the residuals' panel, where its width shows.
    const std::string residual_band =
        band_level > 0.0 ? "'curve.dat' using 1:($2-$4):($4-$2) with filledcurves fc rgb '#2a9d3a' "
                           "fs transparent solid 0.2 noborder, "
                         : "";
    script += "plot " + residual_band + "0 with lines lc rgb '#888888', 'data.dat' using 1:7 with impulses lc rgb '#1f4e9c', "
              "'data.dat' using 1:7 with points pt 7 ps 0.6 lc rgb '#1f4e9c'" +
              downweighted_layer(p, "1", "$7") + "\n";
    script += "unset multiplot\n";
    write_text_file(dir + "/plot.gp", script);
}

// An implicit model in two variables: the zero contour of f over the data's range.
void implicit_inputs(const std::string& dir, const Problem& p, const Result& r, PictureFormat format) {
    const Eigen::Index n = p.x.rows();
    std::string data;
    for (Eigen::Index i = 0; i < n; ++i)
        data += plot_number(p.x(i, 0)) + " " + plot_number(p.x(i, 1)) + " " + plot_number(deviation(p.sx, i, 0)) + " " +
                plot_number(deviation(p.sx, i, 1)) + " " + plot_number(r.x_fit(i, 0)) + " " + plot_number(r.x_fit(i, 1)) + " " +
                plot_number(r.delta.row(i).norm()) + weight_column(r, i) + "\n";
    write_text_file(dir + "/data.dat", data);

    const auto [ur, vr] = equal_scales(padded_range({p.x.col(0), r.x_fit.col(0)}),
                                       padded_range({p.x.col(1), r.x_fit.col(1)}), kImplicitUpper);
    std::vector<double> uv(2 * kContourGrid), f(kContourGrid);
    FormulaEvaluator evaluator = p.model.evaluator();
    std::string grid;
    for (int a = 0; a < kContourGrid; ++a) {
        const double u = ur.lo + (ur.hi - ur.lo) * a / (kContourGrid - 1);
        for (int b = 0; b < kContourGrid; ++b) {
            uv[b] = u;
            uv[kContourGrid + b] = vr.lo + (vr.hi - vr.lo) * b / (kContourGrid - 1);
        }
        evaluator.evaluate(kContourGrid, r.beta.data(), uv.data(), kContourGrid, f.data(), kContourGrid);
        for (int b = 0; b < kContourGrid; ++b)
            grid += plot_number(u) + " " + plot_number(uv[kContourGrid + b]) + " " + plot_number(f[b]) + "\n";
        grid += "\n";
    }
    write_text_file(dir + "/grid.dat", grid);

    std::string script =
        "set table 'contour.dat'\nunset surface\nset contour base\nset cntrparam levels discrete 0\n"
        "splot 'grid.dat' using 1:2:3 with lines\nunset table\nunset contour\nset surface\n";
    script += terminal_line(format);
    script += upper_panel(kImplicitUpper,
                          "0 = " + p.model.formulas()[0] + "   (implicit orthogonal distance regression" +
                              loss_words(p) + ")",
                          p.x_names[0], p.x_names[1]);
    script += "set xrange [" + plot_number(ur.lo) + ":" + plot_number(ur.hi) + "]\nset yrange [" + plot_number(vr.lo) + ":" +
              plot_number(vr.hi) + "]\n";
    const bool has_sx = p.sx.size() > 0;
    script += "plot 'data.dat' " + data_style(has_sx, has_sx) + kDataStyle +
              ", \\\n  'data.dat' using 1:2:($5-$1):($6-$2)" + kSegmentStyle +
              ", \\\n  'contour.dat' using 1:2" + kCurveStyle + " title 'fitted curve (f = 0)'" +
              downweighted_layer(p, "1", "$2") + "\n";
    script += lower_panel(kImplicitLower, "point", "distance to the curve");
    script += "set xrange [0:" + std::to_string(n + 1) + "]\n";
    script += "plot 'data.dat' using ($0+1):7 with impulses lc rgb '#1f4e9c', "
              "'data.dat' using ($0+1):7 with points pt 7 ps 0.6 lc rgb '#1f4e9c'" +
              downweighted_layer(p, "($0+1)", "$7") + "\n";
    script += "unset multiplot\n";
    write_text_file(dir + "/plot.gp", script);
}

// Runs gnuplot on plot.gp in `dir` (no shell; standard streams to gnuplot.log). Returns
// its exit status, or -1 when it did not end normally.
int run_gnuplot(const std::string& dir) {
    const std::string log = dir + "/gnuplot.log";
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(dir.c_str()) != 0) _exit(kExecFailed);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // -d: no initialization files of the user, the picture is the same for everyone.
        char* const argv[] = {const_cast<char*>(kGnuplot), const_cast<char*>("-d"),
                              const_cast<char*>("plot.gp"), nullptr};
        execvp(kGnuplot, argv);
        _exit(kExecFailed);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string first_error_line(const std::string& log) {
    std::istringstream in(log);
    std::string line, last;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t^") == std::string::npos) continue;
        last = line;
        if (line.find("rror") != std::string::npos) return line;
    }
    return last;
}

}  // namespace

PictureFormat check_plot_request(const std::string& file, const Problem& p) {
    const std::string ext = lower(std::filesystem::path(file).extension().string());
    PictureFormat format;
    if (ext == ".png") format = PictureFormat::png;
    else if (ext == ".svg") format = PictureFormat::svg;
    else throw InputError("--plot " + file + ": the picture's file name ends in .png or .svg");
    const bool shown = p.implicit ? p.x.cols() == 2 : (p.x.cols() == 1 && p.y.cols() == 1);
    if (!shown)
        throw InputError("--plot draws one x column against one response, or an implicit model "
                         "in two variables");
    return format;
}

std::string gnuplot_quote(const std::string& text) {
    std::string q = "'";
    for (char c : text) {
        if (c == '\'') q += "''";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) q += ' ';
        else q += c;
    }
    return q + "'";
}

void write_plot_inputs(const std::string& dir, const Problem& p, const Result& r, PictureFormat format,
                       double band_level) {
    if (p.implicit) implicit_inputs(dir, p, r, format);
    else explicit_inputs(dir, p, r, format, band_level);
}

bool gnuplot_available() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::istringstream dirs(path);
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + kGnuplot;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
            return true;
    }
    return false;
}

int run_gnuplot_script(const std::string& dir) { return run_gnuplot(dir); }

bool draw_plot(const std::string& file, PictureFormat format, const Problem& p, const Result& r,
               std::ostream& err, double band_level) {
    if (!gnuplot_available()) {
        err << "kalvent-fit: no picture: gnuplot is not installed (install the Debian package "
            << kGnuplotPackage << ")\n";
        return false;
    }
    const ScratchDirectory scratch;
    const std::string dir = scratch.path().string();
    write_plot_inputs(dir, p, r, format, band_level);
    const int status = run_gnuplot(dir);
    const std::string picture = dir + (format == PictureFormat::png ? "/plot.png" : "/plot.svg");
    std::error_code ec;
    if (status != 0 || !std::filesystem::exists(picture, ec) || std::filesystem::file_size(picture, ec) == 0) {
        std::string log;
        try {
            log = read_file(dir + "/gnuplot.log");
        } catch (const InputError&) {
        }
        throw InputError("--plot " + file + ": gnuplot failed" +
                         (log.empty() ? std::string() : ": " + first_error_line(log)));
    }
    write_file_atomically(file, read_file(picture));
    return true;
}

}  // namespace kalvent::fitcmd
