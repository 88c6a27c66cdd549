#pragma once
// The flamelet Jacobian's block-tridiagonal system, factored block by block
// down the grid with LAPACK. Off the diagonal only the mass fractions of
// neighbouring points couple, each species to itself with one weight: block
// row j is (lower_j E, D_j, upper_j E), E the identity on the species and
// zero on T (the last unknown of a point).
#include <Eigen/Core>
#include <vector>

namespace mx::flamelet {

class BlockTridiagonal {
public:
    // n block rows of kk + 1 unknowns.
    BlockTridiagonal(int n, int kk);

    // D'_j = D_j - shift E - lower_j upper_{j-1} E D'_{j-1}^{-1} E, `lower`
    // and `upper` one weight a block row. A singular D'_j is not refused:
    // the solutions come out non-finite.
    void factor(const std::vector<Eigen::MatrixXd>& D, const std::vector<double>& lower,
                const std::vector<double>& upper, double shift);

    // Each column of R (n (kk + 1) rows) overwritten by the solution of the
    // factored system for it.
    void solve(Eigen::Ref<Eigen::MatrixXd> R) const;

private:
    int n_, m_, kk_;
    std::vector<Eigen::MatrixXd> inverse_;  // of each D'_j
    std::vector<int> pivots_;               // dgetrf's, of the block at hand
    std::vector<double> work_;              // dgetri's
    std::vector<double> lower_, upper_;
};

}  // namespace mx::flamelet
