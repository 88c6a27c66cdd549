// The methane program end to end: the index line, both tables, the log on
// fort.14, the three-stage complete combustion, and its start-up failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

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

// Elements C, H, O, N; constant heat capacities with textbook formation
// enthalpies and entropies at 298.15 K. The species are listed in an order
// of their own so that the program's fixed columns have to be looked up.
struct SpeciesRow {
    const char* name;
    int c, h, o, n;
    double cp_r;   // constant cp/R
    double hf;     // J/mol
    double s298;   // J/(mol K)
};
const SpeciesRow kSpecies[] = {
    {"CH4", 1, 4, 0, 0, 6.5, -74870.0, 186.25},  {"O2", 0, 0, 2, 0, 4.2, 0.0, 205.15},
    {"H2O", 0, 2, 1, 0, 5.0, -241826.0, 188.83}, {"CO2", 1, 0, 2, 0, 6.3, -393510.0, 213.79},
    {"N2", 0, 0, 0, 2, 4.0, 0.0, 191.61},        {"CO", 1, 0, 1, 0, 4.1, -110530.0, 197.66},
    {"H2", 0, 2, 0, 0, 3.7, 0.0, 130.68},        {"OH", 0, 1, 1, 0, 3.9, 37300.0, 183.74},
    {"H", 0, 1, 0, 0, 2.5, 217998.0, 114.72},    {"O", 0, 0, 1, 0, 2.5, 249175.0, 161.06},
};

mx::LinkSpecies make_species(const SpeciesRow& s, const std::vector<double>& awt) {
    const double R = 8.314462618;
    mx::LinkSpecies k;
    k.name = s.name;
    k.composition = {s.c, s.h, s.o, s.n};
    k.weight = s.c * awt[0] + s.h * awt[1] + s.o * awt[2] + s.n * awt[3];
    k.ntemps = 3;
    k.temps = {300.0, 1000.0, 5000.0};
    const double a6 = s.hf / R - s.cp_r * 298.15;
    const double a7 = s.s298 / R - s.cp_r * std::log(298.15);
    k.coeffs = {s.cp_r, 0, 0, 0, 0, a6, a7, s.cp_r, 0, 0, 0, 0, a6, a7};
    return k;
}

mx::LinkingFile methane_fixture(const std::vector<std::string>& leave_out = {}) {
    mx::LinkingFile f;
    const std::vector<double> awt = {12.011, 1.008, 15.999, 14.007};
    f.elements = {{"C", awt[0]}, {"H", awt[1]}, {"O", awt[2]}, {"N", awt[3]}};
    for (const SpeciesRow& s : kSpecies)
        if (std::find(leave_out.begin(), leave_out.end(), s.name) == leave_out.end())
            f.species.push_back(make_species(s, awt));
    return f;
}

int index_of(const mx::LinkingFile& f, const std::string& name) {
    for (std::size_t k = 0; k < f.species.size(); ++k)
        if (f.species[k].name == name) return static_cast<int>(k) + 1;
    return 0;
}

struct Outcome {
    int status = -1;
    std::string out, err, com, eq, log;
    bool com_exists = false, eq_exists = false, log_exists = false;
};

Outcome run_ostrel_on(const fs::path& chem) {
    mxtest::TempDir dir;
    fs::copy_file(chem, dir.path() / "chem.bin");
    Outcome r;
    r.status = mxtest::run_in(dir.path(), (mxtest::bin_dir() / "ostrel").string(), &r.out, &r.err);
    r.com_exists = fs::exists(dir.path() / "ostcom.out");
    r.eq_exists = fs::exists(dir.path() / "ostrel.out");
    r.log_exists = fs::exists(dir.path() / "fort.14");
    r.com = mxtest::read_file(dir.path() / "ostcom.out");
    r.eq = mxtest::read_file(dir.path() / "ostrel.out");
    r.log = mxtest::read_file(dir.path() / "fort.14");
    return r;
}

Outcome run_ostrel(const mx::LinkingFile& f) {
    mxtest::TempDir src;
    std::string error;
    EXPECT_TRUE(mx::write_linking_file((src.path() / "chem.bin").string(), f, &error)) << error;
    return run_ostrel_on(src.path() / "chem.bin");
}

