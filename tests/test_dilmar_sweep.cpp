// The hydrogen program end to end: both tables, the log, the summary lines,
// the fixed column order, and a stop in the middle of the sweep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "io/format.h"
#include "mvlib/linkfile.h"
#include "mvlib/mvlib.h"
#include "tests/support/table_text.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"

namespace {

namespace fs = std::filesystem;

using mxtest::count_of;
using mxtest::fields;
using mxtest::lines_of;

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

// The records of "dilmar.out": n numbers each, 21 to a line.
std::vector<std::vector<double>> eq_records(const std::string& text, int n) {
    std::vector<std::vector<double>> recs;
    const auto ls = lines_of(text);
    const int per = 21;
    const int lines_per = (n + per - 1) / per;
    EXPECT_EQ(ls.size() % static_cast<std::size_t>(lines_per), 0u);
    for (std::size_t i = 0; i + static_cast<std::size_t>(lines_per) <= ls.size(); i += static_cast<std::size_t>(lines_per)) {
        std::vector<double> rec;
        for (int j = 0; j < lines_per; ++j) {
            const std::string& l = ls[i + static_cast<std::size_t>(j)];
            const int here = std::min(per, n - per * j);
            EXPECT_EQ(l.size(), static_cast<std::size_t>(13 * here)) << "line " << i + static_cast<std::size_t>(j) + 1;
            if (l.size() != static_cast<std::size_t>(13 * here)) return recs;
            auto v = fields(l, here);
            rec.insert(rec.end(), v.begin(), v.end());
        }
        recs.push_back(rec);
    }
    return recs;
}

// Equilibrium records against the mixture they came from: same Z as the
// complete-combustion line, the mixture's element mass fractions, the
// mixture's enthalpy (worked out here with the library on the same
// mechanism), and never hotter than complete combustion.
void check_equilibrium(const mx::LinkingFile& f, const std::vector<std::vector<double>>& eq,
                       const std::vector<std::vector<double>>& com) {
    mxtest::LoadedMechanism m = mxtest::load_mechanism(f);
    const int kk = static_cast<int>(f.species.size());
    const int ne = static_cast<int>(f.elements.size());
    std::vector<double> xa(kk, 0.0), xf(kk, 0.0), ya(kk), yf(kk), ym(kk), ye(kk), hk(kk);
    int kh2 = 0, ko2 = 0, kn2 = 0;
    for (int k = 0; k < kk; ++k) {
        if (f.species[k].name == "H2") kh2 = k;
        if (f.species[k].name == "O2") ko2 = k;
        if (f.species[k].name == "N2") kn2 = k;
    }
    xa[ko2] = 0.21;
    xa[kn2] = 0.79;
    xf[kh2] = 1.0;
    mx::MVXTY(mx::RView(xa), m.i(), m.r(), mx::RView(ya));
    mx::MVXTY(mx::RView(xf), m.i(), m.r(), mx::RView(yf));
    double ha = 0, hf = 0;
    mx::MVHBMS(300.0, mx::RView(ya), m.i(), m.r(), ha);
    mx::MVHBMS(300.0, mx::RView(yf), m.i(), m.r(), hf);
    auto element = [&](const std::vector<double>& y, int e) {
        double s = 0;
        for (int k = 0; k < kk; ++k)
            s += y[k] * f.species[k].composition[e] * f.elements[e].weight / f.species[k].weight;
        return s;
    };
    ASSERT_EQ(eq.size(), com.size());
    for (std::size_t i = 0; i < eq.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "point " << i + 1);
        const auto& r = eq[i];
        ASSERT_EQ(r.size(), static_cast<std::size_t>(kk) + 3);
        const double z = r[0], T = r[kk + 1], rho = r[kk + 2];
        EXPECT_EQ(z, com[i][0]);
        for (int k = 0; k < kk; ++k) {
            ym[k] = z * yf[k] + (1 - z) * ya[k];
            ye[k] = r[k + 1];
            EXPECT_GE(ye[k], 0.0);
        }
        for (int e = 0; e < ne; ++e) EXPECT_NEAR(element(ye, e), element(ym, e), 1e-4 * element(ym, e) + 1e-9) << e;
        const double h = z * hf + (1 - z) * ha;
        double heq = 0, cp = 0, scale = 0;
        mx::MVHBMS(T, mx::RView(ye), m.i(), m.r(), heq);
        mx::MVCPBS(T, mx::RView(ye), m.i(), m.r(), cp);
        mx::MVHMS(T, m.i(), m.r(), mx::RView(hk));
        for (int k = 0; k < kk; ++k) scale += std::fabs(ye[k] * hk[k]);
        // Printed mass fractions and temperature carry five digits.
        EXPECT_NEAR(heq, h, 1e-4 * scale + cp * 5e-5 * T);
        EXPECT_LE(T, com[i][5] + 1.0);
        double wbar = 0;
        mx::MVMMWY(mx::RView(ye), m.i(), m.r(), wbar);
        EXPECT_NEAR(rho, 1013250.0 * wbar / (8.314e7 * T), 3e-4 * rho);
    }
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
    std::string last;
    for (const auto& l : out)
        if (l.rfind(head, 0) == 0) last = l;
    ASSERT_EQ(last.size(), 45u) << r.out;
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
}

