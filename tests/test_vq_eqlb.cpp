#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "io/units.h"
#include "tests/support/paths.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

using namespace mx;

namespace {

// Crude constant-heat-capacity thermochemistry, enough to give a physically
// shaped set of g/RT values: formation enthalpy at 298.15 K (kJ/mol),
// entropy at 298.15 K (J/(mol K)), heat capacity (J/(mol K)).
struct Thermo {
    const char* name;
    double hf, s0, cp;
    int h, o, n, e;  // atoms of H, O, N and electron count
};
const Thermo kSpecies[] = {
    {"H2", 0.0, 130.68, 32.0, 2, 0, 0, 0},     {"H", 218.0, 114.7, 20.8, 1, 0, 0, 0},
    {"O2", 0.0, 205.15, 36.0, 0, 2, 0, 0},     {"O", 249.2, 161.1, 21.0, 0, 1, 0, 0},
    {"OH", 39.0, 183.7, 33.0, 1, 1, 0, 0},     {"H2O", -241.8, 188.8, 45.0, 2, 1, 0, 0},
    {"HO2", 12.0, 229.0, 48.0, 1, 2, 0, 0},    {"H2O2", -136.1, 232.9, 60.0, 2, 2, 0, 0},
    {"N2", 0.0, 191.6, 34.0, 0, 0, 2, 0},      {"N", 472.7, 153.3, 20.8, 0, 0, 1, 0},
    {"NO", 91.3, 210.8, 35.0, 0, 1, 1, 0},     {"NO2", 33.1, 240.0, 52.0, 0, 2, 1, 0},
    {"N2O", 82.0, 219.9, 53.0, 0, 1, 2, 0},    {"NH3", -45.9, 192.8, 55.0, 3, 0, 1, 0},
    {"NO+", 990.8, 198.2, 34.0, 0, 1, 1, -1},  {"E", 0.0, 20.9, 20.8, 0, 0, 0, 1},
};
constexpr int kAllSpecies = static_cast<int>(sizeof kSpecies / sizeof kSpecies[0]);
// Liquid water, a phase of its own.
const Thermo kLiquidWater = {"H2O(L)", -285.83, 69.95, 75.3, 2, 1, 0, 0};

double g_over_rt(const Thermo& s, double T) {
    const double R = 8.314462618, T0 = 298.15;
    const double h = s.hf * 1000.0 + s.cp * (T - T0);
    const double sv = s.s0 + s.cp * std::log(T / T0);
    return h / (R * T) - sv / R;
}

// One gas phase: elements H, O, N and optionally the electron element "E-",
// the species of kSpecies that the element set can form.
struct Problem {
    int NA = 0, NS = 0, NIWORK = 0, NRWORK = 0;
    std::vector<int> iw;
    std::vector<double> rw;
    NameArray an, sn;
    int NP = 1;
    std::vector<int> kind;  // kSpecies index of each species, -1 for liquid water
    std::vector<double> pop;
    double T = 0.0;

    IView IW() { return IView(iw); }
    RView RW() { return RView(rw); }
    int& I(int n) { return iw[static_cast<std::size_t>(n - 1)]; }
    double& R(int n) { return rw[static_cast<std::size_t>(n - 1)]; }
    int atoms(int i, int j) { return I(EP[ep::atoms] + i + EP[ep::atoms_ld] * j); }
    double x(int j) { return R(EP[ep::mol_fractions] + j); }
    double lam(int m) { return R(EP[ep::potentials] + m); }
    double g(int j) { return R(EP[ep::g_rt] + j); }
    int kerr() { return I(EP[ep::status]); }
    int passes() { return I(EP[ep::passes]); }
    int find(const std::string& name) {
        for (int j = 1; j <= NS; ++j)
            if (mx::trimmed(SN()(j)) == name) return j;
        return 0;
    }
    NameView AN() { return NameView(an); }
    NameView SN() { return NameView(sn); }

    const Thermo& thermo(int j) const {
        const int s = kind[static_cast<std::size_t>(j - 1)];
        return s < 0 ? kLiquidWater : kSpecies[s];
    }
    int phase(int j) const { return kind[static_cast<std::size_t>(j - 1)] < 0 ? 2 : 1; }
    void set_temperature(double t) {
        T = t;
        for (int j = 1; j <= NS; ++j) R(EP[ep::g_rt] + j) = g_over_rt(thermo(j), t);
    }