const char* const kSeven[7] = {"H2", "O2", "N2", "H2O", "CH4", "CO", "CO2"};

// Checks both tables of a finished run against the mixture worked out here.
void check_tables(const mx::LinkingFile& f, const Outcome& r) {
    mxtest::LoadedMechanism m = mxtest::load_mechanism(f);
    const int kk = static_cast<int>(f.species.size());
    const int ne = static_cast<int>(f.elements.size());
    int k7[7];
    for (int n = 0; n < 7; ++n) k7[n] = index_of(f, kSeven[n]) - 1;
    const int kh2 = k7[0], ko2 = k7[1], kn2 = k7[2], kh2o = k7[3], kch4 = k7[4], kco = k7[5], kco2 = k7[6];

    std::vector<double> xa(kk, 0.0), xf(kk, 0.0), ya(kk), yf(kk), ym(kk), y(kk), hk(kk);
    xa[ko2] = 0.21;
    xa[kn2] = 0.79;
    xf[kch4] = 1.0;
    mx::MVXTY(mx::RView(xa), m.i(), m.r(), mx::RView(ya));
    mx::MVXTY(mx::RView(xf), m.i(), m.r(), mx::RView(yf));
    double ha = 0, hf = 0;
    mx::MVHBMS(300.0, mx::RView(ya), m.i(), m.r(), ha);
    mx::MVHBMS(300.0, mx::RView(yf), m.i(), m.r(), hf);
    auto element = [&](const std::vector<double>& v, int e) {
        double s = 0;
        for (int k = 0; k < kk; ++k) s += v[k] * f.species[k].composition[e] * f.elements[e].weight / f.species[k].weight;
        return s;
    };
    double ym_h = 0;
    // The printed state has the mixture's elements and enthalpy, and its density.
    auto check_state = [&](double T, double rho) {
        for (int e = 0; e < ne; ++e) EXPECT_NEAR(element(y, e), element(ym, e), 1e-4 * element(ym, e) + 1e-9) << e;
        double h = 0, cp = 0, scale = 0, w = 0;
        mx::MVHBMS(T, mx::RView(y), m.i(), m.r(), h);
        mx::MVCPBS(T, mx::RView(y), m.i(), m.r(), cp);
        mx::MVHMS(T, m.i(), m.r(), mx::RView(hk));
        for (int k = 0; k < kk; ++k) scale += std::fabs(y[k] * hk[k]);
        EXPECT_NEAR(h, ym_h, 1e-4 * scale + cp * 5e-5 * T);
        mx::MVMMWY(mx::RView(y), m.i(), m.r(), w);
        EXPECT_NEAR(rho, 1013250.0 * w / (8.314e7 * T), 3e-4 * rho);
    };

    const auto com = lines_of(r.com), eq = lines_of(r.eq);
    ASSERT_EQ(com.size(), 101u);
    ASSERT_EQ(eq.size(), 101u);
    const double a = std::log(0.05299999937415123) / std::log(0.5);
    int seen[4] = {};
    double peak_cc = 0, peak_eq = 0;
    for (std::size_t i = 0; i < 101; ++i) {
        SCOPED_TRACE(testing::Message() << "point " << i + 1);
        ASSERT_EQ(com[i].size(), 130u);
        ASSERT_EQ(eq[i].size(), static_cast<std::size_t>(13 * (kk + 3)));
        const auto c = fields(com[i], 10);
        const auto e = fields(eq[i], kk + 3);
        const double z = c[0];
        const double zexp = std::pow(static_cast<double>(i) / 100.0, a);
        EXPECT_NEAR(z, zexp, 5e-5 * zexp);
        EXPECT_EQ(e[0], z);
        for (int k = 0; k < kk; ++k) ym[k] = z * yf[k] + (1 - z) * ya[k];
        ym_h = z * hf + (1 - z) * ha;

        // Complete combustion: only the seven species, in the fixed order.
        std::fill(y.begin(), y.end(), 0.0);
        for (int n = 0; n < 7; ++n) y[k7[n]] = c[1 + n];
        check_state(c[8], c[9]);
        // Which stages ran to the end follows from the O2 to CH4 mole ratio.
        const double no2 = ym[ko2] / f.species[ko2].weight, nch4 = ym[kch4] / f.species[kch4].weight;
        const double ratio = nch4 > 0 ? no2 / nch4 : 1e300;
        const double yh2 = y[kh2], yo2 = y[ko2], yh2o = y[kh2o], ych4 = y[kch4], yco = y[kco], yco2 = y[kco2];
        if (ratio < 0.5 * (1 - 1e-6)) {  // short of O2 in the first stage
            ++seen[0];
            EXPECT_GT(ych4, 0.0);
            EXPECT_EQ(yo2 + yh2o + yco2, 0.0);
            if (nch4 > 0 && no2 > 0) {
                EXPECT_GT(yco, 0.0);
                EXPECT_GT(yh2, 0.0);
            }
        } else if (ratio > 0.5 * (1 + 1e-6) && ratio < 1.5 * (1 - 1e-6)) {  // in the second
            ++seen[1];
            EXPECT_EQ(ych4 + yo2 + yco2, 0.0);
            EXPECT_GT(yh2, 0.0);
            EXPECT_GT(yh2o, 0.0);
            EXPECT_GT(yco, 0.0);
        } else if (ratio > 1.5 * (1 + 1e-6) && ratio < 2.0 * (1 - 1e-6)) {  // in the third
            ++seen[2];
            EXPECT_EQ(ych4 + yo2 + yh2, 0.0);
            EXPECT_GT(yco, 0.0);
            EXPECT_GT(yco2, 0.0);
            EXPECT_GT(yh2o, 0.0);
        } else if (ratio > 2.0 * (1 + 1e-6)) {  // O2 left over
            ++seen[3];
            EXPECT_EQ(ych4 + yh2 + yco, 0.0);
            EXPECT_GT(yo2, 0.0);
        }

        // Equilibrium: every species in mechanism order.
        for (int k = 0; k < kk; ++k) y[k] = e[1 + k];
        check_state(e[kk + 1], e[kk + 2]);
        peak_cc = std::max(peak_cc, c[8]);
        peak_eq = std::max(peak_eq, e[kk + 1]);
        if (i == 0 || i == 100) {
            EXPECT_NEAR(c[8], 300.0, 0.01);
            EXPECT_NEAR(e[kk + 1], 300.0, 0.01);
        }
    }
    // Rich mixtures may end hotter at equilibrium (the chain is not the most
    // exothermic route there), but dissociation keeps the peak lower.
    EXPECT_LT(peak_eq, peak_cc - 50.0);
    // The grid reaches every regime of the chain.
    for (int n = 0; n < 4; ++n) EXPECT_GT(seen[n], 0) << n;
}

