// The flamelet Jacobian's block-tridiagonal factors against a dense solve of
// the same system, and the same factors from threads that factor at once.
// ctest runs this file a second time on OpenBLAS's x86-64 baseline kernels
// (OPENBLAS_CORETYPE=Prescott), the path of a processor without AVX.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "flamelet/blocks.h"

extern "C" char* openblas_get_corename(void);

namespace {

using Eigen::MatrixXd;

struct System {
    int n, kk;
    double shift;
    std::vector<MatrixXd> D;
    std::vector<double> lower, upper;
    MatrixXd R;  // right-hand sides
};

// Random blocks whose largest entries sit off the diagonal, so that the LU
// has to interchange rows; chemistry-like T rows and columns.
System random_system(int n, int kk, double shift, int nrhs, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int m = kk + 1;
    System s{n, kk, shift, {}, {}, {}, MatrixXd(n * m, nrhs)};
    for (int j = 0; j < n; ++j) {
        MatrixXd d = MatrixXd::NullaryExpr(m, m, [&] { return u(gen); });
        for (int k = 0; k < m; ++k) d(k, (k + 1) % m) += 4.0 * m;
        s.D.push_back(d);
        s.lower.push_back(j > 0 ? 1.0 + u(gen) : 0.0);
        s.upper.push_back(j + 1 < n ? 1.0 + u(gen) : 0.0);
    }
    s.R = MatrixXd::NullaryExpr(n * m, nrhs, [&] { return u(gen); });
    return s;
}

MatrixXd dense(const System& s) {
    const int m = s.kk + 1;
    MatrixXd A = MatrixXd::Zero(s.n * m, s.n * m);
    for (int j = 0; j < s.n; ++j) {
        A.block(j * m, j * m, m, m) = s.D[j];
        for (int k = 0; k < s.kk; ++k) {
            A(j * m + k, j * m + k) -= s.shift;
            if (j > 0) A(j * m + k, (j - 1) * m + k) = s.lower[j];
            if (j + 1 < s.n) A(j * m + k, (j + 1) * m + k) = s.upper[j];
        }
    }
    return A;
}

MatrixXd block_solve(const System& s) {
    mx::flamelet::BlockTridiagonal bt(s.n, s.kk);
    bt.factor(s.D, s.lower, s.upper, s.shift);
    MatrixXd X = s.R;
    bt.solve(X);
    return X;
}

struct Case {
    int n, kk;
    double shift;
    int nrhs;
};

TEST(BlockTridiagonal, SolvesAsTheDenseSystemDoes) {
    // One block; two (one elimination); many with the time term; two
    // right-hand sides as the bordered step solves them.
    for (const Case c : {Case{1, 3, 0.0, 1}, Case{2, 4, 0.0, 1}, Case{7, 5, 2.5, 1}, Case{9, 6, 0.0, 2},
                         Case{5, 53, 1.0e3, 2}}) {
        SCOPED_TRACE("n " + std::to_string(c.n) + ", kk " + std::to_string(c.kk) + ", shift " +
                     std::to_string(c.shift) + ", nrhs " + std::to_string(c.nrhs));
        const System s = random_system(c.n, c.kk, c.shift, c.nrhs, 17u + static_cast<unsigned>(c.n));
        const MatrixXd X = block_solve(s);
        const MatrixXd want = dense(s).fullPivLu().solve(s.R);
        EXPECT_LT((X - want).cwiseAbs().maxCoeff(), 1.0e-12 * want.cwiseAbs().maxCoeff());
    }
}

TEST(BlockTridiagonal, SingularBlockGivesNonFiniteSolutions) {
    System s = random_system(3, 4, 0.0, 1, 5u);
    s.D[1].setZero();
    // Block 1 coupled to neither neighbour: D'_1 = D_1 from either end.
    s.lower[1] = s.upper[0] = s.upper[1] = s.lower[2] = 0.0;
    EXPECT_FALSE(block_solve(s).allFinite());
}

// The two sweeps on two threads at once, the bottom one shared block by
// block however the threads meet, give the factors of one thread.
TEST(BlockTridiagonal, HalvesOnTwoThreadsGiveTheSameBits) {
    for (const int n : {1, 2, 3, 8, 99}) {
        SCOPED_TRACE("n " + std::to_string(n));
        const System s = random_system(n, 53, 0.5, 2, 11u + static_cast<unsigned>(n));
        const MatrixXd alone = block_solve(s);
        for (int r = 0; r < 8; ++r) {
            mx::flamelet::BlockTridiagonal bt(s.n, s.kk);
            int ran = 0;
            bt.factor(s.D, s.lower, s.upper, s.shift, [&](const std::function<void(int)>& part) {
                std::thread other([&] { part(1); });
                part(0);
                other.join();
                ran = 2;
            });
            MatrixXd X = s.R;
            bt.solve(X);
            EXPECT_EQ(ran, 2);
            EXPECT_TRUE(X == alone) << "round " << r;
        }
    }
}

// Lines of a library factor on their own threads at the same time: each
// must get the factors it would get alone, bit for bit.
TEST(BlockTridiagonal, ThreadsFactoringAtOnceGetTheFactorsOfOneAlone) {
    const System s = random_system(20, 53, 0.0, 1, 3u);
    const MatrixXd alone = block_solve(s);
    constexpr int kThreads = 4, kRepeats = 25;
    std::vector<int> different(kThreads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r < kRepeats; ++r) different[t] += block_solve(s) == alone ? 0 : 1;
        });
    for (std::thread& th : pool) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(different[t], 0) << "thread " << t;
}

// Under ctest's baseline run the library must really use the kernels asked
// for, or that run would test the default path twice.
TEST(BlockTridiagonal, RunsOnTheKernelsAsked) {
    const char* asked = std::getenv("OPENBLAS_CORETYPE");
    if (!asked) GTEST_SKIP() << "OPENBLAS_CORETYPE not set";
    std::string want(asked), got(openblas_get_corename());
    auto lower = [](std::string v) {
        std::transform(v.begin(), v.end(), v.begin(), [](unsigned char ch) { return std::tolower(ch); });
        return v;
    };
    EXPECT_EQ(lower(got), lower(want));
}

}  // namespace
