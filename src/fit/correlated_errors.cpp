// The equivalent problem of correlated errors of x and y (see correlated_errors.hpp).
#include "fit/correlated_errors.hpp"

#include <Eigen/Cholesky>

#include <cstddef>

namespace kalvent::fit_internal {
namespace {

// A symmetric matrix's inverse, exactly symmetric (the engine reads whole weight blocks).
Eigen::MatrixXd symmetric_inverse(const Eigen::MatrixXd& a) {
    const Eigen::LLT<Eigen::MatrixXd> factor(a);
    Eigen::MatrixXd inverse = factor.solve(Eigen::MatrixXd::Identity(a.rows(), a.cols()));
    return (inverse + inverse.transpose()) / 2;
}

// One observation's pieces: the weights of delta and of eta, and K.
struct SplitBlock {
    Eigen::MatrixXd weight_x, weight_y, coupling;
};

// The split of one (M + NQ) square covariance block (symmetric positive definite).
SplitBlock split(const Eigen::MatrixXd& c, int m, int nq) {
    const Eigen::MatrixXd symmetric = (c + c.transpose()) / 2;
    const Eigen::MatrixXd c_dd = symmetric.topLeftCorner(m, m);
    const Eigen::MatrixXd c_ed = symmetric.bottomLeftCorner(nq, m);
    const Eigen::MatrixXd c_ee = symmetric.bottomRightCorner(nq, nq);
    const Eigen::LLT<Eigen::MatrixXd> dd(c_dd);
    // K = C_ed C_dd^-1, from C_dd K^T = C_de.
    const Eigen::MatrixXd coupling = dd.solve(c_ed.transpose()).transpose();
    const Eigen::MatrixXd schur = c_ee - coupling * c_ed.transpose();
    return SplitBlock{symmetric_inverse(c_dd), symmetric_inverse((schur + schur.transpose()) / 2),
                      coupling};
}

}  // namespace

void CorrelatedErrors::clear() {
    active_ = false;
    x_ = nullptr;
    k_.clear();
}

Options CorrelatedErrors::transform(const Options& options, int n, int m, int nq, bool implicit,
                                    const double* x, int ldx) {
    clear();
    const ErrorCovariance& c = options.error_covariance;
    shared_ = c.kind() == ErrorCovariance::Kind::shared;
    Options used = options;
    used.error_covariance = ErrorCovariance::none();
    if (implicit) {
        if (shared_) {
            used.weight_x = Weights::full(symmetric_inverse((c.block(0) + c.block(0).transpose()) / 2));
        } else {
            std::vector<Eigen::MatrixXd> blocks;
            blocks.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i)
                blocks.push_back(symmetric_inverse((c.block(i) + c.block(i).transpose()) / 2));
            used.weight_x = Weights::full_per_observation(std::move(blocks));
        }
        return used;
    }
    n_ = n;
    m_ = m;
    nq_ = nq;
    x_ = x;
    ldx_ = ldx;
    const int count = shared_ ? 1 : n;
    k_.resize(static_cast<std::size_t>(count) * nq * m);
    std::vector<Eigen::MatrixXd> wx, wy;
    wx.reserve(static_cast<std::size_t>(count));
    wy.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        SplitBlock s = split(c.block(i), m, nq);
        for (int l = 0; l < nq; ++l)
            for (int j = 0; j < m; ++j)
                k_[(static_cast<std::size_t>(i) * nq + l) * m + j] = s.coupling(l, j);
        wx.push_back(std::move(s.weight_x));
        wy.push_back(std::move(s.weight_y));
    }
    if (shared_) {
        used.weight_x = Weights::full(wx[0]);
        used.weight_y = Weights::full(wy[0]);
    } else {
        used.weight_x = Weights::full_per_observation(std::move(wx));
        used.weight_y = Weights::full_per_observation(std::move(wy));
    }
    active_ = true;
    return used;
}

void CorrelatedErrors::adjust(const detail::EngineCall& call) const noexcept {
    if (!active_ || call.n != n_) return;
    const std::size_t rows = static_cast<std::size_t>(n_);
    for (std::size_t i = 0; i < rows; ++i) {
        const int obs = static_cast<int>(i);
        for (int l = 0; l < nq_; ++l) {
            if (call.f != nullptr) {
                double shift = 0.0;
                for (int j = 0; j < m_; ++j)
                    shift += coupling(obs, l, j) *
                             (call.x[i + rows * j] - x_[i + static_cast<std::size_t>(ldx_) * j]);
                call.f[i + rows * l] -= shift;
            }
            if (call.jac_x != nullptr)
                for (int j = 0; j < m_; ++j)
                    call.jac_x[i + rows * (j + static_cast<std::size_t>(m_) * l)] -=
                        coupling(obs, l, j);
        }
    }
}

void CorrelatedErrors::restore(const Eigen::MatrixXd& delta, Eigen::MatrixXd& epsilon,
                               Eigen::MatrixXd& y_fit) const {
    if (!active_) return;
    for (int i = 0; i < n_; ++i)
        for (int l = 0; l < nq_; ++l) {
            double shift = 0.0;
            for (int j = 0; j < m_; ++j) shift += coupling(i, l, j) * delta(i, j);
            epsilon(i, l) += shift;
            y_fit(i, l) += shift;
        }
}

}  // namespace kalvent::fit_internal
