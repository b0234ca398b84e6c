// The equivalent problem of correlated errors of x and y (see correlated_errors.hpp).
#include "fit/correlated_errors.hpp"

#include <Eigen/Cholesky>

#include <cstddef>

namespace kalvent::fit_internal {
namespace {

// Blocks up to this size are split in storage of a fixed size: no heap allocation for the
// pieces of an observation but the two weight blocks the engine's weights are made of.
constexpr int kSmallBlock = 8;
using SmallBlock = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor,
                                 kSmallBlock, kSmallBlock>;

// A symmetric matrix's inverse, exactly symmetric (the engine reads whole weight blocks).
template <class Square>
Eigen::MatrixXd symmetric_inverse(const Square& a) {
    const Eigen::LLT<Square> factor(a);
    const Square inverse = factor.solve(Square::Identity(a.rows(), a.cols()));
    return (inverse + inverse.transpose()) / 2;
}

// One observation's weights of delta and of eta; K_i goes straight to its place.
struct SplitBlock {
    Eigen::MatrixXd weight_x, weight_y;
};

// The split of one (M + NQ) square covariance block (symmetric positive definite) in
// storage of type Square; K = C_ed C_dd^-1 is written row by row to `coupling`.
template <class Square>
SplitBlock split_as(const Eigen::MatrixXd& c, int m, int nq, double* coupling) {
    const Square symmetric = (c + c.transpose()) / 2;
    const Square c_dd = symmetric.topLeftCorner(m, m);
    const Square c_ed = symmetric.bottomLeftCorner(nq, m);
    const Square c_ee = symmetric.bottomRightCorner(nq, nq);
    const Eigen::LLT<Square> dd(c_dd);
    // K = C_ed C_dd^-1, from C_dd K^T = C_de.
    const Square k = dd.solve(c_ed.transpose()).transpose();
    const Square schur = c_ee - k * c_ed.transpose();
    for (int l = 0; l < nq; ++l)
        for (int j = 0; j < m; ++j) coupling[static_cast<std::size_t>(l) * m + j] = k(l, j);
    const Square schur_symmetric = (schur + schur.transpose()) / 2;
    return SplitBlock{symmetric_inverse(c_dd), symmetric_inverse(schur_symmetric)};
}

SplitBlock split(const Eigen::MatrixXd& c, int m, int nq, double* coupling) {
    return c.rows() <= kSmallBlock ? split_as<SmallBlock>(c, m, nq, coupling)
                                   : split_as<Eigen::MatrixXd>(c, m, nq, coupling);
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
        const auto inverse = [&](Eigen::Index i) {
            return symmetric_inverse(Eigen::MatrixXd((c.block(i) + c.block(i).transpose()) / 2));
        };
        if (shared_) {
            used.weight_x = Weights::full(inverse(0));
        } else {
            std::vector<Eigen::MatrixXd> blocks;
            blocks.reserve(static_cast<std::size_t>(n));
            for (int i = 0; i < n; ++i) blocks.push_back(inverse(i));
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
        SplitBlock s = split(c.block(i), m, nq, k_.data() + static_cast<std::size_t>(i) * nq * m);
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