    void solve(int kstart) { VQEQLB(NA, NS, NIWORK, NRWORK, AN(), SN(), IW(), RW(), kstart); }
};

// Populations in mols of atoms of H, O, N (and 0 for E- when asked); with
// `liquid`, liquid water follows the gas species as a second phase.
Problem make_problem(double T, double bH, double bO, double bN, bool electrons, int level = 0, int unit = 6,
                     int nspecies = kAllSpecies, bool liquid = false) {
    Problem p;
    p.NA = electrons ? 4 : 3;
    p.NP = liquid ? 2 : 1;
    for (int s = 0; s < nspecies; ++s) {
        if (!electrons && kSpecies[s].e != 0) continue;
        p.kind.push_back(s);
    }
    const int ngas = static_cast<int>(p.kind.size());
    if (liquid) p.kind.push_back(-1);
    p.NS = static_cast<int>(p.kind.size());
    const int na = p.NA, np = p.NP, ns = p.NS, m = na + std::max(na, np);
    p.NIWORK = 22 + 14 * na + 4 * np + 8 * ns + 2 * na * ns;
    p.NRWORK = 24 + 16 * na + 6 * np + 18 * ns + 12 * na * na + 3 * na * np + m * m + m;
    p.iw.assign(static_cast<std::size_t>(p.NIWORK), 0);
    p.rw.assign(static_cast<std::size_t>(p.NRWORK), 0.0);
    p.R(2) = 1.0e33;
    VQSPTS(na, np, ns, p.NIWORK, p.NRWORK, 0, p.RW(), 6);

    p.an = NameArray(na);
    p.sn = NameArray(ns);
    const char* enames[] = {"H", "O", "N", "E-"};
    for (int i = 1; i <= na; ++i) p.AN().set(i, enames[i - 1]);
    p.pop = {bH, bO, bN, 0.0};
    p.pop.resize(static_cast<std::size_t>(na));

    p.I(EP[ep::monitor_level]) = level;
    p.I(EP[ep::monitor_unit]) = unit;
    p.I(EP[ep::n_elements]) = na;
    p.I(EP[ep::n_phases]) = np;
    p.I(EP[ep::n_species]) = ns;
    p.I(EP[ep::phase_species] + 1) = ngas;
    if (liquid) p.I(EP[ep::phase_species] + 2) = 1;
    for (int i = 1; i <= na; ++i) p.R(EP[ep::populations] + i) = p.pop[static_cast<std::size_t>(i - 1)];
    for (int j = 1; j <= ns; ++j) {
        const Thermo& s = p.thermo(j);
        p.SN().set(j, s.name);
        const int counts[] = {s.h, s.o, s.n, s.e};
        for (int i = 1; i <= na; ++i) p.I(EP[ep::atoms] + i + EP[ep::atoms_ld] * j) = counts[i - 1];
    }
    p.set_temperature(T);
    return p;
}

// The equilibrium conditions, checked from the returned state alone.
// The solver may stop early once the conditioned population error is below
// 1e-8, the mol fractions sum to 1 within 1e-10 and the last potential step
// was below 1e-8; the mol fractions it returns then belong to the potentials
// before that step. The bounds below allow exactly that and no more.
void check_equilibrium(Problem& p, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_EQ(p.kerr(), 0);
    const int nb = p.I(EP[ep::n_basis]);
    auto mols = [&](int k) { return p.R(EP[ep::phase_mols] + k); };
    auto excluded = [&](int j) { return p.I(EP[ep::species_status] + j) == 4; };
    auto potential = [&](int j, double* atoms) {
        double mu = 0.0;
        *atoms = 0.0;
        for (int m = 1; m <= nb; ++m) {
            const int a = p.atoms(p.I(EP[ep::basis_elements] + m), j);
            mu += a * p.lam(m);
            *atoms += std::abs(a);
        }
        return mu;
    };

    double total_mols = 0.0;
    for (int k = 1; k <= p.NP; ++k) {
        EXPECT_GE(mols(k), 0.0) << "phase " << k;
        total_mols += mols(k);
    }
    ASSERT_GT(total_mols, 0.0);
    const double xmax = std::log(1.0e33);
    for (int k = 1; k <= p.NP; ++k) {
        double sum = 0.0, stable = 0.0;
        for (int j = 1; j <= p.NS; ++j) {
            if (p.phase(j) != k || excluded(j)) continue;
            double atoms = 0.0;
            const double mu = potential(j, &atoms);
            stable += std::exp(mu - p.g(j));
            if (mols(k) == 0.0) continue;
            EXPECT_GE(p.x(j), 0.0);
            sum += p.x(j);
            const double slack = 1e-10 + 1e-8 * atoms;
            if (p.x(j) == 0.0)  // below the bounded exponential's range
                EXPECT_LT(mu - p.g(j), -xmax + slack) << mx::trimmed(p.SN()(j));
            else
                EXPECT_NEAR(p.g(j) + std::log(p.x(j)), mu, slack) << mx::trimmed(p.SN()(j));
        }
        if (mols(k) > 0.0)
            EXPECT_NEAR(sum, 1.0, 1e-10) << "phase " << k;
        else  // an absent phase must not be able to form
            EXPECT_LE(stable, 1.0 + 1e-8) << "phase " << k;
    }

    // Balance within 1e-10 of the mixture's atoms. (The pass test measures
    // the balance in terms of the basis species, so a trace element is held
    // only as closely as the basis conditions it.)
    double total = 0.0;
    for (double b : p.pop) total += std::fabs(b);
    for (int i = 1; i <= p.NA; ++i) {
        const double b = p.pop[static_cast<std::size_t>(i - 1)];
        double held = 0.0;
        for (int j = 1; j <= p.NS; ++j)
            if (!excluded(j)) held += mols(p.phase(j)) * p.atoms(i, j) * p.x(j);
        EXPECT_LE(std::fabs(held - b), 1e-10 * total) << "element " << i << " holds " << held;
        if (b != 0.0) {
            EXPECT_LE(std::fabs(held - b), 1e-3 * std::fabs(b)) << "element " << i << " holds " << held;
        }
    }
}

class VqEqlb : public ::testing::Test {
protected:
    void SetUp() override {
        units::reset();
        reset_solver_state();
    }
    void TearDown() override { units::reset(); }
};

}  // namespace

