// Formula models: checking the formulas once, evaluating them with one muParser parser per
// formula and evaluator.
//
// Each parser binds every variable and parameter to a slot of one array. A formula whose
// bytecode the column programs can run (formula/column_program.hpp: muParser 2.3.3, no
// if-then-else) is evaluated one operation at a time over all the points of a call, with
// the values Eval() gives; any other formula calls Eval() once per observation. muParser's
// bulk mode is not used: in Debian's build it opens an OpenMP region per call and measured
// slower than the per-point loop at every size (bench/bench_fit_command.cpp times it).
#include "kalvent/formula.hpp"

#include <muParser.h>

#include "formula/column_program.hpp"
#include "formula/evaluator_internals.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cctype>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kalvent {

// The checked formulas and names; never changed after compile().
struct FormulaDefinition {
    std::vector<std::string> formulas, x_names, parameter_names;
    std::vector<bool> parameter_used;
};

namespace {

bool is_name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0 || c == '_';
}
bool is_name_char(char c) { return is_name_start(c) || std::isdigit(static_cast<unsigned char>(c)) != 0; }

bool is_name(const std::string& s) {
    return !s.empty() && is_name_start(s[0]) && std::all_of(s.begin(), s.end(), is_name_char);
}

// The position of an assignment "=" in the formula (not part of ==, <=, >=, !=), or -1.
// muParser would assign to the bound variable, changing a parameter or an x value from
// inside the model.
int assignment_position(const std::string& formula) {
    for (std::size_t i = 0; i < formula.size(); ++i) {
        if (formula[i] != '=') continue;
        const char before = i > 0 ? formula[i - 1] : '\0';
        const char after = i + 1 < formula.size() ? formula[i + 1] : '\0';
        if (after == '=') {
            ++i;  // "==": skip both
            continue;
        }
        if (before == '<' || before == '>' || before == '!') continue;
        return static_cast<int>(i);
    }
    return -1;
}

// The position of the last "(" that no ")" closes, or -1.
int unclosed_parenthesis(const std::string& formula) {
    std::vector<int> open;
    for (std::size_t i = 0; i < formula.size(); ++i) {
        if (formula[i] == '(') open.push_back(static_cast<int>(i));
        if (formula[i] == ')' && !open.empty()) open.pop_back();
    }
    return open.empty() ? -1 : open.back();
}

// Is the last character before position `pos` that is not blank a "*" (as in a**b)?
bool after_star(const std::string& formula, int pos) {
    for (int i = std::min(pos, static_cast<int>(formula.size())) - 1; i >= 0; --i)
        if (!std::isspace(static_cast<unsigned char>(formula[i]))) return formula[i] == '*';
    return false;
}

// Does a "(" follow position `end` of the formula, after blanks?
bool called_as_function(const std::string& formula, std::size_t end) {
    while (end < formula.size() && std::isspace(static_cast<unsigned char>(formula[end]))) ++end;
    return end < formula.size() && formula[end] == '(';
}