TEST(DilmarSweep, EquilibriumTableLogAndSummary) {
    const mx::LinkingFile f = mxtest::h2_air_fixture();
    Outcome r = run_dilmar(f);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto com = check_table(r, weights_of(f));
    ASSERT_EQ(com.size(), 101u);
    const int kk = static_cast<int>(f.species.size());
    auto eq = eq_records(r.eq, kk + 3);
    ASSERT_EQ(eq.size(), 101u);
    EXPECT_EQ(lines_of(r.eq).size(), 101u);  // 10 numbers: one line a record
    check_equilibrium(f, eq, com);
    EXPECT_NEAR(eq[0][kk + 1], 300.0, 0.01);
    EXPECT_NEAR(eq[100][kk + 1], 300.0, 0.01);

    // One log header a point, nothing else in the log.
    EXPECT_EQ(count_of(r.log, "         WORKING SPACE REQUIREMENTS\n"), 101);
    EXPECT_EQ(count_of(r.log, "ERROR"), 0);

    // Two summary lines, complete combustion first, each 45 characters;
    // dissociation keeps the equilibrium peak below the other.
    auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 2u);
    const std::string& a = out[out.size() - 2];
    const std::string& b = out[out.size() - 1];
    ASSERT_EQ(a.size(), 45u);
    ASSERT_EQ(b.size(), 45u);
    EXPECT_EQ(a.substr(0, 38), "max. temp. for complete combustion  = ");
    ASSERT_EQ(b.substr(0, 38), "max. temp. for chemical equilibrium = ");
    const double pcc = std::stod(a.substr(38)), peq = std::stod(b.substr(38));
    double teq = 0;
    for (const auto& e : eq) teq = std::max(teq, e[kk + 1]);
    EXPECT_NEAR(peq, teq, 0.5 + 1e-4 * peq);
    EXPECT_LT(peq, pcc - 50.0);
    EXPECT_GT(peq, 2000.0);
}

// Nineteen species: a record is 22 numbers, so the density starts a second line.
TEST(DilmarSweep, LongRecordsContinueOnFurtherLines) {
    mx::LinkingFile f = mxtest::h2_air_fixture();
    const mx::LinkSpecies n2 = f.species[2];
    for (int j = 1; j <= 12; ++j) {
        mx::LinkSpecies s = n2;
        s.name = "N2COPY" + std::to_string(j);
        f.species.push_back(s);
    }
    Outcome r = run_dilmar(f);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    auto ls = lines_of(r.eq);
    ASSERT_EQ(ls.size(), 202u);
    for (std::size_t i = 0; i < ls.size(); ++i) EXPECT_EQ(ls[i].size(), i % 2 == 0 ? 273u : 13u) << i;
    auto com = check_table(r, weights_of(f));
    auto eq = eq_records(r.eq, 22);
    ASSERT_EQ(eq.size(), 101u);
    check_equilibrium(f, eq, com);
}

// The reference mechanisms, when present: both complete every point.
TEST(DilmarSweep, ReferenceMechanisms) {
    if (!mxtest::have_reference()) GTEST_SKIP() << "no reference directory";
    struct Case {
        const char* file;
        int kk;
    };
    for (const Case c : {Case{"h2o2n2.chem.bin", 10}, Case{"gri30.chem.bin", 53}}) {
        SCOPED_TRACE(c.file);
        const fs::path src = mxtest::reference_dir() / "linking" / c.file;
        ASSERT_TRUE(fs::exists(src)) << "the reference folder lacks " << src;
        mxtest::TempDir dir;
        fs::copy_file(src, dir.path() / "chem.bin");
        std::string out, err;
        const int status = mxtest::run_in(dir.path(), (mxtest::bin_dir() / "dilmar").string(), &out, &err);
        EXPECT_EQ(status, 0) << out << err;
        EXPECT_EQ(lines_of(mxtest::read_file(dir.path() / "dilcom.out")).size(), 101u);
        auto eq = eq_records(mxtest::read_file(dir.path() / "dilmar.out"), c.kk + 3);
        EXPECT_EQ(eq.size(), 101u);
        EXPECT_EQ(count_of(mxtest::read_file(dir.path() / "eqvq.out"), "         WORKING SPACE REQUIREMENTS\n"), 101);
    }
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
    // The equilibrium table has exactly the same points.
    EXPECT_EQ(eq_records(r.eq, static_cast<int>(f.species.size()) + 3).size(), t.size());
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
