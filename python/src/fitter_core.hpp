// What both extension modules' fitters share (kalvent._kalvent's Fitter for models written
// in Python, kalvent._groups' FormulaFitter for formulas): the C++ Fitter with the stream
// its reports go to, the guard against two calls at once, and the record of the last value
// a model gave that was not finite, so that a fit the model stopped that way says so in
// words instead of the engine's text about its model routine.
#pragma once

#include <pybind11/pybind11.h>

#include <kalvent/fit.hpp>

#include "conversions.hpp"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <exception>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kalvent_python {

namespace py = pybind11;

// The engine's INFO when the model refused a point where a refusal ends the fit
// (include/kalvent/odr.hpp documents them).
inline constexpr int kStoppedDuringDerivatives = 51000;
inline constexpr int kRefusedStartingValues = 52000;
inline constexpr int kRefusedDuringReliableDigits = 53000;
inline constexpr int kRefusedDuringDerivativeCheck = 54000;

// Digits of the numbers in the explanation: enough to tell the point, short enough to read.
inline constexpr int kExplanationDigits = 10;

// What a model evaluation returned: which array (f, jac_beta, jac_x) is called what in the
// explanation, and the names of the parameters and of the x variables (empty: beta[k],
// x[j]).
struct ModelLabels {
    const char* values = "the model";
    const char* jac_beta = "the model's derivatives with respect to beta (jac_beta)";
    const char* jac_x = "the model's derivatives with respect to x (jac_x)";
    std::vector<std::string> parameter_names, x_names;
};

// The last value a model gave that was not finite: which array, observation and response,
// at which parameters and x. Recording copies NP + M numbers into storage sized by the
// first record (no allocation while a fit iterates).
class NonFiniteValue {
  public:
    explicit NonFiniteValue(ModelLabels labels = {}) : labels_(std::move(labels)) {}

    void clear() { what_ = nullptr; }
    bool empty() const { return what_ == nullptr; }

    // Records the first value of the evaluation's arrays (f, then jac_beta, then jac_x)
    // that is not finite; returns false when every value asked for is finite.
    bool record_first(const kalvent::ModelEvaluation& ev) {
        const std::ptrdiff_t n = ev.n;
        const struct {
            const double* values;
            std::ptrdiff_t size;
            const char* what;
            std::ptrdiff_t per_response;  // values of one response: n, n*np or n*m
        } arrays[] = {{ev.f, n * ev.nq, labels_.values, n},
                      {ev.jac_beta, n * ev.np * ev.nq, labels_.jac_beta, n * ev.np},
                      {ev.jac_x, n * ev.m * ev.nq, labels_.jac_x, n * ev.m}};
        for (const auto& a : arrays) {
            if (a.values == nullptr) continue;
            for (std::ptrdiff_t p = 0; p < a.size; ++p) {
                if (std::isfinite(a.values[p])) continue;
                // Observations run fastest in every array (column-major N by ..., or C-order
                // (..., N)): value p belongs to observation p % n.
                record(a.what, ev, p % n, static_cast<int>(p / a.per_response), a.values[p]);
                return true;
            }
        }
        return false;
    }

    // The explanation of a fit that the engine ended with `info` because of this value:
    // which value, where, at which parameters, and what to change.
    std::string explanation(int info) const {
        std::string text = std::string(what_) + " returned " + number(value_) +
                           ", a value that is not finite, " + context(info) + ": observation " +
                           std::to_string(observation_);
        if (responses_ > 1) text += " of response " + std::to_string(response_);
        text += " (" + listed(x_, labels_.x_names, "x") + "), parameters " +
                listed(beta_, labels_.parameter_names, "beta") + ". " + advice(info);
        return text;
    }

  private:
    void record(const char* what, const kalvent::ModelEvaluation& ev, std::ptrdiff_t i, int response,
                double value) {
        what_ = what;
        observation_ = i;
        response_ = response;
        responses_ = ev.nq;
        value_ = value;
        beta_.assign(ev.beta, ev.beta + ev.np);
        x_.resize(static_cast<std::size_t>(ev.m));
        for (int j = 0; j < ev.m; ++j) x_[static_cast<std::size_t>(j)] = ev.x[i + std::ptrdiff_t(j) * ev.n];
    }

    static std::string number(double v) {
        if (std::isnan(v)) return "nan";  // printf may write "-nan": a NaN's sign means nothing
        char text[40];
        std::snprintf(text, sizeof text, "%.*g", kExplanationDigits, v);
        return text;
    }

