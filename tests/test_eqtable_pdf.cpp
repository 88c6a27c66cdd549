// Beta-PDF averages: exactness for the interpolant, moments, an independent
// quadrature, the limits, conservation of elements and bounds on a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/math/quadrature/tanh_sinh.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "io/units.h"
#include "tests/support/paths.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/output.h"
#include "tools/eqtable/pdf.h"
#include "tools/eqtable/product.h"

namespace {

namespace fs = std::filesystem;
using eqtable::beta_weights;

// The bundled hydrogen-air mechanism as h2.bin in `dir`; the converter's status.
int link_h2(const mxtest::TempDir& dir) {
    return mxtest::run_in(dir.path(), (mxtest::bin_dir() / "mvinterp").string() + " '" +
                                          (mxtest::source_dir() / "data" / "h2_air.inp").string() + "' -o h2.bin");
}

// Hydrogen-air settings on the mechanism linked in `dir`.
eqtable::Settings h2_air(const mxtest::TempDir& dir, int points, std::vector<double> P_atm,
                         std::vector<double> heat_loss) {
    eqtable::Settings s;
    s.mech = (dir.path() / "h2.bin").string();
    s.fuel = "H2:1";
    s.points = points;
    s.P_atm = std::move(P_atm);
    s.heat_loss = std::move(heat_loss);
    return s;
}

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

// Each weight against its own integral of the PDF times the node's hat
// function, by quadrature with the density in extended precision: on a fine
// power grid (the series inside the intervals) and a coarse uniform one (the
// incomplete beta functions), for PDFs narrow against the spacing, singular
// at an end, nearly two deltas, and with a mean at the second node.
TEST(BetaAverage, WeightsAreTheIntegralsOfTheHatFunctions) {
    boost::math::quadrature::tanh_sinh<double> integrator;
    const std::vector<double> power = mx::power_grid(1001, 0.0552, eqtable::kLn2);
    const MeanVariance cases[] = {{0.3, 1e-4},  {0.05, 0.01}, {0.5, 0.2},   {0.02, 0.6},
                                  {0.7, 0.97},  {0.999, 0.5}, {power[1], 0.81}, {1e-6, 0.999}};
    for (const std::vector<double>& Z : {power, uniform(201)})
        for (const MeanVariance& c : cases) {
            const double a = c.zm * (1 / c.S - 1), b = (1 - c.zm) * (1 / c.S - 1);
            const long double log_norm = std::lgamma(static_cast<long double>(a)) +
                                         std::lgamma(static_cast<long double>(b)) -
                                         std::lgamma(static_cast<long double>(a) + b);
            // x and its distance to the nearer end of the interval, as the
            // integrator gives them.
            auto pdf = [&](double x) {
                const long double lx = x, ld = 1.0L - lx;
                return static_cast<double>(std::exp((a - 1) * std::log(lx) + (b - 1) * std::log(ld) - log_norm));
            };
            std::vector<double> want(Z.size(), 0.0);
            for (std::size_t j = 1; j + 2 < Z.size(); ++j) {
                // Over u = (Z - Z_j) / h in [0, 1]: the smallest intervals
                // are too narrow for the integrator's abscissae in Z.
                const double x1 = Z[j], h = Z[j + 1] - x1;
                want[j] += h * integrator.integrate([&](double u) { return pdf(x1 + h * u) * (1 - u); }, 0.0, 1.0);
                want[j + 1] += h * integrator.integrate([&](double u) { return pdf(x1 + h * u) * u; }, 0.0, 1.0);
            }
            // The end intervals, where the PDF may be singular beyond what a
            // quadrature resolves, from the first moments of the beta
            // function in extended precision: the integrals of Z and of 1 - Z.
            const long double al = a, bl = b, m = al / (al + bl);
            const long double x1 = Z[1], h1 = x1, x2 = Z[Z.size() - 2], h2 = 1.0L - x2;
            const long double up = m * boost::math::ibeta(al + 1, bl, x1) / h1;
            want.front() += static_cast<double>(boost::math::ibeta(al, bl, x1) - up);
            want[1] += static_cast<double>(up);
            const long double down = (1 - m) * boost::math::ibetac(al, bl + 1, x2) / h2;
            want.back() += static_cast<double>(boost::math::ibetac(al, bl, x2) - down);
            want[Z.size() - 2] += static_cast<double>(down);
            const std::vector<double> w = beta_weights(Z, c.zm, c.S);
            double sum = 0.0, mean = 0.0;
            for (std::size_t j = 0; j < Z.size(); ++j) {
                // Beyond the span's ends, and added to them, no more than
                // 2^-53 of the mass.
                EXPECT_NEAR(w[j], want[j], 1e-12 * want[j] + 2.3e-16)
                    << "zm " << c.zm << " S " << c.S << " node " << j << " of " << Z.size();
                sum += w[j];
                mean += w[j] * Z[j];
            }
            EXPECT_NEAR(sum, 1.0, 1e-14) << c.zm << ", " << c.S;
            EXPECT_NEAR(mean, c.zm, 1e-14 * std::max(c.zm, 1e-3)) << c.zm << ", " << c.S;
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
    ASSERT_EQ(link_h2(dir), 0);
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

// The table's averages are the weighted sums of its values, over enough
// means, nodes and (P, g) lines that the product runs over several tiles of
// nodes and columns and a partial block of means; a value that is not finite
// reaches only the averages whose weights span it.
TEST(BetaAverage, TableAveragesAreTheWeightedSums) {
    mx::units::reset();
    mxtest::TempDir dir;
    ASSERT_EQ(link_h2(dir), 0);
    const eqtable::Problem p = eqtable::prepare(h2_air(dir, 301, {1.0, 2.0, 4.0}, {0.0, 0.5}));
    eqtable::RunOptions run;
    run.threads = 4;
    eqtable::Table lam = eqtable::compute_table(p, run);
    const std::size_t bad = lam.index(1, 1, 0, 200);
    lam.T_cc[bad] = std::nan("");
    const std::vector<double> S = {0.0, 0.01, 0.3, 0.9, 1.0};
    const eqtable::Table avg = eqtable::beta_average(lam, S, 3);
    const std::size_t nz = lam.Z.size(), kk = static_cast<std::size_t>(lam.kk);
    std::size_t reached = 0;
    for (std::size_t is = 0; is < S.size(); ++is)
        for (std::size_t iz = 0; iz < nz; ++iz) {
            const eqtable::WeightSpan span = eqtable::beta_weight_span(lam.Z, lam.Z[iz], S[is]);
            // The sum of w_j v_j, and of |w_j v_j| for its tolerance.
            auto sum = [&](auto value) {
                long double total = 0, size = 0;
                for (std::size_t j = 0; j < span.w.size(); ++j) {
                    const long double t = span.w[j] * static_cast<long double>(value(span.first + j));
                    total += t;
                    size += std::abs(t);
                }
                return std::pair<double, double>(static_cast<double>(total), static_cast<double>(size));
            };
            for (std::size_t ip = 0; ip < lam.P.size(); ++ip)
                for (std::size_t ig = 0; ig < lam.heat_loss.size(); ++ig) {
                    const std::size_t base = lam.index(ip, ig, 0, 0), n = avg.index(ip, ig, is, iz);
                    for (const eqtable::Field& f : eqtable::kFields) {
                        const std::vector<double>& v = lam.*f.values;
                        const bool reciprocal = f.average == eqtable::Average::reciprocal;
                        const auto [total, size] = sum([&](std::size_t j) { return reciprocal ? 1 / v[base + j] : v[base + j]; });
                        const double got = reciprocal ? 1 / (avg.*f.values)[n] : (avg.*f.values)[n];
                        if (std::isnan(total)) {
                            EXPECT_TRUE(std::isnan(got)) << f.name;
                            ++reached;
                        } else {
                            EXPECT_NEAR(got, total, 1e-14 * size) << f.name << " S " << S[is] << " iz " << iz;
                        }
                    }
                    for (std::size_t k = 0; k < kk; ++k) {
                        const auto [total, size] = sum([&](std::size_t j) { return lam.Y_eq[(base + j) * kk + k]; });
                        EXPECT_NEAR(avg.Y_eq[n * kk + k], total, 1e-14 * size) << lam.species[k];
                    }
                }
        }
    // T_cc of the averages whose span covers the node.
    EXPECT_GT(reached, 0u);
    EXPECT_LT(reached, S.size() * nz);
}

TEST(BetaAverage, CommandWritesTheVarianceAxis) {
    mxtest::TempDir dir;
    const std::string bin = mxtest::bin_dir().string();
    ASSERT_EQ(link_h2(dir), 0);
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

// The weights left out beyond the span carry no more than double resolution:
// against a sum over every interval, computed here without the cut.
TEST(BetaAverage, SpanLeavesOutOnlyTailsBelowResolution) {
    const std::vector<double> Z = mx::power_grid(401, 0.0552, eqtable::kLn2);
    for (const MeanVariance& c : kCases) {
        const eqtable::WeightSpan span = eqtable::beta_weight_span(Z, c.zm, c.S);
        ASSERT_FALSE(span.w.empty());
        ASSERT_LE(span.first + span.w.size(), Z.size());
        const double a = c.zm * (1 / c.S - 1), b = (1 - c.zm) * (1 / c.S - 1);
        // Outside the span, the PDF's mass at the resolution of the whole.
        const double below = boost::math::ibeta(a, b, Z[span.first]);
        const double above = boost::math::ibetac(a, b, Z[span.first + span.w.size() - 1]);
        EXPECT_LE(below, 1.2e-16) << c.zm << ", " << c.S;
        EXPECT_LE(above, 1.2e-16) << c.zm << ", " << c.S;
        double sum = 0.0, mean = 0.0;
        for (std::size_t j = 0; j < span.w.size(); ++j) {
            sum += span.w[j];
            mean += span.w[j] * Z[span.first + j];
        }
        EXPECT_NEAR(sum, 1.0, 1e-14);
        EXPECT_NEAR(mean, c.zm, 1e-14);
    }
    // Narrow PDFs on a fine grid: the span is a small part of it.
    const eqtable::WeightSpan narrow = eqtable::beta_weight_span(Z, 0.3, 1e-4);
    EXPECT_LT(narrow.w.size(), Z.size() / 4);
}

// Means on a grid of their own give, where they coincide with the laminar Z,
// the averages of the table whose means are Z; only the written mass
// fractions are held.
TEST(BetaAverage, SeparateMeanGridAgreesWithTheLaminarGridAtSharedPoints) {
    mx::units::reset();
    mxtest::TempDir dir;
    ASSERT_EQ(link_h2(dir), 0);
    const eqtable::Problem p = eqtable::prepare(h2_air(dir, 41, {1.0, 3.0}, {0.0, 0.4}));
    const eqtable::Table lam = eqtable::compute_table(p, {});
    const std::vector<double> S = eqtable::variance_levels(5, "");
    const eqtable::Table full = eqtable::beta_average(lam, S, 3);
    // Every third laminar point, and points between them.
    std::vector<double> means;
    std::vector<std::size_t> shared;  // laminar index of each mean, or npos
    for (std::size_t iz = 0; iz < lam.Z.size(); iz += 3) {
        means.push_back(lam.Z[iz]);
        shared.push_back(iz);
        if (iz + 1 < lam.Z.size()) {
            means.push_back(0.5 * (lam.Z[iz] + lam.Z[iz + 1]));
            shared.push_back(std::string::npos);
        }
    }
    const std::vector<std::string> written = {"OH", "H2O"};
    const eqtable::Table t = eqtable::beta_average(lam, S, means, written, 2);
    ASSERT_EQ(t.Z, means);
    ASSERT_EQ(t.size(), lam.P.size() * lam.heat_loss.size() * S.size() * means.size());
    // OH, H2O and the complete-combustion species, in mechanism order.
    for (const std::string& name : written)
        EXPECT_NE(std::find(t.species.begin(), t.species.end(), name), t.species.end());
    EXPECT_LT(t.kk, lam.kk);
    ASSERT_EQ(t.cc_species.size(), lam.cc_species.size());
    const std::size_t kf = static_cast<std::size_t>(full.kk), kt = static_cast<std::size_t>(t.kk);
    std::size_t compared = 0;
    for (std::size_t ip = 0; ip < t.P.size(); ++ip)
        for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
            for (std::size_t is = 0; is < S.size(); ++is)
                for (std::size_t im = 0; im < means.size(); ++im) {
                    const std::size_t n = t.index(ip, ig, is, im);
                    EXPECT_TRUE(t.failure[n].empty());
                    if (shared[im] == std::string::npos) continue;
                    const std::size_t m = full.index(ip, ig, is, shared[im]);
                    for (const eqtable::Field& f : eqtable::kFields)
                        EXPECT_NEAR((t.*f.values)[n], (full.*f.values)[m], 1e-12 * std::abs((full.*f.values)[m]))
                            << f.name;
                    for (std::size_t i = 0; i < kt; ++i) {
                        const std::size_t k = static_cast<std::size_t>(
                            std::find(full.species.begin(), full.species.end(), t.species[i]) - full.species.begin());
                        const bool eq = std::find(written.begin(), written.end(), t.species[i]) != written.end();
                        if (eq) {
                            EXPECT_NEAR(t.Y_eq[n * kt + i], full.Y_eq[m * kf + k], 1e-12) << t.species[i];
                        } else {
                            EXPECT_TRUE(std::isnan(t.Y_eq[n * kt + i])) << t.species[i];
                        }
                    }
                    for (std::size_t c = 0; c < t.cc_species.size(); ++c) {
                        const std::size_t i = static_cast<std::size_t>(t.cc_species[c] - 1);
                        const std::size_t k = static_cast<std::size_t>(lam.cc_species[c] - 1);
                        EXPECT_EQ(t.species[i], lam.species[k]);
                        EXPECT_NEAR(t.Y_cc[n * kt + i], full.Y_cc[m * kf + k], 1e-12) << t.species[i];
                    }
                    ++compared;
                }
    EXPECT_EQ(compared, t.P.size() * t.heat_loss.size() * S.size() * 14);

    // A laminar table holding only the written species has their values,
    // and averages to the same table.
    const eqtable::Table held = eqtable::compute_table(p, {}, written);
    ASSERT_EQ(held.species, t.species);
    ASSERT_EQ(held.cc_species, t.cc_species);
    const std::size_t kh = static_cast<std::size_t>(held.kk), kl = static_cast<std::size_t>(lam.kk);
    for (std::size_t n = 0; n < lam.size(); ++n) {
        for (const eqtable::Field& f : eqtable::kFields) EXPECT_EQ((held.*f.values)[n], (lam.*f.values)[n]) << f.name;
        for (std::size_t i = 0; i < kh; ++i) {
            const std::size_t k = static_cast<std::size_t>(
                std::find(lam.species.begin(), lam.species.end(), held.species[i]) - lam.species.begin());
            EXPECT_EQ(held.Y_eq[n * kh + i], lam.Y_eq[n * kl + k]) << held.species[i];
            EXPECT_EQ(held.Y_cc[n * kh + i], lam.Y_cc[n * kl + k]) << held.species[i];
        }
    }
    const eqtable::Table from_held = eqtable::beta_average(held, S, means, written, 2);
    for (std::size_t n = 0; n < t.size(); ++n) {
        EXPECT_EQ(from_held.T_eq[n], t.T_eq[n]);
        for (std::size_t i = 0; i < kt; ++i) {
            if (std::isnan(t.Y_eq[n * kt + i])) continue;
            EXPECT_EQ(from_held.Y_eq[n * kt + i], t.Y_eq[n * kt + i]);
        }
    }

    // Written in pieces of a few bytes, or formatted on several workers,
    // the file is the one written at once, and no temporary file is left
    // beside it.
    for (const eqtable::Table* table : {&lam, &t}) {
        const std::vector<eqtable::Column> cols = eqtable::columns_of(*table, written);
        const fs::path one = dir.path() / "one.csv", pieces = dir.path() / "pieces.csv";
        eqtable::write_csv(*table, cols, true, one.string(), std::size_t{1} << 30);
        eqtable::write_csv(*table, cols, true, pieces.string(), 7);
        const std::string text = mxtest::read_file(one);
        EXPECT_GT(text.size(), 1000u);
        EXPECT_EQ(mxtest::read_file(pieces), text);
        eqtable::write_csv(*table, cols, true, pieces.string(), 7, 5);
        EXPECT_EQ(mxtest::read_file(pieces), text);
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) files += e.path().filename().string()[0] == '.';
    EXPECT_EQ(files, 0u);
}

// The command line's mean grid: its own points by the --grid rule or a file,
// and only with a PDF.
TEST(BetaAverage, CommandWritesTheMeanGrid) {
    mxtest::TempDir dir;
    const std::string bin = mxtest::bin_dir().string();
    ASSERT_EQ(link_h2(dir), 0);
    std::ofstream(dir.path() / "means.txt") << "0\n0.02\n0.5\n1\n";
    const std::string base = bin + "/eqtable --mech h2.bin --fuel H2:1 --points 21 --quiet ";
    struct Case {
        std::string args;
        int rc;
        std::string out;  // in the CSV (rc 0) or the error
        long rows;        // of the CSV, its header in
    };
    const Case cases[] = {
        {"--pdf beta --variance-levels 3 --mean-points 7 -o t.csv", 0, "P,heat_loss,S,Z,", 1 + 3 * 7},
        {"--pdf beta --variance-levels 3 --mean-grid-file means.txt -o t.csv", 0, "\n101325,0,0.25,0.02,",
         1 + 3 * 4},
        {"--mean-points 7 -o t.csv", 2, "option --mean-points needs --pdf beta", 0},
        {"--pdf beta --mean-points 7 --mean-grid-file means.txt", 2, "give --mean-points or --mean-grid-file, not both", 0},
        {"--pdf beta --mean-points 1", 2, "option --mean-points: at least 2", 0},
    };
    for (const Case& c : cases) {
        std::string err;
        std::filesystem::remove(dir.path() / "t.csv");
        EXPECT_EQ(mxtest::run_in(dir.path(), base + c.args, nullptr, &err), c.rc) << c.args << "\n" << err;
        const std::string text = c.rc == 0 ? mxtest::read_file(dir.path() / "t.csv") : err;
        EXPECT_NE(text.find(c.out), std::string::npos) << c.args << "\n" << text.substr(0, 300);
        if (c.rc == 0) {
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), c.rows) << c.args;
        }
    }
}

}  // namespace

namespace {

// Every kernel of the dense product this machine runs gives the bits of a
// plain running sum of the rounded products in node order, added to the
// output once: on strips of every width it takes and a remainder, no
// nodes, one node and a tile's worth, of values whose magnitudes span
// 1e-300 to 1e300 (where another order or a fused multiply-add would show).
TEST(BetaAverage, ProductKernelsGiveTheBitsOfTheOrderedSum) {
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> mantissa(-1.0, 1.0), exponent(-300.0, 300.0);
    auto draw = [&] { return mantissa(random) * std::pow(10.0, exponent(random) / 10.0); };
    constexpr std::size_t stride = 83;  // columns of the values and the output
    for (const std::size_t m : {0, 1, 3, 128})
        for (const std::size_t n : {4, 8, 12, 32, 44, 76}) {
            std::vector<double> w(4 * std::max<std::size_t>(m, 1)), v(std::max<std::size_t>(m, 1) * stride),
                start(4 * stride);
            for (double& x : w) x = draw();
            for (double& x : v) x = draw();
            for (double& x : start) x = draw();
            std::vector<double> expected = start;
            for (std::size_t r = 0; r < 4; ++r)
                for (std::size_t c = 0; c < n; ++c) {
                    double sum = 0.0;
                    for (std::size_t j = 0; j < m; ++j) {
                        const double product = w[j * 4 + r] * v[j * stride + c];
                        sum += product;
                    }
                    expected[r * stride + c] += sum;
                }
            for (const eqtable::ProductIsa isa : eqtable::product_isas()) {
                std::vector<double> out = start;
                eqtable::quad_sums(isa, w.data(), v.data(), stride, m, n, out.data(), stride);
                EXPECT_EQ(std::memcmp(out.data(), expected.data(), out.size() * sizeof(double)), 0)
                    << "kernel " << static_cast<int>(isa) << ", " << m << " nodes, " << n << " columns";
            }
        }
}

}  // namespace
