// The description of every field of a Result, for the front-ends that show them.
#include "kalvent/result_fields.hpp"

#include <array>
#include <cmath>
#include <cstdio>

namespace kalvent {
namespace {

// Three constant tables pair names, texts, display digits and view flags with captureless lambdas
// that read one value from a Result. Callers take a whole table as a span or look up a scalar by
// name, then pass the entry and a Result to field_number or field_text. Both call the entry's
// getter and branch on the alternative the FieldValue holds, and field_text formats reals through
// significant_text. Nothing here keeps state or changes a Result, so the calls need no order. An
// entry marked kNone has no view bit set, yet it stays in the span and the name lookup still finds
// it, as with "ok".
constexpr unsigned kNone = 0;

// The scalar fields in the order every front-end shows them: how the fit ended, how well
// the model fits, then how the fit ran.
constexpr std::array kScalarFields = {
    ScalarField{"status", "status", "how the fit ended, in words", FieldType::text, 0,
                kViewReport, [](const Result& r) -> FieldValue {
                    // The explicit std::string makes the FieldValue hold its text alternative, the
                    // one field_text takes out at its end, and gives the value characters of its
                    // own.
                    return std::string(to_string(r.status));
                }},
    ScalarField{"ok", "converged", "the fit converged (on the sum of squares, the parameters or both)",
                FieldType::boolean, 0, kNone, [](const Result& r) -> FieldValue { return r.ok(); }},
    ScalarField{"message", "message",
                "the status in words, then the engine's explanation or the model's exception message",
                FieldType::text, 0, kNone, [](const Result& r) -> FieldValue { return r.message(); }},
    ScalarField{"explanation", "explanation",
                "the engine's error text or the model's exception message ('' when none)",
                FieldType::text, 0, kViewReport,
                [](const Result& r) -> FieldValue { return r.explanation; }},
    ScalarField{"doubt", "doubt",
                "why the estimates of a converged fit are doubtful ('' when they are not)",
                FieldType::text, 0, kViewReport,
                [](const Result& r) -> FieldValue { return r.doubt; }},
    ScalarField{"info", "info", "the engine's result code INFO, unchanged", FieldType::integer, 0,
                kViewGroups, [](const Result& r) -> FieldValue { return r.info; }},
    ScalarField{"sum_of_squares", "sum of squares",
                "the weighted sum of squares of the errors delta and epsilon at the minimum",
                FieldType::real, 6, kViewGroups,
                [](const Result& r) -> FieldValue { return r.sum_of_squares; }},
    ScalarField{"chi_square", "chi-square",
                "the weighted sum of squares at the minimum (sum_of_squares), a chi-square with "
                "degrees_of_freedom degrees of freedom when the model and the stated "
                "uncertainties are right",
                FieldType::real, 6, kViewSummary | kViewCommand | kViewGroups | kViewReport,
                [](const Result& r) -> FieldValue { return r.chi_square; }},
    ScalarField{"degrees_of_freedom", "degrees of freedom",
                "observations with some weight minus the parameters estimated", FieldType::integer,
                0, kViewSummary | kViewCommand | kViewGroups | kViewReport,
                [](const Result& r) -> FieldValue { return r.degrees_of_freedom; }},
    ScalarField{"reduced_chi_square", "reduced chi-square",
                "sum_of_squares / degrees_of_freedom: near 1 when the stated uncertainties "
                "describe the scatter (NaN without degrees of freedom)",
                FieldType::real, 6, kViewSummary | kViewCommand | kViewGroups | kViewReport,
                [](const Result& r) -> FieldValue { return r.reduced_chi_square; }},
    ScalarField{"p_value", "p-value",
                "the probability of a chi-square at least this large if the model and the "
                "stated uncertainties are right (NaN without degrees of freedom)",
                FieldType::real, 4, kViewSummary | kViewCommand | kViewGroups | kViewReport,
                [](const Result& r) -> FieldValue { return r.p_value; }},
    ScalarField{"aic", "AIC",
                "chi_square + 2k (k free parameters): the information criterion for stated "
                "uncertainties, to compare models on the same data (smaller is better)",
                FieldType::real, 8, kViewCommand | kViewGroups | kViewReport,
                [](const Result& r) -> FieldValue { return r.aic; }},
    ScalarField{"bic", "BIC",
                "chi_square + k ln N (k free parameters, N observations): the Bayesian "
                "information criterion for stated uncertainties",
                FieldType::real, 8, kViewCommand | kViewGroups | kViewReport,
                [](const Result& r) -> FieldValue { return r.bic; }},
    ScalarField{"residual_variance", "residual variance",
                "sum_of_squares / degrees_of_freedom (NaN when the covariance was not computed)",
                FieldType::real, 6, kViewSummary | kViewGroups,
                [](const Result& r) -> FieldValue { return r.residual_variance; }},
    ScalarField{"residual_sd", "residual standard deviation",
                "the square root of the residual variance", FieldType::real, 6, kViewCommand,
                [](const Result& r) -> FieldValue { return r.residual_sd; }},
    ScalarField{"robust_objective", "robust objective",
                "sum of f_scale^2 rho(d^2 / f_scale^2) over the observations at the estimates: "
                "the objective of a robust loss (the sum of squares for the linear loss)",
                FieldType::real, 6, kNone,
                [](const Result& r) -> FieldValue { return r.robust_objective; }},
    ScalarField{"downweighted", "down-weighted observations",
                "observations whose robust weight factor is below one half", FieldType::integer,
                0, kViewGroups, [](const Result& r) -> FieldValue { return r.downweighted; }},
    ScalarField{"observations", "observations", "the number of observations N",
                FieldType::integer, 0, kViewReport,
                [](const Result& r) -> FieldValue { return r.observations; }},
    ScalarField{"free_parameters", "free parameters", "the number of parameters not held fixed",
                FieldType::integer, 0, kViewReport,
                [](const Result& r) -> FieldValue { return r.free_parameters; }},
    ScalarField{"loss", "loss", "the robust loss of the fit ('linear': the ordinary fit)",
                FieldType::text, 0, kNone,
                [](const Result& r) -> FieldValue { return std::string(to_string(r.loss)); }},
    ScalarField{"f_scale", "f_scale", "the scale of the robust loss, in units of the distance d",
                FieldType::real, 6, kNone, [](const Result& r) -> FieldValue { return r.f_scale; }},
    ScalarField{"iterations", "iterations", "iterations of the fit", FieldType::integer, 0,
                kViewCommand | kViewGroups | kViewReport,
                [](const Result& r) -> FieldValue { return r.iterations; }},
    ScalarField{"model_evaluations", "model evaluations",
                "evaluations of the model (of all observations)", FieldType::integer, 0,
                kViewReport,
                [](const Result& r) -> FieldValue { return r.model_evaluations; }},
    ScalarField{"inverse_condition", "inverse condition",
                "the engine's estimate of the inverse condition number of the scaled Jacobian",
                FieldType::real, 3, kViewSummary,
                [](const Result& r) -> FieldValue { return r.inverse_condition; }},
    ScalarField{"rank", "rank", "the rank of the Jacobian at the solution", FieldType::integer, 0,
                kNone, [](const Result& r) -> FieldValue { return r.rank; }},
    ScalarField{"rank_deficient", "rank deficient",
                "the Jacobian is rank deficient at the solution", FieldType::boolean, 0,
                kViewReport,
                [](const Result& r) -> FieldValue { return r.rank_deficient; }},
    ScalarField{"questionable_derivatives", "questionable derivatives",
                "the check of supplied derivatives found some questionable", FieldType::boolean, 0,
                kViewReport,
                [](const Result& r) -> FieldValue { return r.questionable_derivatives; }},
    ScalarField{"reports_failed", "reports failed",
                "a report could not be written (the fit went on)", FieldType::boolean, 0, kNone,
                [](const Result& r) -> FieldValue { return r.reports_failed; }},
};

// These getters take a zero-based parameter index k and return a double, whatever the type of the
// member behind it. For beta and sd_beta the index goes straight to the Eigen vector, so the
// caller must keep k from 0 to one below the number of parameters. A standard deviation that was
// not computed comes back as NaN, because read() and refused_result() fill sd_beta with it.
constexpr std::array kParameterFields = {
    ParameterField{"beta", "", "Estimate", "the estimates of the parameters", 10,
                   kViewSummary | kViewCommand | kViewGroups,
                   [](const Result& r, int k) { return r.beta[k]; }},
    ParameterField{"sd_beta", "sd_", "Std. dev.",
                   "their standard deviations (scaled by the residual variance)", 4,
                   kViewSummary | kViewCommand | kViewGroups,
                   [](const Result& r, int k) { return r.sd_beta[k]; }},
    ParameterField{"at_bound", "at_bound_", "At bound",
                   "the bound the parameter ended on and is held on: -1 lower, 1 upper, 0 none",
                   1, kViewGroups,
                   [](const Result& r, int k) {
                       // Compares as int, so that k and the size have the same signedness. An
                       // empty at_bound gives NaN for k = 0, which significant_text shows as "-"
                       // and which stays distinct from the 0 of a parameter on no bound. The test
                       // covers the upper end alone: k must not be negative, since the cast to
                       // std::size_t would turn -1 into a huge index.
                       return k < static_cast<int>(r.at_bound.size())
                                  ? static_cast<double>(r.at_bound[static_cast<std::size_t>(k)])
                                  : std::nan("");  // a Result that was never computed
                   }},
};

// The getters return references to the matrices inside the Result, so no n-row array is copied,
// and a reference is good only while that Result lives. The written return type is what keeps this
// so: without it a lambda would deduce a plain MatrixXd and return a copy. The ArrayShape of an
// entry has to agree with what the fit stores; robust_weights, for example, is filled as n rows by
// one column.
constexpr std::array kArrayFields = {
    ArrayField{"covariance", "the covariance matrix of beta (sd_beta squared on its diagonal)",
               ArrayShape::parameters_square,
               [](const Result& r) -> const Eigen::MatrixXd& { return r.covariance; }},
    ArrayField{"covariance_unscaled",
               "the covariance of beta without the residual variance: the one for stated "
               "uncertainties",
               ArrayShape::parameters_square,
               [](const Result& r) -> const Eigen::MatrixXd& { return r.covariance_unscaled; }},
    ArrayField{"correlation", "the correlation matrix of beta (NaN for fixed parameters)",
               ArrayShape::parameters_square,
               [](const Result& r) -> const Eigen::MatrixXd& { return r.correlation; }},
    ArrayField{"delta", "the estimated errors of x (zero for least squares)",
               ArrayShape::observations_x,
               [](const Result& r) -> const Eigen::MatrixXd& { return r.delta; }},
    ArrayField{"x_fit", "x + delta", ArrayShape::observations_x,
               [](const Result& r) -> const Eigen::MatrixXd& { return r.x_fit; }},
    ArrayField{"epsilon", "the estimated errors of y (y_fit - y)", ArrayShape::observations_y,
               [](const Result& r) -> const Eigen::MatrixXd& { return r.epsilon; }},
    ArrayField{"y_fit", "the model at x_fit", ArrayShape::observations_y,
               [](const Result& r) -> const Eigen::MatrixXd& { return r.y_fit; }},
    ArrayField{"robust_weights",
               "each observation's weight factor in the last weighted fit of a robust loss (1 "
               "for the linear loss)",
               ArrayShape::observations,
               [](const Result& r) -> const Eigen::MatrixXd& { return r.robust_weights; }},
};

}  // namespace

// The span views a constexpr array at namespace scope, so it stays valid for the whole run and may
// be kept. Its order is that of the table, and its length follows from the initializer: a new
// entry needs no count changed.
std::span<const ScalarField> scalar_fields() { return kScalarFields; }
std::span<const ParameterField> parameter_fields() { return kParameterFields; }
std::span<const ArrayField> array_fields() { return kArrayFields; }

// Finds a scalar by exact, case-sensitive comparison with its name, not its label: "chi_square" is
// found, "chi-square" is not. Names from the other two tables, such as "beta", give nullptr too.
// The pointer leads into the constant table, so the caller neither frees it nor has to worry about
// its lifetime.
const ScalarField* find_scalar_field(std::string_view name) {
    // Iterates by reference because the address of f is returned; a copy would be gone when the
    // loop ends. With two entries of the same name the earlier one would win.
    for (const ScalarField& f : kScalarFields)
        if (f.name == name) return &f;
    // An unknown name is an ordinary outcome here, not an error, so callers must test the pointer
    // before they use it.
    return nullptr;
}

// Gives a scalar as a double: integers are converted and booleans become 1 or 0, so a true
// rank_deficient yields 1.0. A text field such as "status" yields NaN, and so does a real that was
// not computed; the result alone cannot tell the two apart.
double field_number(const ScalarField& field, const Result& result) {
    // The value is held in a local because the std::get_if pointers below point into it.
    const FieldValue v = field.get(result);
    if (const double* d = std::get_if<double>(&v)) return *d;
    // std::get_if matches the exact alternative, so a bool is never taken for an int and the order
    // of these tests does not matter.
    if (const int* i = std::get_if<int>(&v)) return *i;
    if (const bool* b = std::get_if<bool>(&v)) return *b ? 1.0 : 0.0;
    return std::nan("");
}

// Formats with digits significant digits, not decimals: with 6 digits, 1234567.0 becomes
// "1.23457e+06" and 0.5 stays "0.5", since %g drops trailing zeros and turns to an exponent for
// very large or small values.
std::string significant_text(double v, int digits) {
    // Tested first, because printf would otherwise write a NaN as "nan" or "-nan". Infinities are
    // not caught and print as "inf" or "-inf".
    if (std::isnan(v)) return "-";
    // The longest %g output takes digits + 7 characters (sign, point and an exponent like e-308)
    // and the closing null. The tables ask for at most 10 digits, so 18 bytes are enough; beyond
    // 32 digits snprintf could cut the text short.
    char text[40];
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    return text;
}

// The alternative held decides the form, not the FieldType in the entry, and digits matters for
// reals alone. A p_value of NaN therefore reads "-", a true "ok" reads "yes", and an empty
// explanation stays an empty string.
std::string field_text(const ScalarField& field, const Result& result) {
    const FieldValue v = field.get(result);
    if (const double* d = std::get_if<double>(&v)) return significant_text(*d, field.digits);
    if (const int* i = std::get_if<int>(&v)) return std::to_string(*i);
    if (const bool* b = std::get_if<bool>(&v)) return *b ? "yes" : "no";
    // Text is what remains after the three tests. std::get throws std::bad_variant_access for
    // anything else, so a new alternative in FieldValue needs its own branch above, and one in
    // field_number, where it would otherwise turn into NaN.
    return std::get<std::string>(v);
}

}  // namespace kalvent
