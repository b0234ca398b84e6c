// Fits of one model over many groups of rows: the checks of the call, the checks of each
// group, and the pool of threads that fits the groups with reused storage.
#include "kalvent/groups.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "fit/engine_arguments.hpp"
#include "fit/option_checks.hpp"
#include "fit/text_utils.hpp"

namespace kalvent {

const Eigen::MatrixXd& no_values() {
    static const Eigen::MatrixXd kEmpty;
    return kEmpty;
}

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Groups handed out to a thread at a time: few enough to keep the threads busy to the end,
// enough that neighbouring threads rarely write to the same cache lines of the results.
constexpr std::int64_t kGroupsPerTake = 32;

using ConstBlock = Eigen::Ref<const Eigen::MatrixXd>;

void require(bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
}

std::string size_text(Eigen::Index rows, Eigen::Index cols) {
    return std::to_string(rows) + " by " + std::to_string(cols);
}

// A per-point array of GroupedData: none, or N by k.
bool given(const ConstBlock& a) { return a.size() != 0 || a.rows() != 0 || a.cols() != 0; }

void check_per_point(const ConstBlock& a, Eigen::Index n, int k, const char* name) {
    if (!given(a)) return;
    require(a.rows() == n && a.cols() == k,
            std::string(name) + ": is " + size_text(a.rows(), a.cols()) + ", expected " +
                size_text(n, k) + " (one row per point)");
}

// Options whose shape follows the number of points cannot be shared by groups.
void check_shared_weight(const Weights& w, const char* name) {
    using Kind = Weights::Kind;
    require(w.kind() != Kind::full_per_observation,
            std::string(name) + ": one weight block per observation cannot be shared by "
                                "groups; give per-point weights in GroupedData");
    require(w.kind() != Kind::diagonal || w.matrix().rows() == 1,
            std::string(name) + ": diagonal weights with " + std::to_string(w.matrix().rows()) +
                " rows cannot be shared by groups; give one row, or per-point weights in "
                "GroupedData");
}

void check_shared_rows(Eigen::Index rows, Eigen::Index cols, const char* name) {
    require(rows * cols == 0 || rows == 1,
            std::string(name) + ": " + std::to_string(rows) +
                " rows cannot be shared by groups of different sizes; give one row");
}

// Checks the call as a whole (throws std::invalid_argument), before any fit.
void check_call(const DynamicModel& model, const GroupedData& data,
                Eigen::Ref<const Eigen::VectorXd> beta0, const GroupOptions& options) {
    require(static_cast<bool>(model.evaluate), "model.evaluate: is empty");
    require(model.np >= 1 && model.m >= 1 && model.nq >= 1,
            "model: sizes np = " + std::to_string(model.np) + ", m = " +
                std::to_string(model.m) + ", nq = " + std::to_string(model.nq) +
                ", each must be at least 1");
    const bool implicit = options.fit.method == Method::implicit_odr;
    const Eigen::Index n = data.x.rows();
    require(data.x.cols() == model.m, "x: " + std::to_string(data.x.cols()) +
                                          " columns, but the model takes M = " +
                                          std::to_string(model.m));
    if (!implicit) {
        require(data.y.rows() == n && data.y.cols() == model.nq,
                "y: is " + size_text(data.y.rows(), data.y.cols()) + ", expected " +
                    size_text(n, model.nq) + " (the rows of x, one column per response)");
    } else {
        require(!given(data.y) && !given(data.sy) && !given(data.wy),
                "y, sy, wy: an implicit fit has no responses");
    }
    require(beta0.size() == model.np, "beta0: " + std::to_string(beta0.size()) +
                                          " entries, but the model has NP = " +
                                          std::to_string(model.np) + " parameters");

    const auto& o = data.offsets;
    require(!o.empty(), "offsets: empty; G groups need G + 1 offsets (the first 0)");
    require(o.front() == 0, "offsets: the first is " + std::to_string(o.front()) + ", not 0");
    require(o.back() == n, "offsets: the last is " + std::to_string(o.back()) +
                               ", but x has " + std::to_string(n) + " rows");
    for (std::size_t g = 1; g < o.size(); ++g)
        require(o[g] >= o[g - 1], "offsets: offset " + std::to_string(g) + " (" +
                                      std::to_string(o[g]) + ") is below offset " +
                                      std::to_string(g - 1) + " (" + std::to_string(o[g - 1]) +
                                      ")");

    require(!(given(data.sx) && given(data.wx)), "sx, wx: give one of them, not both");
    require(!(given(data.sy) && given(data.wy)), "sy, wy: give one of them, not both");
    const Options& f = options.fit;
    const bool x_stated = f.sx.size() != 0 || f.weight_x.kind() != Weights::Kind::unit;
    const bool y_stated = f.sy.size() != 0 || f.weight_y.kind() != Weights::Kind::unit;
    require(!((given(data.sx) || given(data.wx)) && x_stated),
            "sx, wx: per-point uncertainties of x and options.fit.sx or weight_x: give one of "
            "them");
    require(!((given(data.sy) || given(data.wy)) && y_stated),
            "sy, wy: per-point uncertainties of y and options.fit.sy or weight_y: give one of "
            "them");
    check_per_point(data.sx, n, model.m, "sx");
    check_per_point(data.wx, n, model.m, "wx");
    check_per_point(data.sy, n, model.nq, "sy");
    check_per_point(data.wy, n, model.nq, "wy");

    if (given(data.rxy)) {
        require(model.m == 1 && model.nq == 1 && !implicit,
                "rxy: correlations of the errors of x and y need an explicit model of one x and "
                "one response");
        require((given(data.sx) || f.sx.size() != 0) && (given(data.sy) || f.sy.size() != 0),
                "rxy: correlations of the errors of x and y need the standard deviations of both "
                "(sx and sy)");
        require(!f.error_covariance.given(),
                "rxy: per-point correlations and options.fit.error_covariance: give one of them");
    }
    check_per_point(data.rxy, n, 1, "rxy");
    require(f.error_covariance.kind() != ErrorCovariance::Kind::per_observation,
            "options.fit.error_covariance: one block per observation cannot be shared by groups; "
            "give one block, or per-point correlations in GroupedData::rxy");
    check_shared_weight(f.weight_x, "options.fit.weight_x");
    check_shared_weight(f.weight_y, "options.fit.weight_y");
    check_shared_rows(f.fixed_x.rows(), f.fixed_x.cols(), "options.fit.fixed_x");
    check_shared_rows(f.sx.rows(), f.sx.cols(), "options.fit.sx");
    check_shared_rows(f.sy.rows(), f.sy.cols(), "options.fit.sy");
    check_shared_rows(f.x_scale.rows(), f.x_scale.cols(), "options.fit.x_scale");
    check_shared_rows(f.x_step.rows(), f.x_step.cols(), "options.fit.x_step");
    require(f.delta0.size() == 0, "options.fit.delta0: a starting delta cannot be shared by "
                                  "groups");
    require(options.threads >= 0, "options.threads: " + std::to_string(options.threads) +
                                      ", expected 0 (every core) or more");

    // Every other option as the interface checks it for a one-point problem (the shapes of
    // the shared options do not depend on the number of points), with the per-point
    // uncertainties standing in for their options, so that the rules between options see
    // them (no uncertainties of x with least squares, none of y for an implicit model).
    Options probe = f;
    if (given(data.sx)) probe.sx = Eigen::MatrixXd::Ones(1, 1);
    if (given(data.sy)) probe.sy = Eigen::MatrixXd::Ones(1, 1);
    if (given(data.wx)) probe.weight_x = Weights::scalar(1.0);
    if (given(data.wy)) probe.weight_y = Weights::scalar(1.0);
    if (given(data.rxy)) {  // the blocks each group's points get
        probe.sx.resize(0, 0);
        probe.sy.resize(0, 0);
        probe.error_covariance = ErrorCovariance::shared(Eigen::Matrix2d::Identity());
    }
    const fit_internal::ModelForm form{model.np, model.m, model.nq, implicit, false,
                                       model.supplies_derivatives};
    const Eigen::VectorXd one_point = Eigen::VectorXd::Ones(model.m);
    fit_internal::EngineArguments args;
    fit_internal::prepare_arguments(form, 1, one_point.data(), 1, probe, args);
    f.check_start(beta0);  // the shared start against the bounds
}

int free_parameters(const Options& options, int np) {
    if (options.fixed_beta.empty()) return np;
    return static_cast<int>(std::count(options.fixed_beta.begin(), options.fixed_beta.end(), false));
}

// The first point (row of the block) with a value that is not finite, or -1.
Eigen::Index first_not_finite(const ConstBlock& a) {
    for (Eigen::Index i = 0; i < a.rows(); ++i)
        for (Eigen::Index j = 0; j < a.cols(); ++j)
            if (!std::isfinite(a(i, j))) return i;
    return -1;
}

// The first point with a value that is not finite or not above `floor` (at or above it
// when `floor_allowed`), or -1.
Eigen::Index first_out_of_range(const ConstBlock& a, bool floor_allowed) {
    for (Eigen::Index i = 0; i < a.rows(); ++i)
        for (Eigen::Index j = 0; j < a.cols(); ++j) {
            const double v = a(i, j);
            if (!std::isfinite(v) || v < 0.0 || (v == 0.0 && !floor_allowed)) return i;
        }
    return -1;
}

// Everything a thread needs to fit groups: its copy of the model, a light model that calls
// it (copied into the Fitter at every fit without copying the model's own state), the
// Fitter whose storage every fit reuses, the options and the weights of the current group.
class GroupWorker {
  public:
    GroupWorker(const DynamicModel& model, const GroupedData& data,
                Eigen::Ref<const Eigen::VectorXd> beta0, const GroupOptions& options,
                GroupFits& out)
        : own_(model), data_(data), beta0_(beta0), options_(options.fit),
          keep_(options.keep_results), implicit_(options.fit.method == Method::implicit_odr),
          free_(free_parameters(options.fit, model.np)), out_(out), shared_sx_(options.fit.sx),
          shared_sy_(options.fit.sy) {
        light_.np = own_.np;
        light_.m = own_.m;
        light_.nq = own_.nq;
        light_.supplies_derivatives = own_.supplies_derivatives;
        light_.evaluate = [model = &own_](const ModelEvaluation& e) { return model->evaluate(e); };
        options_.report = Report::none;
        options_.report_stream = nullptr;
    }
    GroupWorker(const GroupWorker&) = delete;
    GroupWorker& operator=(const GroupWorker&) = delete;

