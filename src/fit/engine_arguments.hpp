// The arguments of one dodrc call, built from the C++ interface's options.
#pragma once

#include <string>
#include <vector>

#include "engine/job.hpp"
#include "kalvent/fit.hpp"

namespace kalvent::fit_internal {

// What the interface knows of a model besides its code.
struct ModelForm {
    int np = 0, m = 0, nq = 1;
    bool implicit = false;              // fit_implicit
    bool compiled = false;              // compile-time model: derivatives from dual numbers
    bool supplies_derivatives = false;  // DynamicModel::supplies_derivatives
};

// Whether the fit estimates errors of x (DELTA): every fit but explicit least squares.
inline bool fits_x_errors(const ModelForm& form, Method method) {
    return form.implicit || method != Method::least_squares;
}

// A problem the interface refuses before the engine sees it, in the engine's terms: the
// INFO the engine gives for the same fault elsewhere in the array, and the reason.
struct Refusal {
    int info = 0;  // 0: none
    std::string text;
};

// Every array and control of dodrc but the data, BETA and the work arrays. The vectors keep
// their storage from one fit to the next.
struct EngineArguments {
    int n = 0, m = 0, np = 0, nq = 1;
    int job = 0, ndigit = -1, maxit = -1, iprint = 0;
    double taufac = -1.0, sstol = -1.0, partol = -1.0;
    std::vector<double> we, wd;
    int ldwe = 1, ld2we = 1, ldwd = 1, ld2wd = 1;
    std::vector<int> ifixb, ifixx;
    int ldifx = 1;
    std::vector<double> stpb, stpd, sclb, scld;
    int ldstpd = 1, ldscld = 1;
    Refusal refusal;
};

// The IPRINT of the two report forms (initial summary, iteration reports, how often, final
// summary), and the one used without reports: any nonzero IPRINT lets the engine write its
// error texts to LUNERR, while LUNRPT = 0 keeps every report back.
inline constexpr int kIprintShort = encode_print(PrintDigits{1, 1, 1, 1});
inline constexpr int kIprintLong = encode_print(PrintDigits{2, 2, 1, 2});
inline constexpr int kIprintErrorsOnly = encode_print(PrintDigits{0, 0, 0, 1});

// Validates the options against the model and the N by M data x (leading dimension ldx;
// Options::validate, OptionError), and fills `args` for a fresh fit. A value the engine
// would misread as a request for its default (a first weight, scale or step at or below
// zero, or NaN) becomes args.refusal.
void prepare_arguments(const ModelForm& form, int n, const double* x, int ldx,
                       const Options& options, EngineArguments& args);

// A shape check: throws std::invalid_argument "<argument>: <what> <got>, <expected>" when
// `ok` is false. The detail is a callable returning the text, called only then, so a fit
// whose shapes are right builds no message.
[[noreturn]] void throw_shape_error(const char* argument, const std::string& detail);
template <class MakeDetail>
void require_shape(bool ok, const char* argument, MakeDetail&& make_detail) {
    if (!ok) throw_shape_error(argument, std::string(make_detail()));
}

}  // namespace kalvent::fit_internal
