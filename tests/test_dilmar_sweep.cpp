// The hydrogen program end to end: the complete-combustion table, its
// summary line, the fixed column order, and a stop in the middle of the sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "io/format.h"
#include "mvlib/linkfile.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The seven 13-character fields of a table line.
std::vector<double> fields(const std::string& line, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        std::string f = line.substr(static_cast<std::size_t>(13 * i), 13);
        // A three-digit exponent has no E: put it back for the parser.
        std::size_t p = f.find_last_of("+-");
        if (p != std::string::npos && p > 0 && f.find('E') == std::string::npos) f = f.substr(0, p) + "E" + f.substr(p);
        v.push_back(std::stod(f));
    }
    return v;
}

struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> com;
    std::string eq, log;
};

Outcome run_dilmar(const mx::LinkingFile& f) {
    mxtest::TempDir dir;
    std::string error;
    EXPECT_TRUE(mx::write_linking_file((dir.path() / "chem.bin").string(), f, &error)) << error;
    Outcome r;
    r.status = mxtest::run_in(dir.path(), (mxtest::bin_dir() / "dilmar").string(), &r.out, &r.err);
    r.com = lines_of(mxtest::read_file(dir.path() / "dilcom.out"));
    EXPECT_TRUE(fs::exists(dir.path() / "dilmar.out"));
    EXPECT_TRUE(fs::exists(dir.path() / "eqvq.out"));
    r.eq = mxtest::read_file(dir.path() / "dilmar.out");
    r.log = mxtest::read_file(dir.path() / "eqvq.out");
    return r;
}

const double kA = std::log(0.0285) / std::log(0.5);

// Elements in the table's four species, from the mass fractions and weights.
struct Weights {
    double h2, o2, n2, h2o, wh, wo;
};
Weights weights_of(const mx::LinkingFile& f) {
    Weights w{};
    for (const auto& s : f.species) {
        if (s.name == "H2") w.h2 = s.weight;
        if (s.name == "O2") w.o2 = s.weight;
        if (s.name == "N2") w.n2 = s.weight;
        if (s.name == "H2O") w.h2o = s.weight;
    }
    w.wh = f.elements[0].weight;
    w.wo = f.elements[1].weight;
    return w;
}

// Checks every line against mixing and element balance worked out here,
// and returns the parsed table.
std::vector<std::vector<double>> check_table(const Outcome& r, const Weights& w) {
    std::vector<std::vector<double>> t;
    // Air and fuel by mass; stoichiometric when the H2 moles are twice the O2 moles.
    const double xo2 = 0.20999999344348907, xn2 = 0.7900000214576721;
    const double yo2_air = xo2 * w.o2 / (xo2 * w.o2 + xn2 * w.n2);
    const double yn2_air = 1.0 - yo2_air;
    for (std::size_t i = 0; i < r.com.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "point " << i + 1);
        const std::string& l = r.com[i];
        EXPECT_EQ(l.size(), 91u) << "[" << l << "]";
        if (l.size() != 91u) continue;
        std::vector<double> v = fields(l, 7);
        t.push_back(v);
        const double z = v[0], yh2 = v[1], yo2 = v[2], yn2 = v[3], yh2o = v[4], T = v[5], rho = v[6];
        const double zexp = std::pow(static_cast<double>(i) / 100.0, kA);
        EXPECT_NEAR(z, zexp, 5e-5 * zexp + 1e-300);
        // Elements are conserved by the burning.
        EXPECT_NEAR(yh2 + yh2o * 2 * w.wh / w.h2o, zexp, 1e-4 * std::max(zexp, 1e-4) + 1e-12);
        EXPECT_NEAR(yo2 + yh2o * w.wo / w.h2o, (1 - zexp) * yo2_air, 2e-4 * yo2_air);
        EXPECT_NEAR(yn2, (1 - zexp) * yn2_air, 1e-4 * yn2_air + 1e-8);
        // Burning is complete: never H2 and O2 side by side, and rich exactly
        // when the mixture holds more than twice as many H2 moles as O2 moles.
        EXPECT_TRUE(yh2 == 0.0 || yo2 == 0.0) << l;
        const double nh2 = zexp / w.h2, no2 = (1 - zexp) * yo2_air / w.o2;
        if (2 * no2 < nh2 * (1 - 1e-6)) {
            EXPECT_GT(yh2, 0.0) << l;
        }
        if (2 * no2 > nh2 * (1 + 1e-6)) {
            EXPECT_GT(yo2, 0.0) << l;
        }
        // Ideal-gas density of the printed state.
        const double wbar = 1.0 / (yh2 / w.h2 + yo2 / w.o2 + yn2 / w.n2 + yh2o / w.h2o);
        EXPECT_NEAR(rho, 1013250.0 * wbar / (8.314e7 * T), 2e-4 * rho);
    }
    return t;
}

