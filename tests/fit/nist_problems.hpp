// The 27 nonlinear least-squares problems of the NIST Statistical Reference Datasets
// (tests/fit/nist/*.dat, public domain): data with x exact, two starts, and certified values
// of the parameters, their standard deviations and the residual sum of squares, to 11
// significant digits. The files are read as they are published; the models are written
// here in the interface's templated form, one per file.
#pragma once

#include <Eigen/Dense>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <ostream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "kalvent/fit.hpp"

namespace kalvent::nist {

// ---------------------------------------------------------------------------------------
// A problem as its file gives it.
struct Problem {
    std::string name;
    Eigen::VectorXd start1, start2;   // the two starting points
    Eigen::VectorXd beta, sd_beta;    // certified parameters and standard deviations
    double sum_of_squares = 0;        // certified residual sum of squares
    Eigen::VectorXd y;                // N responses
    Eigen::MatrixXd x;                // N by M predictors
};

// The problem tests/fit/nist/<name>.dat, found through KALVENT_TEST_DATA (the tests/
// directory, set by CTest). The file's lines of interest:
//     b1 =   500         250           2.3894212918E+02  2.7070075241E+00
//     Residual Sum of Squares:                    1.2455138894E-01
//     Data:   y               x
// followed by one observation a line, the response first. Throws std::runtime_error when
// the file is missing or does not read as such a problem.
inline Problem read_problem(const std::string& name) {
    const char* root = std::getenv("KALVENT_TEST_DATA");
    const std::filesystem::path path =
        std::filesystem::path(root != nullptr ? root : "tests") / "fit" / "nist" / (name + ".dat");
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open " + path.string());

    static const std::regex parameter(
        R"(^\s*b(\d+)\s*=\s*(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$)");
    static const std::regex sum_of_squares(R"(^\s*Residual Sum of Squares:\s*(\S+)\s*$)");
    static const std::regex data_header(R"(^Data:\s+y\s)");
    std::vector<double> start1, start2, beta, sd;
    std::vector<std::vector<double>> rows;
    Problem p;
    p.name = name;
    bool in_data = false;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // the files end lines CRLF
        std::smatch m;
        if (in_data) {
            std::istringstream fields(line);
            std::vector<double> row;
            for (double v; fields >> v;) row.push_back(v);
            if (!row.empty()) rows.push_back(std::move(row));
        } else if (std::regex_match(line, m, parameter)) {
            if (std::stoul(m[1]) != beta.size() + 1)
                throw std::runtime_error(name + ": parameters out of order");
            start1.push_back(std::stod(m[2]));
            start2.push_back(std::stod(m[3]));
            beta.push_back(std::stod(m[4]));
            sd.push_back(std::stod(m[5]));
        } else if (std::regex_match(line, m, sum_of_squares)) {
            p.sum_of_squares = std::stod(m[1]);
        } else if (std::regex_search(line, data_header)) {
            in_data = true;
        }
    }
    if (beta.empty() || rows.empty() || p.sum_of_squares <= 0)
        throw std::runtime_error(name + ": no parameters, data or sum of squares");
    const auto n = static_cast<Eigen::Index>(rows.size());
    const auto m = static_cast<Eigen::Index>(rows.front().size()) - 1;
    p.y.resize(n);
    p.x.resize(n, m);
    for (Eigen::Index i = 0; i < n; ++i) {
        if (static_cast<Eigen::Index>(rows[i].size()) != m + 1)
            throw std::runtime_error(name + ": data row " + std::to_string(i + 1) + " is short");
        p.y[i] = rows[i][0];
        for (Eigen::Index j = 0; j < m; ++j) p.x(i, j) = rows[i][j + 1];
    }
    const auto map = [](const std::vector<double>& v) {
        return Eigen::VectorXd(Eigen::Map<const Eigen::VectorXd>(v.data(), std::ssize(v)));
    };
    p.start1 = map(start1);
    p.start2 = map(start2);
    p.beta = map(beta);
    p.sd_beta = map(sd);
    return p;
}

// ---------------------------------------------------------------------------------------
// The models, b[0] standing for the files' b1. Powers with small integer exponents are
// written as products.

template <class T>
constexpr T kPi = T(std::numbers::pi);