std::string joined(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

std::string formula_label(const std::vector<std::string>& formulas, int l) {
    std::string label = "formula";
    if (formulas.size() > 1) label += " " + std::to_string(l + 1);
    return label + " \"" + formulas[l] + "\"";
}

// Binds every name to its slot: x variables first, then parameters.
// Also gives _pi and _e their full double values (muParser's own _pi has 13 digits).
void bind_names(mu::Parser& parser, const FormulaDefinition& d, double* slots) {
    parser.DefineConst("_pi", std::numbers::pi);
    parser.DefineConst("_e", std::numbers::e);
    int slot = 0;
    for (const std::string& name : d.x_names) parser.DefineVar(name, slots + slot++);
    for (const std::string& name : d.parameter_names) parser.DefineVar(name, slots + slot++);
}

// Are f[i + l*ldf] finite for i < n, l < nq? A value is not finite when its exponent bits
// are all set; adding one to the exponent then carries into the top bit. (Integer
// arithmetic without an early exit: the loop is vectorised.)
bool all_finite(int n, int nq, const double* f, int ldf) {
    constexpr std::uint64_t kExponent = 0x7ff0000000000000, kExponentOne = 0x0010000000000000;
    std::uint64_t carries = 0;
    for (int l = 0; l < nq; ++l) {
        const double* fl = f + static_cast<std::ptrdiff_t>(l) * ldf;
        for (int i = 0; i < n; ++i) carries |= (std::bit_cast<std::uint64_t>(fl[i]) & kExponent) + kExponentOne;
    }
    return (carries >> 63) == 0;
}

void check_names(const std::vector<std::string>& x_names,
                 const std::vector<std::string>& parameter_names) {
    std::vector<std::string> all = x_names;
    all.insert(all.end(), parameter_names.begin(), parameter_names.end());
    for (std::size_t i = 0; i < all.size(); ++i) {
        const bool is_x = i < x_names.size();
        const std::string kind = is_x ? "variable" : "parameter";
        if (!is_name(all[i]))
            throw FormulaError(FormulaProblem::bad_name,
                               "the " + kind + " name \"" + all[i] +
                                   "\" cannot be used in a formula (a name starts with a letter "
                                   "or _ and holds only letters, digits and _)",
                               -1, -1, all[i]);
        if (std::find(all.begin(), all.begin() + i, all[i]) != all.begin() + i)
            throw FormulaError(FormulaProblem::duplicate_name,
                               "the name \"" + all[i] + "\" is given twice", -1, -1, all[i]);
    }
}

// Parses formula l with every name bound; throws FormulaError for what is wrong with it.
// Marks the parameters the formula uses.
void check_formula(FormulaDefinition& d, int l) {
    const std::string& formula = d.formulas[l];
    const std::string label = formula_label(d.formulas, l);
    if (formula.find_first_not_of(" \t") == std::string::npos)
        throw FormulaError(FormulaProblem::no_formula, label + " is empty", l, -1, "");
    if (const int pos = assignment_position(formula); pos >= 0)
        throw FormulaError(FormulaProblem::assignment,
                           label + ": assignment \"=\" at position " + std::to_string(pos) +
                               " (a comparison is ==)",
                           l, pos, "");
    std::vector<double> slots(d.x_names.size() + d.parameter_names.size(), 1.0);
    mu::Parser parser;
    try {
        bind_names(parser, d, slots.data());
        parser.SetExpr(formula);
        // Eval first: GetUsedVar parses with a factory that accepts any name as a variable.
        parser.Eval();
        const mu::varmap_type& used = parser.GetUsedVar();
        for (std::size_t k = 0; k < d.parameter_names.size(); ++k)
            if (used.count(d.parameter_names[k]) != 0) d.parameter_used[k] = true;
    } catch (const mu::Parser::exception_type& e) {
        const std::string token = e.GetToken();
        const int pos = e.GetPos();
        if (e.GetCode() == mu::ecUNASSIGNABLE_TOKEN && is_name(token)) {
            const bool call = called_as_function(formula, static_cast<std::size_t>(pos) + token.size());
            if (call && parser.GetFunDef().count(token) != 0)
                throw FormulaError(FormulaProblem::syntax,
                                   label + ": the function name \"" + token + "\" at position " +
                                       std::to_string(pos) + " must be followed directly by \"(\"",
                                   l, pos, token);
            if (call)
                throw FormulaError(FormulaProblem::unknown_function,
                                   label + ": unknown function \"" + token + "\" at position " +
                                       std::to_string(pos),
                                   l, pos, token);
            throw FormulaError(FormulaProblem::unknown_name,
                               label + ": unknown name \"" + token + "\" at position " +
                                   std::to_string(pos) + " (variables: " + joined(d.x_names) +
                                   "; parameters: " + joined(d.parameter_names) + ")",
                               l, pos, token);
        }
        if (e.GetCode() == mu::ecMISSING_PARENS) {
            // muParser places this error after the end of the formula and names no position.
            const int open = unclosed_parenthesis(formula);
            const int at = open >= 0 ? open : static_cast<int>(formula.size());
            throw FormulaError(FormulaProblem::syntax,
                               label + ": " + e.GetMsg() +
                                   (open >= 0 ? ": the \"(\" at position " + std::to_string(open) + " is not closed"
                                              : " at position " + std::to_string(at)),
                               l, at, token);
        }
        std::string message = label + ": " + e.GetMsg();
        if (e.GetCode() == mu::ecUNEXPECTED_OPERATOR && token == "*" && after_star(formula, pos))
            message += "; powers are written a^b";
        throw FormulaError(FormulaProblem::syntax, message, l, pos, token);
    }
    if (parser.GetNumResults() != 1)
        throw FormulaError(FormulaProblem::several_results,
                           label + ": " + std::to_string(parser.GetNumResults()) +
                               " comma-separated values where one is wanted",
                           l, -1, "");
}

}  // namespace

