// Errors of x and y that are correlated within an observation, fitted through an equivalent
// problem that the engine's separate weights of delta and epsilon can state.
//
// Each observation's joint error e_i = (delta_i, epsilon_i) has the covariance
//
//     C_i = [ C_dd  C_de ]     (C_dd: M by M, C_ee: NQ by NQ, C_ed = C_de^T)
//           [ C_ed  C_ee ]
//
// and the fit minimises the sum of e_i^T C_i^-1 e_i. With K_i = C_ed C_dd^-1 and
// eta_i = epsilon_i - K_i delta_i the quadratic form splits exactly,
//
//     e^T C^-1 e = delta^T C_dd^-1 delta + eta^T S_i^-1 eta,   S_i = C_ee - K_i C_de,
//
// and eta_i is the error of the observation's model g_i(z; beta) = f(z; beta) - K_i (z - x_i)
// at z = x_i + delta_i. The engine fits g with the full weight blocks C_dd^-1 of delta and
// S_i^-1 of eta: the same minimum, the same beta, delta and covariance of beta. The reading
// of the result turns eta back into epsilon = eta + K_i delta_i and g's values into f's.
// For an implicit model the blocks are M by M over delta alone: the weights C_i^-1, and the
// model is left as it is.
#pragma once

#include <vector>

#include "kalvent/fit.hpp"

namespace kalvent::fit_internal {

class CorrelatedErrors {
  public:
    // No correlated errors: the model and the result are left as they are.
    void clear();

    // The options the engine fits with for options.error_covariance (validated for N
    // observations of an explicit or implicit model with M x columns and NQ responses):
    // weight_x = C_dd^-1 and weight_y = S^-1, one block shared or one per observation, and
    // error_covariance cleared. Keeps K_i and a view of the data x (N by M, leading
    // dimension ldx, which must outlive the fit) for the model and the result.
    Options transform(const Options& options, int n, int m, int nq, bool implicit,
                      const double* x, int ldx);

    // True when the model is changed (an explicit fit with correlated errors).
    bool active() const { return active_; }

    // Turns the values and x derivatives of f that an engine call computed into those of
    // g_i(z) = f(z) - K_i (z - x_i). No allocation.
    void adjust(const detail::EngineCall& call) const noexcept;

    // The user's epsilon and y_fit (N by NQ) from the engine's: plus K_i delta_i.
    void restore(const Eigen::MatrixXd& delta, Eigen::MatrixXd& epsilon,
                 Eigen::MatrixXd& y_fit) const;

  private:
    // Entry (l, j) of K_i.
    double coupling(int i, int l, int j) const {
        const std::size_t block = shared_ ? 0 : static_cast<std::size_t>(i);
        return k_[(block * nq_ + l) * m_ + j];
    }

    bool active_ = false;
    bool shared_ = true;
    int n_ = 0, m_ = 0, nq_ = 0, ldx_ = 1;
    const double* x_ = nullptr;
    std::vector<double> k_;  // K_i row by row, one block or N
};

}  // namespace kalvent::fit_internal
