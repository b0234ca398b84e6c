// Models written as formulas: one text expression per response, in the names of the
// explanatory variables and of the parameters, evaluated with muParser.
//
//   auto model = kalvent::FormulaModel::compile({"a*exp(b*t)"}, {"t"}, {"a", "b"});
//   kalvent::Result r = kalvent::fit(model.dynamic_model(), x, y, beta0);
//
// compile() checks everything once (syntax, names, one value per formula) and throws
// FormulaError with a message meant for the user. A FormulaModel is immutable and may be
// shared between threads. What evaluates it is not: muParser parsers keep their operand
// stack and bound variables inside the parser object. Every FormulaEvaluator, and every
// DynamicModel made by dynamic_model(), owns its own parsers; COPYING one builds new
// parsers (the formulas are parsed again, a few microseconds), so a copy is independent
// of the original. Give each thread its own copy; never call one object from two threads
// at once.
//
// Formulas use muParser's notation: + - * / ^, comparisons and ?:, the functions sin cos
// tan asin acos atan atan2 sinh cosh tanh asinh acosh atanh exp ln log log2 log10 sqrt
// abs sign rint min max sum avg, the constants _pi and _e. Assignments ("a=1") and
// several comma-separated results are refused.
//
// Derivatives
// -----------
// An evaluator gives, in the same pass as the values, the derivatives of every formula with
// respect to every parameter and every x variable, exact up to rounding (forward mode over
// the formula's operations; docs/architecture.md, "Formula derivatives"). The values stay
// those of muParser's Eval(), bit for bit. Where a function has no derivative, this is used:
//   abs(u)        at u = 0: 0 (the mean of the one-sided derivatives -1 and 1)
//   sign, rint    0 everywhere, also at their jumps
//   <, <=, >, >=, ==, !=, &&, ||
//                 0 everywhere (their values are 0 or 1)
//   c ? y : z     the derivative of the branch taken (y where c is not 0, else z); the
//                 condition's own derivatives do not enter
//   min, max      the derivative of the argument whose value is returned: at a tie the
//                 first of the tied arguments
//   sqrt(u)       at u = 0: +infinity (1/(2 sqrt u)), the limit from the right
//   u^v           with respect to u: v*u^(v-1) (at u = 0: 0 for v > 1, 1 for v = 1, 0 for
//                 v = 0, infinite for 0 < v < 1); with respect to v: u^v*ln u, and 0 where
//                 u^v is 0
// and, as for any function, a derivative outside the function's domain (ln u for u <= 0,
// asin u for |u| > 1, ...) or at a pole is NaN or infinite. A derivative that is not
// finite is reported (evaluate() and the models of dynamic_model(), below); it is not
// replaced by a number. All of these hold for the operand that is actually computed: the
// optimiser of muParser folds numbers (2*t+1 is one operation t*2+1) and powers (t*t is
// t^2), which changes no value and no derivative.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <kalvent/fit.hpp>

namespace kalvent {

// What is wrong with formulas handed to FormulaModel::compile.
enum class FormulaProblem {
    syntax,            // muParser cannot parse the formula (its message and position)
    unknown_name,      // a name that is neither an x variable nor a parameter
    unknown_function,  // a name followed by "(" that is no function
    bad_name,          // an x or parameter name that cannot be used in a formula
    duplicate_name,    // a name given twice among the x and parameter names
    assignment,        // the formula assigns to a variable ("a=1")
    several_results,   // comma-separated expressions where one value is wanted
    no_formula,        // no formula, or an empty one
};

class FormulaError : public std::invalid_argument {
  public:
    FormulaError(FormulaProblem problem, const std::string& message, int formula,
                 int position, std::string name);
    FormulaProblem problem() const { return problem_; }
    int formula() const { return formula_; }    // 0-based formula index; -1: about the names
    int position() const { return position_; }  // 0-based position in it; -1: none
    const std::string& name() const { return name_; }  // the name at fault, if any