FormulaError::FormulaError(FormulaProblem problem, const std::string& message, int formula,
                           int position, std::string name)
    : std::invalid_argument(message),
      problem_(problem),
      formula_(formula),
      position_(position),
      name_(std::move(name)) {}

// ---------------------------------------------------------------------------------------
// Evaluator: one parser per formula, all bound to the slots (x values, then parameters).

struct FormulaEvaluator::Parsers {
    std::shared_ptr<const FormulaDefinition> definition;
    int m, np;                  // x columns and parameters, bound to slots [0, m) and [m, m + np)
    std::vector<double> slots;
    std::vector<std::unique_ptr<mu::Parser>> parsers;
    // Per formula: its column program, or none when it is evaluated point by point.
    std::vector<std::optional<formula::ColumnProgram>> programs;
    formula::ColumnWork work;  // shared by the programs, sized for all of them
    bool any_point_by_point = false;
    bool derivatives = false;  // every formula has a program with derivatives

    explicit Parsers(std::shared_ptr<const FormulaDefinition> d)
        : definition(std::move(d)),
          m(static_cast<int>(definition->x_names.size())),
          np(static_cast<int>(definition->parameter_names.size())),
          slots(static_cast<std::size_t>(m + np), 0.0) {
        for (const std::string& formula : definition->formulas) {
            auto parser = std::make_unique<mu::Parser>();
            bind_names(*parser, *definition, slots.data());
            parser->SetExpr(formula);
            parser->Eval();  // parse now: later calls run the compiled bytecode
            programs.push_back(formula::ColumnProgram::translate(*parser, slots.data(), m, np));
            parsers.push_back(std::move(parser));
        }
        note_programs();
    }

    // Records what the programs need (and makes room for it), whether some formula goes
    // point by point and whether all have derivatives.
    void note_programs() {
        any_point_by_point = false;
        derivatives = true;
        for (const auto& program : programs) {
            if (!program) {
                any_point_by_point = true;
                derivatives = false;
                continue;
            }
            derivatives = derivatives && program->differentiable();
            work.reserve(program->needs());
        }
    }

    // Eval() at every observation for the formulas without a column program.
    void evaluate_point_by_point(int n, const double* beta, const double* x, int ldx, double* f,
                                 int ldf) {
        std::copy(beta, beta + np, slots.data() + m);
        const int nq = static_cast<int>(parsers.size());
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < m; ++j) slots[j] = x[i + static_cast<std::ptrdiff_t>(j) * ldx];
            for (int l = 0; l < nq; ++l)
                if (!programs[l]) f[i + static_cast<std::ptrdiff_t>(l) * ldf] = parsers[l]->Eval();
        }
    }
};

FormulaEvaluator::FormulaEvaluator(std::shared_ptr<const FormulaDefinition> definition)
    : parsers_(std::make_unique<Parsers>(std::move(definition))) {}

FormulaEvaluator::FormulaEvaluator(const FormulaEvaluator& other)
    : parsers_(std::make_unique<Parsers>(other.parsers_->definition)) {}

FormulaEvaluator& FormulaEvaluator::operator=(const FormulaEvaluator& other) {
    if (this != &other) parsers_ = std::make_unique<Parsers>(other.parsers_->definition);
    return *this;
}