    // Fits group g and writes its slot of the results. Never throws.
    void fit_group(std::size_t g) noexcept {
        const std::int64_t first = data_.offsets[g];
        const std::int64_t rows = data_.offsets[g + 1] - first;
        out_.n[g] = rows;
        try {
            std::string problem = group_problem(first, rows);
            if (!problem.empty()) {
                refuse(g, std::move(problem));
                return;
            }
            set_group_uncertainties(first, rows);
            const ConstBlock x = data_.x.middleRows(first, rows);
            Result r = implicit_ ? fitter_.fit_implicit(light_, x, beta0_, options_)
                                 : fitter_.fit(light_, x, data_.y.middleRows(first, rows),
                                               beta0_, options_);
            store(g, std::move(r));
        } catch (const OptionError& e) {
            refuse(g, e.option() + " " + e.detail());
        } catch (const std::bad_alloc&) {
            refuse(g, "out of memory");
        } catch (const std::exception& e) {
            refuse(g, e.what());
        } catch (...) {
            refuse(g, "unknown exception");
        }
    }

  private:
    // What makes the group unfittable before the engine sees it, or "".
    std::string group_problem(std::int64_t first, std::int64_t rows) const {
        if (rows < free_)
            return "too few points: " + std::to_string(rows) + " for " +
                   std::to_string(free_) + " free parameters";
        const auto at = [](const char* name, Eigen::Index i, const char* what) {
            return std::string(name) + " " + what + " at point " + std::to_string(i) +
                   " of the group";
        };
        if (const auto i = first_not_finite(data_.x.middleRows(first, rows)); i >= 0)
            return at("x", i, "is not finite");
        if (!implicit_)
            if (const auto i = first_not_finite(data_.y.middleRows(first, rows)); i >= 0)
                return at("y", i, "is not finite");
        // Per-point weights (standard deviations are checked with the options).
        struct Spread {
            const ConstBlock& a;
            const char* name;
            bool zero_allowed;
        };
        if (given(data_.rxy))
            for (std::int64_t i = 0; i < rows; ++i) {
                const double r = data_.rxy(first + i, 0);
                if (!(r > -1.0 && r < 1.0))
                    return at("rxy", static_cast<Eigen::Index>(i),
                              "is not a correlation within (-1, 1)");
            }
        const Spread spreads[] = {{data_.wx, "wx", false}, {data_.wy, "wy", true}};
        for (const Spread& s : spreads) {
            if (!given(s.a)) continue;
            const ConstBlock block = s.a.middleRows(first, rows);
            if (const auto i = first_out_of_range(block, s.zero_allowed); i >= 0)
                return at(s.name, i,
                          s.zero_allowed ? "is negative or not finite"
                                         : "is not positive or not finite");
        }
        return {};
    }