  private:
    FormulaProblem problem_;
    int formula_, position_;
    std::string name_;
};

struct FormulaDefinition;  // the checked texts and names, shared read-only

// Where FormulaEvaluator::evaluate writes the derivatives of formula l at observation i,
// each nullptr when not asked for:
//   d f_l / d beta_k  at beta[i + ld*(k + np*l)],
//   d f_l / d x_j     at x[i + ld*(j + m*l)]  (x_j of the same observation),
// the layouts of ModelEvaluation::jac_beta and jac_x (<kalvent/fit.hpp>) when ld = n.
struct FormulaDerivatives {
    double* beta = nullptr;
    double* x = nullptr;
    int ld = 0;  // at least n
};

// What FormulaEvaluator::evaluate with derivatives found: are the values (written or not)
// and the derivatives written all finite?
struct FormulaFinite {
    bool values = true, derivatives = true;
    explicit operator bool() const { return values && derivatives; }
};
struct FormulaEvaluatorInternals;  // test access (src/formula), not part of the interface

// Evaluates the formulas of one FormulaModel at many observations. Owns its parsers and
// the storage they read the variables from; copy it to get an independent one (see top).
// A moved-from evaluator may only be assigned to or destroyed.
class FormulaEvaluator {
  public:
    explicit FormulaEvaluator(std::shared_ptr<const FormulaDefinition> definition);
    FormulaEvaluator(const FormulaEvaluator& other);
    FormulaEvaluator& operator=(const FormulaEvaluator& other);
    FormulaEvaluator(FormulaEvaluator&&) noexcept;
    FormulaEvaluator& operator=(FormulaEvaluator&&) noexcept;
    ~FormulaEvaluator();

    // Evaluates formula l at observation i into f[i + l*ldf], for i < n and l < nq, with
    // the variables x[i + j*ldx] (j < m, column-major) and the parameters beta[0..np); f
    // must not overlap x. The values are those of muParser's Eval() at each observation,
    // bit for bit (most formulas are computed over all n observations at once). Allocates
    // only when n exceeds every earlier call's (its work storage grows). Returns false when
    // some value is not finite (all are written).
    bool evaluate(int n, const double* beta, const double* x, int ldx, double* f, int ldf);

    // The same, with the derivatives asked for in `derivatives` (see FormulaDerivatives)
    // computed in the same pass; f may be nullptr when only derivatives are wanted (the
    // values are then computed, checked and not written). The values are those of the call
    // above, bit for bit. Needs has_derivatives() (else std::logic_error). Allocates
    // nothing. None of the outputs may overlap x.
    FormulaFinite evaluate(int n, const double* beta, const double* x, int ldx, double* f, int ldf,
                           const FormulaDerivatives& derivatives);

    // Can this evaluator give derivatives? True for every formula compile() accepts with
    // muParser 2.3.3, whose operations this evaluator knows; with another muParser the
    // formulas are evaluated by Eval() one point at a time, without derivatives.
    bool has_derivatives() const;

  private:
    friend struct FormulaEvaluatorInternals;
    struct Parsers;
    std::unique_ptr<Parsers> parsers_;
};

class FormulaModel {
  public:
    // Checks and compiles one formula per response in the given x and parameter names
    // (names: a letter or "_" first, then letters, digits and "_"; all distinct). A
    // parameter that no formula uses is allowed (uses_parameter tells). Throws FormulaError.
    static FormulaModel compile(std::vector<std::string> formulas,
                                std::vector<std::string> x_names,
                                std::vector<std::string> parameter_names);

    int np() const;  // number of parameters
    int m() const;   // number of x variables
    int nq() const;  // number of formulas (responses)
    const std::vector<std::string>& formulas() const;
    const std::vector<std::string>& x_names() const;
    const std::vector<std::string>& parameter_names() const;
    bool uses_parameter(int k) const;  // does any formula use parameter k?

    // A new evaluator with its own parsers.
    FormulaEvaluator evaluator() const;

    // The model for kalvent::fit / fit_implicit. It supplies its derivatives
    // (supplies_derivatives, when the evaluator has_derivatives()): Derivatives::automatic
    // then uses them, and Derivatives::central or forward still make the fit difference
    // the values instead. Holds its own evaluator; a copy holds a new one. A value that is
    // not finite rejects the point (evaluate returns false). A derivative that is not finite
    // where the values are throws std::domain_error naming the formula, the variable, the
    // observation and its values: the fit stops (Status::model_stopped) with that message
    // rather than take a step from an infinite or undefined derivative.
    DynamicModel dynamic_model() const;

  private:
    explicit FormulaModel(std::shared_ptr<const FormulaDefinition> definition);
    std::shared_ptr<const FormulaDefinition> definition_;
};

}  // namespace kalvent