TEST(DilmarSweep, CompleteCombustionTableAndSummary) {
    const mx::LinkingFile f = mxtest::h2_air_fixture();
    Outcome r = run_dilmar(f);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(r.com.size(), 101u);
    auto t = check_table(r, weights_of(f));
    ASSERT_EQ(t.size(), 101u);

    // Pure air and pure hydrogen come out at their own temperature.
    EXPECT_EQ(t[0][0], 0.0);
    EXPECT_EQ(t[100][0], 1.0);
    EXPECT_NEAR(t[0][5], 300.0, 0.01);
    EXPECT_NEAR(t[100][5], 300.0, 0.01);
    EXPECT_EQ(t[0][1], 0.0);
    EXPECT_EQ(t[0][4], 0.0);
    EXPECT_EQ(t[100][1], 1.0);
    EXPECT_EQ(t[100][2], 0.0);

    // The summary carries the largest temperature of the table, and hydrogen
    // burnt completely in air peaks well above 2000 K close to stoichiometric.
    auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty());
    const std::string head = "max. temp. for complete combustion  = ";
    const std::string& last = out.back();
    ASSERT_EQ(last.size(), 45u) << last;
    ASSERT_EQ(last.substr(0, head.size()), head);
    const double peak = std::stod(last.substr(head.size()));
    std::size_t ipeak = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i][5] > t[ipeak][5]) ipeak = i;
    EXPECT_NEAR(peak, t[ipeak][5], 0.5 + 1e-4 * peak);
    EXPECT_GT(peak, 2200.0);
    EXPECT_LT(peak, 2900.0);
    EXPECT_GE(ipeak + 1, 49u);
    EXPECT_LE(ipeak + 1, 53u);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.eq, "");
    EXPECT_EQ(r.log, "");
}

// The four columns follow H2, O2, N2, H2O whatever the mechanism's order.
TEST(DilmarSweep, ColumnOrderIsFixed) {
    const mx::LinkingFile base = mxtest::h2_air_fixture();
    mx::LinkingFile f = base;
    f.reactions.clear();
    f.thirdbody.clear();
    const std::vector<int> order = {6, 3, 2, 4, 1, 5, 0};  // OH H2O N2 H O2 O H2
    f.species.clear();
    for (int k : order) f.species.push_back(base.species[static_cast<std::size_t>(k)]);

    Outcome a = run_dilmar(base);
    Outcome b = run_dilmar(f);
    ASSERT_EQ(a.status, 0);
    ASSERT_EQ(b.status, 0) << b.out;
    ASSERT_EQ(a.com.size(), 101u);
    ASSERT_EQ(b.com.size(), 101u);
    check_table(b, weights_of(f));
    for (std::size_t i = 0; i < 101; ++i) {
        auto va = fields(a.com[i], 7), vb = fields(b.com[i], 7);
        for (int j = 0; j < 7; ++j) EXPECT_NEAR(vb[j], va[j], 2e-4 * std::fabs(va[j])) << "point " << i + 1;
    }
    EXPECT_EQ(lines_of(a.out).back(), lines_of(b.out).back());
}

// Water that releases far more heat puts the products near stoichiometric
// above 5000 K: the run stops there with the temperature report, keeps the
// lines of the points before and prints no summary.
TEST(DilmarSweep, StopInTheMiddleKeepsEarlierLines) {
    mx::LinkingFile f = mxtest::h2_air_fixture();
    auto& h2o = f.species[3];
    ASSERT_EQ(h2o.name, "H2O");
    h2o.coeffs[5] -= 2.0e5;
    h2o.coeffs[12] -= 2.0e5;
    Outcome r = run_dilmar(f);
    EXPECT_NE(r.status, 0);
    auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 3u) << r.err;
    EXPECT_EQ(err[0], " temphy: temperature out of range");
    EXPECT_EQ(r.out.find("max. temp."), std::string::npos);
    ASSERT_GT(r.com.size(), 1u);
    ASSERT_LT(r.com.size(), 51u);
    auto t = check_table(r, weights_of(f));
    EXPECT_EQ(t.size(), r.com.size());
    for (const auto& v : t) EXPECT_LT(v[5], 5000.0);
    EXPECT_EQ(r.eq, "");
}

// The two number forms the tables and summary lines are made of.
TEST(DilmarSweep, NumberForms) {
    struct Sci {
        double x;
        const char* text;
    };
    const Sci sci[] = {{0.0, "   0.0000E+00"},   {2.85e-2, "   2.8500E-02"}, {-2.85e-2, "  -2.8500E-02"},
                       {1.2345e-105, "   1.2345-105"}, {2390.34, "   2.3903E+03"}, {1.0, "   1.0000E+00"}};
    for (const Sci& c : sci) EXPECT_EQ(mx::fmt::sci(c.x, 13, 4), c.text) << c.x;
    EXPECT_EQ(mx::fmt::fixed(2390.34, 7, 1), " 2390.3");
    EXPECT_EQ(mx::fmt::fixed(300.0, 7, 1), "  300.0");
    EXPECT_EQ(mx::fmt::fixed(123456.7, 7, 1), "*******");
}

}  // namespace
