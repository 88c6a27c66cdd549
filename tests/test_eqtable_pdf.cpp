// Beta-PDF averages: exactness for the interpolant, moments, an independent
// quadrature, the limits, conservation of elements and bounds on a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/quadrature/tanh_sinh.hpp>
#include <cmath>

#include "io/units.h"
#include "tests/support/paths.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/pdf.h"

namespace {

using eqtable::beta_weights;

std::vector<double> uniform(int n) {
    std::vector<double> z(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) z[static_cast<std::size_t>(i)] = static_cast<double>(i) / (n - 1);
    return z;
}

template <class F>
double average(const std::vector<double>& Z, double zm, double S, F phi) {
    const std::vector<double> w = beta_weights(Z, zm, S);
    double sum = 0.0;
    for (std::size_t j = 0; j < Z.size(); ++j) sum += w[j] * phi(Z[j]);
    return sum;
}

// Means and variances with a, b above and below 1 (PDF singular at 0, 1 or both).
struct MeanVariance {
    double zm, S;
};
const MeanVariance kCases[] = {{0.3, 0.05}, {0.5, 0.2},  {0.05, 0.1}, {0.95, 0.1},
                               {0.3, 0.8},  {0.02, 0.6}, {0.7, 0.97}, {0.5, 1e-4}};

TEST(BetaAverage, LinearFunctionsAndTheMeanAreExact) {
    // The power grid the tables use, and a uniform one.
    for (const std::vector<double>& Z : {mx::power_grid(101, 0.0552, eqtable::kLn2), uniform(51)})
        for (const MeanVariance& c : kCases) {
            EXPECT_NEAR(average(Z, c.zm, c.S, [](double) { return 1.0; }), 1.0, 1e-12);
            EXPECT_NEAR(average(Z, c.zm, c.S, [](double z) { return z; }), c.zm, 1e-12);
            EXPECT_NEAR(average(Z, c.zm, c.S, [](double z) { return 3.0 - 2.5 * z; }), 3.0 - 2.5 * c.zm, 1e-12)
                << c.zm << ", " << c.S;
        }
}

TEST(BetaAverage, SecondMomentConvergesAsTheSquareOfTheSpacing) {
    for (const MeanVariance& c : kCases) {
        // Only where the PDF is wide against the coarsest spacing.
        if (c.S < 1e-3) continue;
        const double exact = c.zm * c.zm + c.S * c.zm * (1 - c.zm);
        double previous = 0.0;
        for (int n : {26, 51, 101, 201}) {
            const double err = average(uniform(n), c.zm, c.S, [](double z) { return z * z; }) - exact;
            // The interpolant of a convex function lies above it.
            EXPECT_GE(err, -1e-14);
            if (previous > 1e-13) {
                EXPECT_NEAR(previous / err, 4.0, 0.4) << c.zm << ", " << c.S << ", n " << n;
            }
            previous = err;
        }
    }
}

TEST(BetaAverage, AgreesWithAnIndependentQuadratureOfASmoothFunction) {
    const std::vector<double> Z = uniform(4001);
    boost::math::quadrature::tanh_sinh<double> integrator;
    for (const MeanVariance& c : kCases) {
        const double a = c.zm * (1 / c.S - 1), b = (1 - c.zm) * (1 / c.S - 1);
        const double log_norm = std::lgamma(a) + std::lgamma(b) - std::lgamma(a + b);
        // xc: the distance to the nearer end, kept exact near Z = 1.
        auto pdf_phi = [&](double z, double xc) {
            const double one_minus = z > 0.5 ? xc : 1.0 - z;
            return std::sin(M_PI * z) * std::exp((a - 1) * std::log(z) + (b - 1) * std::log(one_minus) - log_norm);
        };
        const double reference = integrator.integrate(pdf_phi, 0.0, 1.0);
        // Interpolation error of sin(pi Z) on the grid: pi^2 h^2 / 8.
        EXPECT_NEAR(average(Z, c.zm, c.S, [](double z) { return std::sin(M_PI * z); }), reference, 1e-6)
            << "a = " << a << ", b = " << b;
    }
}

TEST(BetaAverage, LimitsOfTheVarianceAndTheMean) {
    const std::vector<double> Z = mx::power_grid(41, 0.0285, eqtable::kLn2);
    auto phi = [](double z) { return std::exp(2 * z) + 0.3; };
    for (double zm : {0.0, 0.01, 0.0285, 0.4, 1.0}) {
        // S = 0: the interpolant at the mean.
        const std::size_t j = std::min<std::size_t>(
            static_cast<std::size_t>(std::upper_bound(Z.begin(), Z.end(), zm) - Z.begin()) - 1, Z.size() - 2);
        const double f = (zm - Z[j]) / (Z[j + 1] - Z[j]);
        EXPECT_NEAR(average(Z, zm, 0.0, phi), (1 - f) * phi(Z[j]) + f * phi(Z[j + 1]), 1e-14) << zm;
        // S = 1: all mass at the two ends.
        EXPECT_NEAR(average(Z, zm, 1.0, phi), (1 - zm) * phi(0.0) + zm * phi(1.0), 1e-14) << zm;
    }
    // A mean at an end gives the end value whatever the variance.
    for (double S : {0.1, 0.5, 0.9}) {
        EXPECT_DOUBLE_EQ(average(Z, 0.0, S, phi), phi(0.0));
        EXPECT_DOUBLE_EQ(average(Z, 1.0, S, phi), phi(1.0));
    }
}

TEST(BetaAverage, VarianceLevelsRunFromZeroToOneCrowdedTowardsZero) {
    const std::vector<double> s = eqtable::variance_levels(11, "");
    ASSERT_EQ(s.size(), 11u);
    EXPECT_EQ(s.front(), 0.0);
    EXPECT_EQ(s.back(), 1.0);
    EXPECT_LT(s[1] - s[0], s[10] - s[9]);
    EXPECT_THROW(eqtable::variance_levels(1, ""), eqtable::UsageError);
}

TEST(BetaAverage, TableAveragesKeepTheElementsAndTheTemperatureRange) {
    mx::units::reset();
    eqtable::Settings s;
    mxtest::TempDir dir;
    const std::string mech = (dir.path() / "h2.bin").string();
    ASSERT_EQ(mxtest::run_in(dir.path(), (mxtest::bin_dir() / "mvinterp").string() + " '" +
                                             (mxtest::source_dir() / "data" / "h2_air.inp").string() + "' -o h2.bin"),
              0);
    s.mech = mech;
    s.fuel = "H2:1";
    s.points = 31;
    s.heat_loss = {0.0, 0.6};
    eqtable::Problem p = eqtable::prepare(s);
    const eqtable::Table lam = eqtable::compute_table(p, {});
    const std::vector<double> S = eqtable::variance_levels(6, "");
    const eqtable::Table avg = eqtable::beta_average(lam, S, 4);
    ASSERT_EQ(avg.size(), lam.size() * S.size());
    ASSERT_FALSE(avg.any_failed());
    const std::size_t kk = static_cast<std::size_t>(avg.kk);
    for (std::size_t ig = 0; ig < avg.heat_loss.size(); ++ig) {
        const std::size_t first = lam.index(0, ig, 0, 0);
        const auto [tlo, thi] =
            std::minmax_element(lam.T_eq.begin() + static_cast<std::ptrdiff_t>(first),
                                lam.T_eq.begin() + static_cast<std::ptrdiff_t>(first + lam.Z.size()));
        for (std::size_t is = 0; is < S.size(); ++is)
            for (std::size_t iz = 0; iz < avg.Z.size(); ++iz) {
                const std::size_t n = avg.index(0, ig, is, iz);
                EXPECT_GE(avg.T_eq[n], *tlo - 1e-9);
                EXPECT_LE(avg.T_eq[n], *thi + 1e-9);
                const double zm = avg.Z[iz];
                std::vector<double> ymix(kk);
                for (std::size_t k = 0; k < kk; ++k) ymix[k] = zm * p.fuel.Y[k] + (1 - zm) * p.oxidizer.Y[k];
                const std::vector<double> want = eqtable::element_mass_fractions(p.mech, ymix.data());
                const std::vector<double> eq = eqtable::element_mass_fractions(p.mech, &avg.Y_eq[n * kk]);
                const std::vector<double> cc = eqtable::element_mass_fractions(p.mech, &avg.Y_cc[n * kk]);
                for (std::size_t e = 0; e < want.size(); ++e) {
                    EXPECT_NEAR(eq[e], want[e], 1e-9) << "S " << S[is] << " Z " << zm;
                    EXPECT_NEAR(cc[e], want[e], 1e-12) << "S " << S[is] << " Z " << zm;
                }
                // The density average is the harmonic one: never above the arithmetic.
                double arith = 0.0;
                const std::vector<double> w = beta_weights(lam.Z, zm, S[is]);
                for (std::size_t j = 0; j < w.size(); ++j) arith += w[j] * lam.rho_eq[first + j];
                EXPECT_LE(avg.rho_eq[n], arith * (1 + 1e-12));
            }
        // S = 0 is the laminar table itself.
        for (std::size_t iz = 0; iz < avg.Z.size(); ++iz)
            EXPECT_NEAR(avg.T_eq[avg.index(0, ig, 0, iz)], lam.T_eq[lam.index(0, ig, 0, iz)], 1e-9);
    }

    // A failed laminar point fails every average whose weights span it, as NaN
    // rows; the others are what they were.
    eqtable::Table broken = lam;
    const std::size_t bad = lam.index(0, 0, 0, 10);
    broken.failure[bad] = "failed";
    broken.T_eq[bad] = std::nan("");
    const eqtable::Table avg2 = eqtable::beta_average(broken, S, 4);
    for (std::size_t ig = 0; ig < avg.heat_loss.size(); ++ig)
        for (std::size_t is = 0; is < S.size(); ++is)
            for (std::size_t iz = 0; iz < avg.Z.size(); ++iz) {
                const std::size_t n = avg.index(0, ig, is, iz);
                const std::vector<double> w = beta_weights(lam.Z, avg.Z[iz], S[is]);
                // Reached: between the first and the last grid point of non-zero weight.
                const auto nonzero = [](double v) { return v != 0.0; };
                const std::size_t lo = static_cast<std::size_t>(std::find_if(w.begin(), w.end(), nonzero) - w.begin());
                const std::size_t hi = w.size() - static_cast<std::size_t>(
                                                      std::find_if(w.rbegin(), w.rend(), nonzero) - w.rbegin());
                const bool reaches = ig == 0 && lo <= 10 && 10 < hi;
                EXPECT_EQ(!avg2.failure[n].empty(), reaches) << "g " << ig << " S " << S[is] << " iz " << iz;
                for (std::size_t k = 0; k < kk; ++k) {
                    const double y = avg2.Y_eq[n * kk + k], want = avg.Y_eq[n * kk + k];
                    if (reaches) {
                        EXPECT_TRUE(std::isnan(y) && std::isnan(avg2.Y_cc[n * kk + k]));
                    } else {
                        EXPECT_EQ(y, want);
                    }
                }
            }
}

TEST(BetaAverage, CommandWritesTheVarianceAxis) {
    mxtest::TempDir dir;
    const std::string bin = mxtest::bin_dir().string();
    ASSERT_EQ(mxtest::run_in(dir.path(), bin + "/mvinterp '" + (mxtest::source_dir() / "data" / "h2_air.inp").string() +
                                             "' -o h2.bin"),
              0);
    std::string err;
    ASSERT_EQ(mxtest::run_in(dir.path(),
                             bin + "/eqtable --mech h2.bin --fuel H2:1 --points 11 --P 1,2 --pdf beta "
                                   "--variance-levels 4 -o t.csv --hdf5 t.h5",
                             nullptr, &err),
              0)
        << err;
    const std::string csv = mxtest::read_file(dir.path() / "t.csv");
    EXPECT_EQ(csv.rfind("P,heat_loss,S,Z,h,T_cc,", 0), 0u);
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 2 * 1 * 4 * 11);
    std::string dump;
    ASSERT_EQ(mxtest::run_in(dir.path(), "h5dump -H t.h5", &dump), 0);
    EXPECT_NE(dump.find("DATASET \"S\""), std::string::npos);
    EXPECT_NE(dump.find("SIMPLE { ( 2, 1, 4, 11 ) / ( 2, 1, 4, 11 ) }"), std::string::npos) << dump.substr(0, 2000);
}

}  // namespace