FormulaEvaluator::FormulaEvaluator(FormulaEvaluator&&) noexcept = default;
FormulaEvaluator& FormulaEvaluator::operator=(FormulaEvaluator&&) noexcept = default;
FormulaEvaluator::~FormulaEvaluator() = default;

bool FormulaEvaluator::evaluate(int n, const double* beta, const double* x, int ldx, double* f,
                                int ldf) {
    Parsers& p = *parsers_;
    const int nq = static_cast<int>(p.parsers.size());
    const formula::ColumnInputs in{n, x, ldx, beta};
    bool finite = true;
    for (int l = 0; l < nq; ++l)
        if (p.programs[l]) {
            const formula::ColumnOutputs out{f + static_cast<std::ptrdiff_t>(l) * ldf, nullptr, nullptr, 0};
            finite = p.programs[l]->run(in, out, p.work).values && finite;
        }
    if (!p.any_point_by_point) return finite;
    p.evaluate_point_by_point(n, beta, x, ldx, f, ldf);
    return all_finite(n, nq, f, ldf);
}

FormulaFinite FormulaEvaluator::evaluate(int n, const double* beta, const double* x, int ldx,
                                         double* f, int ldf, const FormulaDerivatives& derivatives) {
    Parsers& p = *parsers_;
    if (derivatives.beta == nullptr && derivatives.x == nullptr) {
        if (f == nullptr) return {};
        const bool finite = evaluate(n, beta, x, ldx, f, ldf);
        return {finite, true};
    }
    if (!p.derivatives)
        throw std::logic_error("FormulaEvaluator::evaluate: derivatives asked for, but this "
                               "evaluator has none (has_derivatives() is false)");
    const int nq = static_cast<int>(p.parsers.size());
    const formula::ColumnInputs in{n, x, ldx, beta};
    const std::ptrdiff_t ld = derivatives.ld;
    FormulaFinite finite;
    for (int l = 0; l < nq; ++l) {
        formula::ColumnOutputs out;
        out.f = f == nullptr ? nullptr : f + static_cast<std::ptrdiff_t>(l) * ldf;
        out.jac_beta = derivatives.beta == nullptr ? nullptr : derivatives.beta + ld * p.np * l;
        out.jac_x = derivatives.x == nullptr ? nullptr : derivatives.x + ld * p.m * l;
        out.ld = derivatives.ld;
        const formula::ColumnFinite found = p.programs[l]->run(in, out, p.work);
        finite.values = found.values && finite.values;
        finite.derivatives = found.derivatives && finite.derivatives;
    }
    return finite;
}

bool FormulaEvaluator::has_derivatives() const { return parsers_->derivatives; }

void FormulaEvaluatorInternals::evaluate_point_by_point(FormulaEvaluator& evaluator) {
    FormulaEvaluator::Parsers& p = *evaluator.parsers_;
    for (auto& program : p.programs) program.reset();
    p.note_programs();
}

void FormulaEvaluatorInternals::record_largest_magnitudes(FormulaEvaluator& evaluator, double* largest) {
    evaluator.parsers_->work.largest_magnitudes = largest;
}

int FormulaEvaluatorInternals::formulas_by_columns(const FormulaEvaluator& evaluator) {
    const auto& programs = evaluator.parsers_->programs;
    return static_cast<int>(std::count_if(programs.begin(), programs.end(),
                                          [](const auto& program) { return program.has_value(); }));
}

// ---------------------------------------------------------------------------------------

FormulaModel::FormulaModel(std::shared_ptr<const FormulaDefinition> definition)
    : definition_(std::move(definition)) {}

FormulaModel FormulaModel::compile(std::vector<std::string> formulas,
                                   std::vector<std::string> x_names,
                                   std::vector<std::string> parameter_names) {
    if (formulas.empty())
        throw FormulaError(FormulaProblem::no_formula, "no formula given", -1, -1, "");
    check_names(x_names, parameter_names);
    auto d = std::make_shared<FormulaDefinition>();
    d->formulas = std::move(formulas);
    d->x_names = std::move(x_names);
    d->parameter_names = std::move(parameter_names);
    d->parameter_used.assign(d->parameter_names.size(), false);
    for (std::size_t l = 0; l < d->formulas.size(); ++l) check_formula(*d, static_cast<int>(l));
    return FormulaModel(std::move(d));
}

