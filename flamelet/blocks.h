#pragma once
// The flamelet Jacobian's block-tridiagonal system, factored block by block
// from both ends of the grid towards a middle block with LAPACK. Off the
// diagonal only the mass fractions of neighbouring points couple, each
// species to itself with one weight: block row j is (lower_j E, D_j,
// upper_j E), E the identity on the species and zero on T (the last unknown
// of a point).
#include <Eigen/Core>
#include <functional>
#include <vector>

namespace mx::flamelet {

class BlockTridiagonal {
public:
    // n block rows of kk + 1 unknowns.
    BlockTridiagonal(int n, int kk);

    // Runs part(0) and part(1), one after the other or on two threads at
    // once.
    using Halves = std::function<void(const std::function<void(int)>& part)>;

    // Downwards to the middle block p = n / 2, D'_j = D_j - shift E -
    // lower_j upper_{j-1} E D'_{j-1}^{-1} E; upwards to it, D'_j = D_j -
    // shift E - upper_j lower_{j+1} E D'_{j+1}^{-1} E; D'_p takes both
    // terms. `lower` and `upper` are one weight a block row. With `halves`
    // the top sweep is part 0 and the bottom one part 1, which part 0's
    // thread joins once its own is done. A singular D'_j is not refused: the
    // solutions come out non-finite. The factors are the same bits however
    // the halves ran.
    void factor(const std::vector<Eigen::MatrixXd>& D, const std::vector<double>& lower,
                const std::vector<double>& upper, double shift, const Halves& halves = {});

    // Each column of R (n (kk + 1) rows) overwritten by the solution of the
    // factored system for it.
    void solve(Eigen::Ref<Eigen::MatrixXd> R) const;

private:
    // D'_j of block j into inverse_[j] from the neighbour `from` already
    // inverted (none when from < 0), the neighbours' weight product w.
    void invert(int j, const Eigen::MatrixXd& D, int from, double w, double shift, int half);

    int n_, m_, kk_, p_;
    std::vector<Eigen::MatrixXd> inverse_;  // of each D'_j
    std::vector<int> pivots_[2];            // dgetrf's, of each half's block at hand
    std::vector<double> work_[2];           // dgetri's
    std::vector<double> lower_, upper_;
};

}  // namespace mx::flamelet