TEST(Ostrel, TablesIndexLineAndLog) {
    const mx::LinkingFile f = methane_fixture();
    Outcome r = run_ostrel(f);
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    // Exactly one line on standard error: the seven indices in their order.
    auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 1u) << r.err;
    std::istringstream in(err[0]);
    for (const char* name : kSeven) {
        int v = -1;
        in >> v;
        EXPECT_EQ(v, index_of(f, name)) << name;
    }
    EXPECT_EQ(err[0][0], ' ');
    // No summary on standard output.
    EXPECT_EQ(r.out.find("max. temp."), std::string::npos);

    check_tables(f, r);
    EXPECT_TRUE(r.log_exists);
    EXPECT_EQ(count_of(r.log, "         WORKING SPACE REQUIREMENTS\n"), 101);
}

TEST(Ostrel, StartupFailuresStopBeforeAnyOutput) {
    // Without CO2: the indexes failure, 0 in the last place.
    {
        const mx::LinkingFile f = methane_fixture({"CO2"});
        Outcome r = run_ostrel(f);
        EXPECT_NE(r.status, 0);
        auto err = lines_of(r.err);
        ASSERT_EQ(err.size(), 2u) << r.err;
        EXPECT_EQ(err[0], " ostrel: error obtaining indexes");
        const std::string head = " ostrel: kh2, ko2, kn2, kh2o, kch4, kco, kco2 = ";
        ASSERT_EQ(err[1].rfind(head, 0), 0u) << err[1];
        std::istringstream in(err[1].substr(head.size()));
        std::vector<int> v(7, -1);
        for (int& x : v) in >> x;
        std::vector<int> want;
        for (const char* name : kSeven) want.push_back(index_of(f, name));
        EXPECT_EQ(want.back(), 0);
        EXPECT_EQ(v, want);
        EXPECT_FALSE(r.com_exists || r.eq_exists || r.log_exists);
    }
    // More species than the program's 100-entry arrays.
    {
        mx::LinkingFile f = methane_fixture();
        const mx::LinkSpecies n2 = f.species[4];
        for (int j = 1; f.species.size() < 101; ++j) {
            mx::LinkSpecies s = n2;
            s.name = "N2COPY" + std::to_string(j);
            f.species.push_back(s);
        }
        Outcome r = run_ostrel(f);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("ostrel: mechanism too large"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("101"), std::string::npos) << r.err;
        EXPECT_FALSE(r.com_exists || r.eq_exists || r.log_exists);
    }
    // No mechanism file at all.
    {
        mxtest::TempDir dir;
        std::string out, err;
        EXPECT_NE(mxtest::run_in(dir.path(), (mxtest::bin_dir() / "ostrel").string(), &out, &err), 0);
        EXPECT_EQ(lines_of(err), (std::vector<std::string>{" ostrel: error opening chem.bin"}));
        EXPECT_FALSE(fs::exists(dir.path() / "ostcom.out") || fs::exists(dir.path() / "fort.14"));
    }
}

