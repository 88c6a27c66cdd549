#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "vqlib/vqlib.h"

using namespace mx;

namespace {

// Solves B x = C with B given by rows; returns IERR, x in c.
int solve(int lda, int n, const std::vector<std::vector<double>>& rows, std::vector<double>& c) {
    const int ld = std::max(lda, n);  // storage for an N > LDA call
    std::vector<double> b(static_cast<std::size_t>(ld * ld), 0.0);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) b[static_cast<std::size_t>(i + ld * j)] = rows[i][j];
    int ierr = -7;
    VQULES(lda, RView(b), RView(c), n, ierr);
    return ierr;
}

}  // namespace

TEST(VqUles, TwoByTwoExample) {
    std::vector<double> c{5.0, 6.0};
    ASSERT_EQ(solve(2, 2, {{1, 2}, {3, 4}}, c), 0);
    EXPECT_NEAR(c[0], -4.0, 1e-14);
    EXPECT_NEAR(c[1], 4.5, 1e-14);
}

TEST(VqUles, LargerSystemInsideBiggerLeadingDimension) {
    const std::vector<std::vector<double>> a{{4, -1, 0.5, 2}, {1e-3, 3, 1, -2}, {2, 2, -5, 1}, {0, 1, 1, 7}};
    const std::vector<double> x{1.5, -2.25, 0.125, 3.0};
    std::vector<double> c(4, 0.0);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) c[i] += a[i][j] * x[j];
    ASSERT_EQ(solve(6, 4, a, c), 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(c[i], x[i], 1e-13) << i;
}

TEST(VqUles, OrderOne) {
    std::vector<double> c{3.0};
    EXPECT_EQ(solve(1, 1, {{0.0}}, c), 1);
    c = {3.0};
    ASSERT_EQ(solve(1, 1, {{-4.0}}, c), 0);
    EXPECT_EQ(c[0], -0.75);
}

TEST(VqUles, SingularAndOversizedSystems) {
    struct Case {
        int lda, n;
        std::vector<std::vector<double>> rows;
    };
    const std::vector<Case> cases{
        {3, 3, {{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}},  // zero row at the first stage
        {3, 3, {{1, 2, 3}, {2, 4, 6}, {1, 1, 1}}},  // dependent rows: zero row later
        {3, 3, {{1, 2, 0}, {3, 4, 0}, {5, 6, 0}}},  // zero last column: no pivot
        {2, 2, {{0, 1}, {0, 2}}},                   // zero first column at the end
        {2, 3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},  // N > LDA
    };
    for (std::size_t k = 0; k < cases.size(); ++k) {
        std::vector<double> c(3, 1.0);
        EXPECT_EQ(solve(cases[k].lda, cases[k].n, cases[k].rows, c), 1) << "case " << k;
    }
}

TEST(VqUles, CancelledDifferencesBecomeExactZeros) {
    // After the row exchange, C(1) - C(2) = -2^-52, below 1e-15 of C(1):
    // it is taken as 0, so x1 is exactly 0 rather than about -4.4e-16.
    const double c1 = 1.0 + std::ldexp(1.0, -52);
    std::vector<double> c{c1, 1.0};
    ASSERT_EQ(solve(2, 2, {{0.5, 1.0}, {1.0, 1.0}}, c), 0);
    EXPECT_EQ(c[0], 0.0);
    EXPECT_EQ(c[1], c1);
}

TEST(VqUexp, LimitFixedByFirstCall) {
    reset_solver_state();
    EXPECT_EQ(VQUEXP(1.0e33), 1.0e33);
    const double xmax = std::log(1.0e33);
    EXPECT_NEAR(xmax, 75.9853080688035, 1e-12);
    EXPECT_EQ(VQUEXP(100.0), 1.0e33);
    EXPECT_EQ(VQUEXP(-100.0), 0.0);
    EXPECT_EQ(VQUEXP(1.0), std::exp(1.0));
    EXPECT_EQ(VQUEXP(xmax), std::exp(xmax));
    EXPECT_EQ(VQUEXP(-xmax), std::exp(-xmax));
    EXPECT_EQ(VQUEXP(std::nextafter(xmax, 100.0)), 1.0e33);
    EXPECT_EQ(VQUEXP(std::nextafter(-xmax, -100.0)), 0.0);
    // A later call with another large value does not move the limit.
    EXPECT_EQ(VQUEXP(1.0e30), 1.0e33);
    reset_solver_state();
    EXPECT_EQ(VQUEXP(1.0e10), 1.0e10);
    EXPECT_EQ(VQUEXP(30.0), 1.0e10);
    EXPECT_EQ(VQUEXP(20.0), std::exp(20.0));
}

TEST(VqUmaxUrnd, Edges) {
    double y = 2.0;
    VQUMAX(-3.0, y);
    EXPECT_EQ(y, 3.0);
    VQUMAX(1.0, y);
    EXPECT_EQ(y, 3.0);

    double x = 1.0e-300;
    VQURND(x, 0.0);
    EXPECT_EQ(x, 1.0e-300);
    x = 5.0e-14;
    VQURND(x, 1.0);
    EXPECT_EQ(x, 0.0);
    x = 1.0e-13;
    VQURND(x, 1.0);
    EXPECT_EQ(x, 1.0e-13);
    x = -5.0e-14;
    VQURND(x, 1.0);
    EXPECT_EQ(x, 0.0);
    x = 5.0e-14;
    VQURND(x, -1.0);
    EXPECT_EQ(x, 5.0e-14);
}
