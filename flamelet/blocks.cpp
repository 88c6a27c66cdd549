#include "flamelet/blocks.h"

#include <cstddef>
#include <limits>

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
      inverse_(n, Eigen::MatrixXd(kk + 1, kk + 1)),
      pivots_(static_cast<std::size_t>(kk + 1)),
      work_(static_cast<std::size_t>(kk + 1) * kWorkPerColumn),
      lower_(n),
      upper_(n) {
    openblas_set_num_threads(1);
}

void BlockTridiagonal::factor(const std::vector<Eigen::MatrixXd>& D, const std::vector<double>& lower,
                              const std::vector<double>& upper, double shift) {
    lower_ = lower;
    upper_ = upper;
    const int lwork = static_cast<int>(work_.size());
    int info = 0;
    for (int j = 0; j < n_; ++j) {
        Eigen::MatrixXd& Dp = inverse_[j];
        Dp = D[j];
        if (shift != 0.0)
            for (int k = 0; k < kk_; ++k) Dp(k, k) -= shift;
        if (j > 0) Dp.topLeftCorner(kk_, kk_) -= (lower[j] * upper[j - 1]) * inverse_[j - 1].topLeftCorner(kk_, kk_);
        dgetrf_(&m_, &m_, Dp.data(), &m_, pivots_.data(), &info);
        if (info > 0) {
            // dgetri leaves a singular block's factors as they are.
            Dp.setConstant(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        dgetri_(&m_, Dp.data(), &m_, pivots_.data(), work_.data(), &lwork, &info);
    }
}

void BlockTridiagonal::solve(Eigen::Ref<Eigen::MatrixXd> R) const {
    Eigen::VectorXd r(m_);
    for (int j = 0; j < n_; ++j)
        for (Eigen::Index c = 0; c < R.cols(); ++c) {
            r = R.col(c).segment(j * m_, m_);
            if (j > 0) r.head(kk_) -= lower_[j] * R.col(c).segment((j - 1) * m_, kk_);
            multiply(inverse_[j], m_, 1.0, r.data(), 0.0, &R(j * m_, c));
        }
    for (int j = n_ - 2; j >= 0; --j)
        for (Eigen::Index c = 0; c < R.cols(); ++c)
            multiply(inverse_[j], kk_, -upper_[j], &R((j + 1) * m_, c), 1.0, &R(j * m_, c));
}

}  // namespace mx::flamelet