    // The uncertainties of this group's points: their standard deviations or weights.
    void set_group_uncertainties(std::int64_t first, std::int64_t rows) {
        const auto per_point = [&](const ConstBlock& s, const ConstBlock& w, Eigen::MatrixXd& sd,
                                   Weights& weights) {
            if (given(s)) sd = s.middleRows(first, rows);
            else if (given(w)) weights = Weights::diagonal(w.middleRows(first, rows));
        };
        per_point(data_.sx, data_.wx, options_.sx, options_.weight_x);
        if (!implicit_) per_point(data_.sy, data_.wy, options_.sy, options_.weight_y);
        if (given(data_.rxy)) set_correlated_errors(first, rows);
    }

    // The covariance blocks of the group's points from their standard deviations (per point
    // or shared) and correlations; the standard deviations are checked first, as the fit
    // would check them.
    void set_correlated_errors(std::int64_t first, std::int64_t rows) {
        const Eigen::MatrixXd sx = given(data_.sx) ? Eigen::MatrixXd(data_.sx.middleRows(first, rows)) : shared_sx_;
        const Eigen::MatrixXd sy = given(data_.sy) ? Eigen::MatrixXd(data_.sy.middleRows(first, rows)) : shared_sy_;
        fit_internal::check_deviations(sx, rows, 1, "sx");
        fit_internal::check_deviations(sy, rows, 1, "sy");
        std::vector<Eigen::MatrixXd> blocks;
        blocks.reserve(static_cast<std::size_t>(rows));
        for (std::int64_t i = 0; i < rows; ++i) {
            const double ux = sx(sx.rows() == 1 ? 0 : i, 0), uy = sy(sy.rows() == 1 ? 0 : i, 0);
            const double c = data_.rxy(first + i, 0) * ux * uy;
            blocks.push_back(Eigen::Matrix2d{{ux * ux, c}, {c, uy * uy}});
        }
        options_.sx.resize(0, 0);
        options_.sy.resize(0, 0);
        options_.error_covariance = ErrorCovariance::per_observation(std::move(blocks));
    }

