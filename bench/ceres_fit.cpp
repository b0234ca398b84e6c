// Ceres Solver on the fit benchmarks' problems (see ceres_fit.hpp).
#include "ceres_fit.hpp"

#include <ceres/ceres.h>

#include <memory>
#include <vector>

#include "fit_counters.hpp"

namespace bench {
namespace {

// Residuals of one observation: the error of y and the error of x (unit weights).
template <Model model>
struct OdrResidual {
    double x, y;
    template <class T>
    bool operator()(const T* beta, const T* delta, T* residual) const {
        // T(x) and T(y) enter as constants, so the automatic derivatives are taken only with
        // respect to beta and delta. At the exp start (1, 0.3) with delta 0, an observation x = 0,
        // y = 2 gives the residuals (-1, 0).
        residual[0] = model_value<model>(beta, T(x) + delta[0]) - T(y);
        residual[1] = delta[0];
        return true;
    }
};

template <Model model>
void add_residuals(ceres::Problem& problem, const Problem& p, double* beta,
                   std::vector<double>& delta) {
    for (std::size_t i = 0; i < p.x.size(); ++i) {
        // The sizes are 2 residuals, 2 model parameters and 1 delta, in the order of the functor's
        // arguments.
        auto* cost = new ceres::AutoDiffCostFunction<OdrResidual<model>, 2, 2, 1>(
            new OdrResidual<model>{p.x[i], p.y[i]});
        // The null loss keeps plain least squares. The problem owns cost but stores only the
        // addresses of beta and delta[i], so delta must not be resized while the problem is in
        // use.
        problem.AddResidualBlock(cost, nullptr, beta, &delta[i]);
    }
}

}  // namespace

void ceres_fit(benchmark::State& state, Model model) {
    const int n = static_cast<int>(state.range(0));
    const Problem p = make_problem(model, n);
    double beta[2] = {p.start[0], p.start[1]};
    std::vector<double> delta(static_cast<std::size_t>(n), 0.0);

    ceres::Problem problem;
    if (model == Model::line)
        add_residuals<Model::line>(problem, p, beta, delta);
    else
        add_residuals<Model::exp>(problem, p, beta, delta);

    ceres::Solver::Options options;
    options.linear_solver_type = ceres::DENSE_SCHUR;
    options.num_threads = 1;
    options.function_tolerance = 1.49e-8;
    options.parameter_tolerance = 3.67e-11;
    options.max_num_iterations = 50;
    options.logging_type = ceres::SILENT;
    auto ordering = std::make_shared<ceres::ParameterBlockOrdering>();
    // Each delta occurs in a single residual block, so group 0 can be eliminated one scalar at a
    // time, leaving a 2 by 2 system for beta.
    for (double& d : delta) ordering->AddElementToGroup(&d, 0);
    ordering->AddElementToGroup(beta, 1);
    options.linear_solver_ordering = ordering;

    ceres::Solver::Summary summary;
    double iterations = 0, calls = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Solve overwrites beta and delta in place; without this reset the next fit would start at
        // the previous solution.
        beta[0] = p.start[0];
        beta[1] = p.start[1];
        std::fill(delta.begin(), delta.end(), 0.0);
        state.ResumeTiming();
        ceres::Solve(options, &problem, &summary);
        iterations += summary.num_successful_steps + summary.num_unsuccessful_steps;
        calls += summary.num_residual_evaluations + summary.num_jacobian_evaluations;
    }
    // Only the last fit is checked. Stopping at the iteration limit leaves a usable solution but
    // counts as an error here, and no counters are set.
    if (!summary.IsSolutionUsable() || summary.termination_type != ceres::CONVERGENCE) {
        state.SkipWithError(summary.BriefReport().c_str());
        return;
    }
    // One linear solve per iteration: the counterpart of the engine's step computation.
    // Ceres's cost is half the sum of squares.
    set_fit_counters(state, iterations, calls, iterations, 2.0 * summary.final_cost);
}

}  // namespace bench
