// The fits of the C++ interface: each runs the three steps of a fit session (prepare, run,
// read) once, on a session of its own or on a Fitter's.
#include <optional>

#include "fit/fit_session.hpp"
#include "fit/robust_fit.hpp"

namespace kalvent {
namespace {

using ConstMatrixRef = Eigen::Ref<const Eigen::MatrixXd>;

// One fit on `session`: the three steps, or with bounds or a robust loss the series of fits
// of their strategies (bounded_fit.hpp, robust_fit.hpp), which a Fitter cannot resume.
Result fit_once(Fitter::Impl& session, const FitData& data, const Options& options) {
    session.strategy_fit = false;
    if (options.loss == Loss::linear && !options.bounded()) {
        session.prepare(data, options);
        return session.read(session.run());
    }
    session.strategy_fit = true;
    return fit_internal::fit_with_bounds_or_loss(session, data, options);
}

Result fit_dynamic(Fitter::Impl& session, const DynamicModel& model, bool implicit,
                   ConstMatrixRef x, const ConstMatrixRef* y,
                   Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    session.set_model(model, implicit);
    return fit_once(session, FitData{x, y, beta0}, options);
}

}  // namespace

Result fit(const DynamicModel& model, ConstMatrixRef x, ConstMatrixRef y,
           Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    Fitter::Impl session(false);
    return fit_dynamic(session, model, false, x, &y, beta0, options);
}

Result fit_implicit(const DynamicModel& model, ConstMatrixRef x,
                    Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    Fitter::Impl session(false);
    return fit_dynamic(session, model, true, x, nullptr, beta0, options);
}

Result detail::fit_compiled(Fitter::Impl* fitter, CompiledModel model, bool implicit,
                            ConstMatrixRef x, ConstMatrixRef y,
                            Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    std::optional<Fitter::Impl> own;
    Fitter::Impl& session = fitter != nullptr ? *fitter : own.emplace(false);
    session.set_model(std::move(model), implicit);
    return fit_once(session, FitData{x, implicit ? nullptr : &y, beta0}, options);
}

Fitter::Fitter() : impl_(std::make_unique<Impl>(true)) {}
Fitter::~Fitter() = default;
Fitter::Fitter(Fitter&&) noexcept = default;
Fitter& Fitter::operator=(Fitter&&) noexcept = default;

Fitter::Impl* detail::FitterAccess::impl(Fitter& fitter) {
    if (!fitter.impl_) fitter.impl_ = std::make_unique<Fitter::Impl>(true);
    return fitter.impl_.get();
}

Result Fitter::fit(const DynamicModel& model, ConstMatrixRef x, ConstMatrixRef y,
                   Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    return fit_dynamic(*detail::FitterAccess::impl(*this), model, false, x, &y, beta0, options);
}

Result Fitter::fit_implicit(const DynamicModel& model, ConstMatrixRef x,
                            Eigen::Ref<const Eigen::VectorXd> beta0, const Options& options) {
    return fit_dynamic(*detail::FitterAccess::impl(*this), model, true, x, nullptr, beta0,
                       options);
}

Result Fitter::resume(int more_iterations) {
    Impl& session = *detail::FitterAccess::impl(*this);
    return session.read(session.restart(more_iterations));
}

}  // namespace kalvent