    // A group refused before the engine: the fields of a Result that was never computed.
    void refuse(std::size_t g, std::string reason) {
        Result r;
        r.info = GroupFits::kNotFitted;
        r.beta = r.sd_beta = Eigen::VectorXd::Constant(own_.np, kNaN);
        r.robust_objective = kNaN;
        r.explanation = std::move(reason);
        store(g, std::move(r));
    }

    void store(std::size_t g, Result r) {
        out_.status[g] = r.status;
        out_.ok[g] = r.ok() ? 1 : 0;
        if (!r.explanation.empty()) out_.reason[g] = one_line(r.explanation);
        const auto row = static_cast<Eigen::Index>(g);
        const auto fields = group_fields();
        for (std::size_t f = 0; f < fields.size(); ++f)
            out_.values(row, static_cast<Eigen::Index>(f)) = field_number(*fields[f], r);
        const auto parameters = group_parameter_fields();
        for (std::size_t f = 0; f < parameters.size(); ++f)
            for (int k = 0; k < own_.np; ++k) out_.parameters[f](row, k) = parameters[f]->get(r, k);
        if (keep_) out_.results[g] = std::move(r);
    }

    DynamicModel own_, light_;
    const GroupedData& data_;
    Eigen::Ref<const Eigen::VectorXd> beta0_;
    Options options_;
    const bool keep_, implicit_;
    const int free_;
    GroupFits& out_;
    const Eigen::MatrixXd shared_sx_, shared_sy_;  // options.fit's, for correlated errors
    Fitter fitter_;
};

GroupFits empty_results(std::size_t groups, int np, bool keep) {
    const auto rows = static_cast<Eigen::Index>(groups);
    GroupFits out;
    out.status.assign(groups, Status::invalid_input);
    out.ok.assign(groups, 0);
    out.reason.resize(groups);
    out.n.assign(groups, 0);
    out.values = Eigen::MatrixXd::Constant(rows, static_cast<Eigen::Index>(group_fields().size()), kNaN);
    out.parameters.assign(group_parameter_fields().size(), Eigen::MatrixXd::Constant(rows, np, kNaN));
    if (keep) out.results.resize(groups);
    return out;
}

// The fields of a view, in the table's order.
template <class Field>
std::vector<const Field*> fields_of_view(std::span<const Field> all, unsigned view) {
    std::vector<const Field*> kept;
    for (const Field& f : all)
        if ((f.views & view) != 0) kept.push_back(&f);
    return kept;
}

}  // namespace

