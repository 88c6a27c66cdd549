#include "flamelet/blocks.h"

#include <cstddef>
#include <limits>
#include <mutex>
#include <thread>

// LAPACK and BLAS by their Fortran names (32-bit integers). OpenBLAS picks
// its kernels for the processor at run time; it is told to run in the
// caller's thread alone.
extern "C" {
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
void dgetri_(const int* n, double* a, const int* lda, const int* ipiv, double* work, const int* lwork, int* info);
void dgemv_(const char* trans, const int* m, const int* n, const double* alpha, const double* a, const int* lda,
            const double* x, const int* incx, const double* beta, double* y, const int* incy, std::size_t trans_len);
void openblas_set_num_threads(int threads);
}

namespace mx::flamelet {

namespace {

// dgetri's blocked code wants this many work entries a column.
constexpr int kWorkPerColumn = 64;

// y = alpha A x + beta y for the first `cols` columns of the square block A.
void multiply(const Eigen::MatrixXd& A, int cols, double alpha, const double* x, double beta, double* y) {
    const int m = static_cast<int>(A.rows()), one = 1;
    dgemv_("N", &m, &cols, &alpha, A.data(), &m, x, &one, &beta, y, &one, 1);
}

}  // namespace

BlockTridiagonal::BlockTridiagonal(int n, int kk)
    : n_(n),
      m_(kk + 1),
      kk_(kk),
      p_(n / 2),
      inverse_(n, Eigen::MatrixXd(kk + 1, kk + 1)),
      lower_(n),
      upper_(n) {
    for (int h = 0; h < 2; ++h) {
        pivots_[h].resize(static_cast<std::size_t>(kk + 1));
        work_[h].resize(static_cast<std::size_t>(kk + 1) * kWorkPerColumn);
    }
    openblas_set_num_threads(1);
}

void BlockTridiagonal::invert(int j, const Eigen::MatrixXd& D, int from, double w, double shift, int half) {
    Eigen::MatrixXd& Dp = inverse_[j];
    Dp = D;
    if (shift != 0.0)
        for (int k = 0; k < kk_; ++k) Dp(k, k) -= shift;
    if (from >= 0) Dp.topLeftCorner(kk_, kk_) -= w * inverse_[from].topLeftCorner(kk_, kk_);
    // The middle block's second neighbour, from the other end.
    if (j == p_ && j + 1 < n_)
        Dp.topLeftCorner(kk_, kk_) -= (upper_[j] * lower_[j + 1]) * inverse_[j + 1].topLeftCorner(kk_, kk_);
    const int lwork = static_cast<int>(work_[half].size());
    int info = 0;
    dgetrf_(&m_, &m_, Dp.data(), &m_, pivots_[half].data(), &info);
    if (info > 0) {
        // dgetri leaves a singular block's factors as they are.
        Dp.setConstant(std::numeric_limits<double>::quiet_NaN());
        return;
    }
    dgetri_(&m_, Dp.data(), &m_, pivots_[half].data(), work_[half].data(), &lwork, &info);
}

void BlockTridiagonal::factor(const std::vector<Eigen::MatrixXd>& D, const std::vector<double>& lower,
                              const std::vector<double>& upper, double shift, const Halves& halves) {
    lower_ = lower;
    upper_ = upper;
    // The bottom sweep block by block, by whichever thread holds it: the
    // top sweep's thread joins in once its own is done, so that a thread
    // that lost its core holds up one block, not the sweep. Each block is
    // the same whoever inverts it.
    std::mutex chain;
    int next = n_ - 1;
    const auto bottom = [&] {
        for (;;) {
            while (!chain.try_lock()) std::this_thread::yield();
            const std::lock_guard<std::mutex> held(chain, std::adopt_lock);
            if (next <= p_) return;
            const int j = next--;
            invert(j, D[j], j + 1 < n_ ? j + 1 : -1, upper[j] * (j + 1 < n_ ? lower[j + 1] : 0.0), shift, 1);
        }
    };
    const auto sweep = [&](int half) {
        if (half == 0)
            for (int j = 0; j < p_; ++j) invert(j, D[j], j - 1, lower[j] * (j > 0 ? upper[j - 1] : 0.0), shift, 0);
        bottom();
    };
    if (halves) {
        halves(sweep);
    } else {
        sweep(0);
    }
    invert(p_, D[p_], p_ - 1, p_ > 0 ? lower[p_] * upper[p_ - 1] : 0.0, shift, 0);
}

void BlockTridiagonal::solve(Eigen::Ref<Eigen::MatrixXd> R) const {
    Eigen::VectorXd r(m_);
    // Block j's right-hand side less its already eliminated neighbours'
    // parts, times D'_j^{-1}.
    const auto eliminate = [&](int j, Eigen::Index c) {
        r = R.col(c).segment(j * m_, m_);
        if (j > 0 && j <= p_) r.head(kk_) -= lower_[j] * R.col(c).segment((j - 1) * m_, kk_);
        if (j + 1 < n_ && j >= p_) r.head(kk_) -= upper_[j] * R.col(c).segment((j + 1) * m_, kk_);
        multiply(inverse_[j], m_, 1.0, r.data(), 0.0, &R(j * m_, c));
    };
    for (int j = 0; j < p_; ++j)
        for (Eigen::Index c = 0; c < R.cols(); ++c) eliminate(j, c);
    for (int j = n_ - 1; j > p_; --j)
        for (Eigen::Index c = 0; c < R.cols(); ++c) eliminate(j, c);
    for (Eigen::Index c = 0; c < R.cols(); ++c) eliminate(p_, c);
    for (int j = p_ - 1; j >= 0; --j)
        for (Eigen::Index c = 0; c < R.cols(); ++c)
            multiply(inverse_[j], kk_, -upper_[j], &R((j + 1) * m_, c), 1.0, &R(j * m_, c));
    for (int j = p_ + 1; j < n_; ++j)
        for (Eigen::Index c = 0; c < R.cols(); ++c)
            multiply(inverse_[j], kk_, -lower_[j], &R((j - 1) * m_, c), 1.0, &R(j * m_, c));
}

}  // namespace mx::flamelet