// Exactly 100 species still fits.
TEST(Ostrel, HundredSpeciesFit) {
    mx::LinkingFile f = methane_fixture();
    const mx::LinkSpecies n2 = f.species[4];
    for (int j = 1; f.species.size() < 100; ++j) {
        mx::LinkSpecies s = n2;
        s.name = "N2COPY" + std::to_string(j);
        f.species.push_back(s);
    }
    Outcome r = run_ostrel(f);
    ASSERT_EQ(r.status, 0) << r.err;
    // 103 numbers a record: 100 on the first line, 3 on the second.
    auto eq = lines_of(r.eq);
    ASSERT_EQ(eq.size(), 202u);
    for (std::size_t i = 0; i < eq.size(); ++i) EXPECT_EQ(eq[i].size(), i % 2 == 0 ? 1300u : 39u) << i;
}

// The bundled methane mechanism (converted by the interpreter) and the
// reference GRI-Mech 3.0 file, when present, complete every point.
TEST(Ostrel, BundledAndReferenceMechanisms) {
    std::vector<fs::path> files;
    mxtest::TempDir work;
    const fs::path conv = work.path() / "ch4.chem.bin";
    const std::string cmd = "'" + (mxtest::bin_dir() / "mvinterp").string() + "' '" +
                            (mxtest::source_dir() / "data" / "ch4_air.inp").string() + "' -o '" + conv.string() + "'";
    ASSERT_EQ(mxtest::run_in(work.path(), cmd), 0);
    files.push_back(conv);
    if (mxtest::have_reference()) {
        files.push_back(mxtest::reference_dir() / "linking" / "gri30.chem.bin");
        ASSERT_TRUE(fs::exists(files.back())) << "the reference folder lacks " << files.back();
    }
    for (const fs::path& p : files) {
        SCOPED_TRACE(p.string());
        Outcome r = run_ostrel_on(p);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.err).size(), 1u);
        auto com = lines_of(r.com);
        EXPECT_EQ(com.size(), 101u);
        for (const auto& l : com) EXPECT_EQ(l.size(), 130u);
        EXPECT_EQ(lines_of(r.eq).size(), 101u);
        EXPECT_EQ(count_of(r.log, "         WORKING SPACE REQUIREMENTS\n"), 101);
    }
}

}  // namespace