TEST_F(VqEqlb, HydrogenOxygenNitrogenOverTemperaturesAndMixtures) {
    struct Mix {
        const char* label;
        double bH, bO, bN;
    };
    const Mix mixes[] = {
        {"stoichiometric H2-air", 4.0, 2.0, 7.52},
        {"lean", 1.0, 2.0, 7.52},
        {"rich", 8.0, 2.0, 7.52},
        {"trace hydrogen", 2.0e-10, 0.42, 1.58},
        {"trace nitrogen", 4.0, 2.0, 1.0e-10 * 6.0},
    };
    for (double T : {1000.0, 2000.0, 3000.0, 4000.0}) {
        for (const Mix& mx : mixes) {
            Problem p = make_problem(T, mx.bH, mx.bO, mx.bN, false);
            p.solve(1);
            check_equilibrium(p, std::string(mx.label) + " at " + std::to_string(T));
        }
    }
}

TEST_F(VqEqlb, AbsentElementExcludesItsSpecies) {
    for (double T : {1500.0, 3500.0}) {
        Problem p = make_problem(T, 2.0, 1.0, 0.0, false);
        p.solve(1);
        check_equilibrium(p, "no nitrogen at " + std::to_string(T));
        for (int j = 1; j <= p.NS; ++j) {
            const bool has_n = p.atoms(3, j) != 0;
            EXPECT_EQ(p.I(EP[ep::species_status] + j) == 4, has_n) << mx::trimmed(p.SN()(j));
            if (has_n) {
                EXPECT_EQ(p.x(j), 0.0);
            }
        }
    }
}

TEST_F(VqEqlb, ElectronElementWithZeroPopulationKeepsIons) {
    for (double T : {2500.0, 4000.0}) {
        Problem p = make_problem(T, 2.0, 2.0, 7.0, true);
        p.solve(1);
        check_equilibrium(p, "ionised air at " + std::to_string(T));
        const int ion = p.find("NO+"), el = p.find("E");
        ASSERT_GT(ion, 0);
        ASSERT_GT(el, 0);
        EXPECT_NE(p.I(EP[ep::species_status] + ion), 4);
        EXPECT_NE(p.I(EP[ep::species_status] + el), 4);
        EXPECT_GT(p.x(ion), 0.0);
        EXPECT_NEAR(p.x(ion), p.x(el), 1e-10 * p.x(ion));
    }
}

TEST_F(VqEqlb, ContinuationFollowsTemperatureAndConvergedStartTakesOnePass) {
    Problem p = make_problem(1000.0, 4.0, 2.0, 7.52, false);
    p.solve(1);
    check_equilibrium(p, "new start");
    for (double T = 1200.0; T <= 4000.0; T += 400.0) {
        p.set_temperature(T);
        p.solve(0);
        check_equilibrium(p, "continued to " + std::to_string(T));
    }
    // Once converged to the pass test, a restart from the same state
    // meets the tolerances at its first pass.
    p.solve(0);
    ASSERT_EQ(p.kerr(), 0);
    p.solve(0);
    EXPECT_EQ(p.kerr(), 0);
    EXPECT_EQ(p.passes(), 1);
}

TEST_F(VqEqlb, PassLimitReturnsStatusTwo) {
    // A nitrogen population far below what the bounded exponential can
    // give any nitrogen species (about 1e-33) can never be balanced.
    Problem p = make_problem(2000.0, 4.0, 2.0, 1.0e-40, false);
    p.solve(1);
    EXPECT_EQ(p.kerr(), 2);
    EXPECT_EQ(p.passes(), 201);
}