std::span<const ScalarField* const> group_fields() {
    static const std::vector<const ScalarField*> kFields =
        fields_of_view(scalar_fields(), kViewGroups);
    return kFields;
}

std::span<const ParameterField* const> group_parameter_fields() {
    static const std::vector<const ParameterField*> kFields =
        fields_of_view(parameter_fields(), kViewGroups);
    return kFields;
}

Eigen::Ref<const Eigen::VectorXd> GroupFits::column(std::string_view name) const {
    const auto fields = group_fields();
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (fields[f]->name == name) return values.col(static_cast<Eigen::Index>(f));
    throw std::out_of_range("GroupFits::column: " + std::string(name) + " is not a group field");
}

const Eigen::MatrixXd& GroupFits::parameter(std::string_view name) const {
    const auto fields = group_parameter_fields();
    for (std::size_t f = 0; f < fields.size(); ++f)
        if (fields[f]->name == name) return parameters[f];
    throw std::out_of_range("GroupFits::parameter: " + std::string(name) +
                            " is not a parameter field of grouped fits");
}

int GroupFits::info(std::size_t g) const {
    return static_cast<int>(column("info")[static_cast<Eigen::Index>(g)]);
}

std::string GroupFits::status_text(std::size_t g) const {
    std::string text(to_string(status.at(g)));
    if (!reason.at(g).empty()) text += ": " + reason[g];
    return text;
}

GroupFits fit_groups(const DynamicModel& model, const GroupedData& data,
                     Eigen::Ref<const Eigen::VectorXd> beta0, const GroupOptions& options) {
    check_call(model, data, beta0, options);
    const std::size_t groups = data.offsets.size() - 1;
    GroupFits out = empty_results(groups, model.np, options.keep_results);
    if (groups == 0) return out;

    unsigned threads = options.threads > 0 ? static_cast<unsigned>(options.threads)
                                           : std::max(1u, std::thread::hardware_concurrency());
    threads = static_cast<unsigned>(
        std::min<std::size_t>(threads, (groups + kGroupsPerTake - 1) / kGroupsPerTake));

    std::atomic<std::int64_t> next{0};
    const auto total = static_cast<std::int64_t>(groups);
    // Takes kGroupsPerTake groups at a time until none is left.
    const auto work = [&](GroupWorker& worker) {
        for (;;) {
            const std::int64_t start = next.fetch_add(kGroupsPerTake, std::memory_order_relaxed);
            if (start >= total) return;
            const std::int64_t end = std::min(total, start + kGroupsPerTake);
            for (std::int64_t g = start; g < end; ++g) worker.fit_group(static_cast<std::size_t>(g));
        }
    };
    if (threads <= 1) {
        GroupWorker worker(model, data, beta0, options, out);
        work(worker);
        return out;
    }

    // Each thread copies the model (a formula model builds its own parsers) and owns its
    // worker. A copy that fails ends that thread's share; the others take its groups.
    std::exception_ptr failure;
    std::mutex failure_lock;
    const auto run = [&] {
        try {
            GroupWorker worker(model, data, beta0, options, out);
            work(worker);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(threads - 1);
    try {
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(run);
    } catch (...) {
        // No more threads: the ones started and this one fit every group.
    }
    run();
    for (std::thread& t : pool) t.join();
    // Groups left unfitted only when every worker failed to start.
    if (failure && next.load() < total) std::rethrow_exception(failure);
    return out;
}

}  // namespace kalvent