struct Misra1a {  // also BoxBOD
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] * (1.0 - exp(-b[1] * x[0]));
    }
};
struct Misra1b {
    template <class T> T operator()(const T* b, const T* x) const {
        const T u = 1.0 + b[1] * x[0] / 2.0;
        return b[0] * (1.0 - 1.0 / (u * u));
    }
};
struct Misra1c {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::sqrt;
        return b[0] * (1.0 - 1.0 / sqrt(1.0 + 2.0 * b[1] * x[0]));
    }
};
struct Misra1d {
    template <class T> T operator()(const T* b, const T* x) const {
        return b[0] * b[1] * x[0] / (1.0 + b[1] * x[0]);
    }
};
struct Chwirut {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        return exp(-b[0] * x[0]) / (b[1] + b[2] * x[0]);
    }
};
struct Lanczos {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] * exp(-b[1] * x[0]) + b[2] * exp(-b[3] * x[0]) + b[4] * exp(-b[5] * x[0]);
    }
};
struct Gauss {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        const T u = x[0] - b[3], v = x[0] - b[6];
        return b[0] * exp(-b[1] * x[0]) + b[2] * exp(-(u * u) / (b[4] * b[4])) +
               b[5] * exp(-(v * v) / (b[7] * b[7]));
    }
};
struct DanWood {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::pow;
        return b[0] * pow(x[0], b[1]);
    }
};
struct Kirby2 {
    template <class T> T operator()(const T* b, const T* x) const {
        const T& t = x[0];
        return (b[0] + b[1] * t + b[2] * t * t) / (1.0 + b[3] * t + b[4] * t * t);
    }
};
struct CubicOverCubic {  // Hahn1, Thurber
    template <class T> T operator()(const T* b, const T* x) const {
        const T& t = x[0];
        const T t2 = t * t, t3 = t2 * t;
        return (b[0] + b[1] * t + b[2] * t2 + b[3] * t3) / (1.0 + b[4] * t + b[5] * t2 + b[6] * t3);
    }
};
struct Nelson {  // log y = b1 - b2·x1·exp(-b3·x2): fitted to log y
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] - b[1] * x[0] * exp(-b[2] * x[1]);
    }
};
struct MGH17 {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] + b[1] * exp(-x[0] * b[3]) + b[2] * exp(-x[0] * b[4]);
    }
};
struct Roszman1 {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::atan;
        return b[0] - b[1] * x[0] - atan(b[2] / (x[0] - b[3])) / kPi<double>;
    }
};
struct ENSO {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::cos;
        using std::sin;
        const double w = 2.0 * kPi<double>;
        const T annual = w * x[0] / 12.0, second = w * x[0] / b[3], third = w * x[0] / b[6];
        return b[0] + b[1] * cos(annual) + b[2] * sin(annual) + b[4] * cos(second) +
               b[5] * sin(second) + b[7] * cos(third) + b[8] * sin(third);
    }
};
struct MGH09 {
    template <class T> T operator()(const T* b, const T* x) const {
        const T& t = x[0];
        return b[0] * (t * t + t * b[1]) / (t * t + t * b[2] + b[3]);
    }
};
struct Rat42 {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] / (1.0 + exp(b[1] - b[2] * x[0]));
    }
};
struct Rat43 {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        using std::pow;
        return b[0] / pow(1.0 + exp(b[1] - b[2] * x[0]), 1.0 / b[3]);
    }
};
struct Bennett5 {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::pow;
        return b[0] * pow(b[1] + x[0], -1.0 / b[2]);
    }
};
struct Eckerle4 {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        const T u = (x[0] - b[2]) / b[1];
        return (b[0] / b[1]) * exp(-0.5 * u * u);
    }
};
struct MGH10 {
    template <class T> T operator()(const T* b, const T* x) const {
        using std::exp;
        return b[0] * exp(b[1] / (x[0] + b[2]));
    }
};

// ---------------------------------------------------------------------------------------
// The table: each file with its model, as a fit of (x, y) from a start with options.
using Run = std::function<Result(const Eigen::MatrixXd& x, const Eigen::VectorXd& y,
                                 const Eigen::VectorXd& start, const Options& options)>;

struct Case {
    const char* name;
    Run run;
    bool log_response = false;  // the model is of log y (Nelson)
};

// A case shows as its problem's name (in test names and messages).
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

template <int NP, int M, class Model>
Run run_of() {
    return [](const Eigen::MatrixXd& x, const Eigen::VectorXd& y, const Eigen::VectorXd& start,
              const Options& options) { return fit<NP, M>(Model{}, x, y, start, options); };
}

inline const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Lower difficulty.
        {"Misra1a", run_of<2, 1, Misra1a>()},
        {"Chwirut2", run_of<3, 1, Chwirut>()},
        {"Chwirut1", run_of<3, 1, Chwirut>()},
        {"Lanczos3", run_of<6, 1, Lanczos>()},
        {"Gauss1", run_of<8, 1, Gauss>()},
        {"Gauss2", run_of<8, 1, Gauss>()},
        {"DanWood", run_of<2, 1, DanWood>()},
        {"Misra1b", run_of<2, 1, Misra1b>()},
        // Average difficulty.
        {"Kirby2", run_of<5, 1, Kirby2>()},
        {"Hahn1", run_of<7, 1, CubicOverCubic>()},
        {"Nelson", run_of<3, 2, Nelson>(), true},
        {"MGH17", run_of<5, 1, MGH17>()},
        {"Lanczos1", run_of<6, 1, Lanczos>()},
        {"Lanczos2", run_of<6, 1, Lanczos>()},
        {"Gauss3", run_of<8, 1, Gauss>()},
        {"Misra1c", run_of<2, 1, Misra1c>()},
        {"Misra1d", run_of<2, 1, Misra1d>()},
        {"Roszman1", run_of<4, 1, Roszman1>()},
        {"ENSO", run_of<9, 1, ENSO>()},
        // Higher difficulty.
        {"MGH09", run_of<4, 1, MGH09>()},
        {"Thurber", run_of<7, 1, CubicOverCubic>()},
        {"BoxBOD", run_of<2, 1, Misra1a>()},
        {"Rat42", run_of<3, 1, Rat42>()},
        {"MGH10", run_of<3, 1, MGH10>()},
        {"Eckerle4", run_of<3, 1, Eckerle4>()},
        {"Rat43", run_of<4, 1, Rat43>()},
        {"Bennett5", run_of<3, 1, Bennett5>()},
    };
    return all;
}

// The log relative error of `got` against a certified value `want`: the number of its
// correct significant digits, 0 when it has none (or is NaN), capped at the 11 digits the
// files certify.
inline double correct_digits(double got, double want) {
    constexpr double kCertifiedDigits = 11;
    const double error = std::fabs(got - want) / std::fabs(want);
    if (!(error <= 1)) return 0;
    if (error == 0) return kCertifiedDigits;
    return std::min(kCertifiedDigits, -std::log10(error));
}

// The fewest correct digits among the entries of `got`.
inline double fewest_digits(const Eigen::VectorXd& got, const Eigen::VectorXd& want) {
    double fewest = 11;
    for (Eigen::Index k = 0; k < want.size(); ++k)
        fewest = std::min(fewest, correct_digits(got[k], want[k]));
    return fewest;
}

}  // namespace kalvent::nist