int FormulaModel::np() const { return static_cast<int>(definition_->parameter_names.size()); }
int FormulaModel::m() const { return static_cast<int>(definition_->x_names.size()); }
int FormulaModel::nq() const { return static_cast<int>(definition_->formulas.size()); }
const std::vector<std::string>& FormulaModel::formulas() const { return definition_->formulas; }
const std::vector<std::string>& FormulaModel::x_names() const { return definition_->x_names; }
const std::vector<std::string>& FormulaModel::parameter_names() const {
    return definition_->parameter_names;
}
bool FormulaModel::uses_parameter(int k) const { return definition_->parameter_used.at(k); }

FormulaEvaluator FormulaModel::evaluator() const { return FormulaEvaluator(definition_); }

namespace {

// The shortest text that reads back as v ("inf", "nan" for those).
std::string number_text(double v) {
    char text[32];
    const auto written = std::to_chars(text, text + sizeof text, v);
    return std::string(text, written.ptr);
}

// The message for the first derivative in `e` that is not finite: which formula, with
// respect to which variable, at which observation and values.
std::string non_finite_derivative(const FormulaDefinition& d, const ModelEvaluation& e) {
    const int n = e.n, np = e.np, m = e.m;
    for (int l = 0; l < e.nq; ++l)
        for (int z = 0; z < np + m; ++z) {
            const double* column = z < np ? e.jac_beta : e.jac_x;
            if (column == nullptr) continue;
            column += static_cast<std::ptrdiff_t>(n) * (z < np ? z + np * l : z - np + m * l);
            for (int i = 0; i < n; ++i) {
                if (std::isfinite(column[i])) continue;
                std::string values;
                for (int j = 0; j < m; ++j)
                    values += (j > 0 ? ", " : "") + d.x_names[j] + " = " +
                              number_text(e.x[i + static_cast<std::ptrdiff_t>(j) * n]);
                for (int k = 0; k < np; ++k)
                    values += (k > 0 ? ", " : "; ") + d.parameter_names[k] + " = " + number_text(e.beta[k]);
                const std::string& name = z < np ? d.parameter_names[z] : d.x_names[z - np];
                return "the derivative of " + formula_label(d.formulas, l) + " with respect to " + name +
                       " is " + number_text(column[i]) + " at observation " + std::to_string(i + 1) +
                       " (" + values + "): the formula has no finite derivative there";
            }
        }
    return "a derivative of the formulas is not finite";
}

// The DynamicModel's callable: its own evaluator, rebuilt when the callable is copied.
struct FormulaCallable {
    std::shared_ptr<const FormulaDefinition> definition;
    FormulaEvaluator evaluator;

    bool operator()(const ModelEvaluation& e) {
        if (e.jac_beta == nullptr && e.jac_x == nullptr) {
            if (e.f == nullptr) return true;  // nothing asked
            return evaluator.evaluate(e.n, e.beta, e.x, e.n, e.f, e.n);
        }
        const FormulaFinite finite =
            evaluator.evaluate(e.n, e.beta, e.x, e.n, e.f, e.n, FormulaDerivatives{e.jac_beta, e.jac_x, e.n});
        if (!finite.values) return false;
        if (!finite.derivatives) throw std::domain_error(non_finite_derivative(*definition, e));
        return true;
    }
};

}  // namespace

DynamicModel FormulaModel::dynamic_model() const {
    DynamicModel model;
    model.np = np();
    model.m = m();
    model.nq = nq();
    FormulaCallable callable{definition_, evaluator()};
    model.supplies_derivatives = callable.evaluator.has_derivatives();
    model.evaluate = std::move(callable);
    return model;
}

}  // namespace kalvent