TEST_F(VqEqlb, LiquidWaterAppearsAndVanishes) {
    // Humid air, 0.1 mol water per mol air: liquid water at 300 K, none
    // at 350 K and above; solved afresh and by continuation both ways.
    const double bH = 0.2, bO = 0.1 + 0.42, bN = 1.58;
    for (double T : {300.0, 310.0, 350.0, 1000.0}) {
        Problem p = make_problem(T, bH, bO, bN, false, 0, 6, kAllSpecies, true);
        p.solve(1);
        check_equilibrium(p, "new start at " + std::to_string(T));
        EXPECT_EQ(p.R(EP[ep::phase_mols] + 2) > 0.0, T < 320.0) << T;
    }
    Problem p = make_problem(300.0, bH, bO, bN, false, 0, 6, kAllSpecies, true);
    p.solve(1);
    for (double T : {320.0, 350.0, 400.0, 340.0, 300.0, 290.0}) {
        p.set_temperature(T);
        p.solve(0);
        check_equilibrium(p, "continued to " + std::to_string(T));
        EXPECT_EQ(p.R(EP[ep::phase_mols] + 2) > 0.0, T < 320.0) << T;
    }
}

TEST_F(VqEqlb, MonitorOnlyAtLevelTwo) {
    std::string out;
    units::capture(30, &out);
    Problem p = make_problem(3000.0, 4.0, 2.0, 7.52, false, 1, 30);
    p.solve(1);
    ASSERT_EQ(p.kerr(), 0);
    EXPECT_EQ(out, "");
}

TEST_F(VqEqlb, MonitorAtLevelTwoMatchesGolden) {
    // Water, hydrogen, oxygen and hydroxyl: solved at 1500 K, then
    // continued to 3500 K with the monitor on.
    Problem p = make_problem(1500.0, 2.0, 1.0, 0.0, false, 0, 30, 6);
    p.solve(1);
    ASSERT_EQ(p.kerr(), 0);
    p.set_temperature(3500.0);
    std::string out;
    units::capture(30, &out);
    p.I(EP[ep::monitor_level]) = 2;
    p.solve(0);
    ASSERT_EQ(p.kerr(), 0);
    const auto path = mxtest::source_dir() / "tests/golden/vq_eqlb_monitor.txt";
    if (std::getenv("MX_UPDATE_GOLDEN")) {  // see the README: only after checking the change is intended
        std::ofstream(path, std::ios::binary) << out;
        GTEST_SKIP() << "rewrote " << path;
    }
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(out, mxtest::read_file(path));
}

TEST(VqEcka, EmptyBasisRowsBecomeBasisSpeciesCompositions) {
    units::reset();
    reset_solver_state();
    Problem p = make_problem(2000.0, 2.0, 1.0, 1.0, false);
    // Basis: H2O at position 1 (element O), H2 at 2 (element H), N2 at 3.
    p.I(EP[ep::n_basis]) = 3;
    const int el[] = {2, 1, 3};
    const int bs[] = {p.find("H2O"), p.find("H2"), p.find("N2")};
    for (int m = 1; m <= 3; ++m) {
        p.I(EP[ep::basis_elements] + m) = el[m - 1];
        p.I(EP[ep::basis_species] + m) = bs[m - 1];
    }
    auto mat = [&](int i, int j) -> double& { return p.R(EP[ep::system] + i + EP[ep::system_ld] * j); };
    const int neq = 4;
    for (int i = 1; i <= neq; ++i) {
        for (int j = 1; j <= neq; ++j) mat(i, j) = (i == 2) ? 0.0 : i + 10.0 * j;
        p.R(EP[ep::rhs] + i) = 100.0 + i;
    }
    VQECKA(p.NS, p.NIWORK, p.NRWORK, p.SN(), p.IW(), p.RW(), neq);
    // Row 2 (H2, in the element order O, H, N): 0, 2, 0 and a zero beyond.
    EXPECT_EQ(mat(2, 1), 0.0);
    EXPECT_EQ(mat(2, 2), 2.0);
    EXPECT_EQ(mat(2, 3), 0.0);
    EXPECT_EQ(mat(2, 4), 0.0);
    EXPECT_EQ(p.R(EP[ep::rhs] + 2), 0.0);
    for (int i : {1, 3, 4}) {
        EXPECT_EQ(p.R(EP[ep::rhs] + i), 100.0 + i);
        for (int j = 1; j <= neq; ++j) EXPECT_EQ(mat(i, j), i + 10.0 * j);
    }
}