    // "a = 1, b = 0.3" with names, "beta = [1, 0.3]" (x: "x = 0.5") without.
    static std::string listed(const std::vector<double>& v, const std::vector<std::string>& names,
                              const char* vector_name) {
        std::string text;
        if (names.size() == v.size()) {
            for (std::size_t k = 0; k < v.size(); ++k)
                text += (k ? ", " : "") + names[k] + " = " + number(v[k]);
            return text;
        }
        if (v.size() == 1) return std::string(vector_name) + " = " + number(v[0]);
        for (std::size_t k = 0; k < v.size(); ++k) text += (k ? ", " : "") + number(v[k]);
        return std::string(vector_name) + " = [" + text + "]";
    }

    static const char* context(int info) {
        switch (info) {
            case kRefusedStartingValues: return "at the starting values";
            case kRefusedDuringReliableDigits:
                return "while the fit estimated the model's reliable digits (at the starting values)";
            case kRefusedDuringDerivativeCheck:
                return "while the supplied derivatives were checked (at the starting values)";
            case kStoppedDuringDerivatives: return "while its derivatives were computed";
            default: return "where the fit needed it";
        }
    }

    static const char* advice(int info) {
        if (info == kStoppedDuringDerivatives)
            return "The fit stops there: the model must be finite near every point the fit "
                   "reaches (start elsewhere, or write the model so that it is defined there).";
        return "The fit did not start: the model must be finite at the starting values (change "
               "them, or write the model so that it is defined there).";
    }

    ModelLabels labels_;
    const char* what_ = nullptr;  // one of labels_' texts; nullptr: nothing recorded
    std::ptrdiff_t observation_ = 0;
    int response_ = 0, responses_ = 1;
    double value_ = 0.0;
    std::vector<double> beta_, x_;
};

// One fitting problem of a module: the C++ Fitter, the stream that collects its reports (a
// member: a resumed fit writes to the same stream) and the file they go to, the record of
// values that were not finite, and a flag that refuses a second call while one runs.
class FitterCore {
  public:
    // Marks the fitter as in use for one call: two calls at once (from two threads, or from
    // the model of its own fit) would share its work arrays.
    class Busy {
      public:
        explicit Busy(FitterCore& core) : core_(core) {
            if (core_.busy_.exchange(true))
                throw std::runtime_error("this Fitter is already fitting (another thread, or "
                                         "its own model, called it): use one Fitter per fit");
        }
        ~Busy() { core_.busy_ = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;

      private:
        FitterCore& core_;
    };

    // The options of a new fit (from the package's dict); its reports start empty and go
    // to options["report_file"]; `labels` name what the model returns in explanations.
    // Options that cannot be converted raise before anything changes: the last fit can
    // still be resumed.
    kalvent::Options start(const py::dict& options, ModelLabels labels) {
        kalvent::Options converted = options_from(options, &reports_);
        report_file_ = options.contains("report_file") ? py::object(options["report_file"]) : py::none();
        reports_.str(std::string());
        nonfinite_ = std::make_shared<NonFiniteValue>(std::move(labels));
        started_ = true;
        return converted;
    }

    // Prepares a resumed fit; ValueError when there is no fit to continue.
    void start_resume() {
        if (!started_) throw py::value_error("resume: this Fitter has no fit to continue");
        reports_.str(std::string());
        nonfinite_->clear();
    }

    kalvent::Fitter& fitter() { return fitter_; }
    // The record the model writes to (shared with the model, which the Fitter keeps).
    const std::shared_ptr<NonFiniteValue>& nonfinite() const { return nonfinite_; }

    // Writes the reports; raises `model_error` (what a Python callable raised) or the
    // model's exception when one stopped the fit; else returns the result as a dict, with
    // a fit stopped by a value that was not finite explained in words.
    py::dict finish(kalvent::Result& result, std::exception_ptr model_error = nullptr) {
        const std::string text = reports_.str();
        if (!text.empty() && !report_file_.is_none()) {
            report_file_.attr("write")(text);
            if (py::hasattr(report_file_, "flush")) report_file_.attr("flush")();
        }
        if (model_error) std::rethrow_exception(model_error);
        if (result.model_exception) std::rethrow_exception(result.model_exception);
        if (result.status == kalvent::Status::model_stopped && !nonfinite_->empty())
            result.explanation = nonfinite_->explanation(result.info);
        return result_dict(result);
    }

  private:
    kalvent::Fitter fitter_;
    std::ostringstream reports_;
    py::object report_file_ = py::none();
    std::shared_ptr<NonFiniteValue> nonfinite_ = std::make_shared<NonFiniteValue>();
    bool started_ = false;
    std::atomic<bool> busy_{false};
};

}  // namespace kalvent_python
