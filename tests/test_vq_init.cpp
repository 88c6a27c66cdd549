// Initial estimate of the element-potential solver: basis selection, the
// conditioning matrix, the redistribution and the basis re-selection,
// checked on H/O/N(/C, E-) systems whose g/RT the test forms itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/codes.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

using namespace mx;

namespace {

constexpr int kUnit = 14;
constexpr double kR = 8.314462618;  // J/(mol K)

// Formation enthalpy (kJ/mol), entropy at 298.15 K (J/(mol K)) and a
// constant heat capacity (J/(mol K)); enough for plausible g/RT values.
struct SpeciesData {
    const char* name;
    int phase;
    std::vector<std::pair<const char*, int>> atoms;
    double hf, s298, cp;
};

const std::vector<SpeciesData>& species_table() {
    static const std::vector<SpeciesData> t = {
        {"H2", 1, {{"H", 2}}, 0.0, 130.68, 31.0},
        {"O2", 1, {{"O", 2}}, 0.0, 205.15, 35.0},
        {"N2", 1, {{"N", 2}}, 0.0, 191.61, 34.0},
        {"H2O", 1, {{"H", 2}, {"O", 1}}, -241.83, 188.84, 45.0},
        {"OH", 1, {{"O", 1}, {"H", 1}}, 38.99, 183.74, 32.0},
        {"H", 1, {{"H", 1}}, 218.0, 114.72, 20.786},
        {"O", 1, {{"O", 1}}, 249.18, 161.06, 20.786},
        {"N", 1, {{"N", 1}}, 472.68, 153.30, 20.786},
        {"NO", 1, {{"N", 1}, {"O", 1}}, 91.27, 210.76, 35.0},
        {"HO2", 1, {{"H", 1}, {"O", 2}}, 12.02, 229.0, 50.0},
        {"H2O2", 1, {{"H", 2}, {"O", 2}}, -135.88, 232.99, 65.0},
        {"NH3", 1, {{"N", 1}, {"H", 3}}, -45.90, 192.77, 55.0},
        {"NO2", 1, {{"N", 1}, {"O", 2}}, 34.19, 240.17, 52.0},
        {"N2O", 1, {{"N", 2}, {"O", 1}}, 82.05, 219.96, 55.0},
        {"E", 1, {{"E-", 1}}, 0.0, 20.87, 20.786},
        {"H+", 1, {{"H", 1}, {"E-", -1}}, 1536.2, 108.95, 20.786},
        {"OH-", 1, {{"O", 1}, {"H", 1}, {"E-", 1}}, -143.5, 172.4, 30.0},
        {"NO+", 1, {{"N", 1}, {"O", 1}, {"E-", -1}}, 990.8, 198.2, 33.0},
        {"CO", 1, {{"C", 1}, {"O", 1}}, -110.53, 197.66, 32.0},
        {"CO2", 1, {{"C", 1}, {"O", 2}}, -393.52, 213.79, 50.0},
        {"CH4", 1, {{"C", 1}, {"H", 4}}, -74.87, 186.25, 60.0},
        {"AR", 1, {{"AR", 1}}, 0.0, 154.85, 20.786},
        {"C(gr)", 2, {{"C", 1}}, 0.0, 5.74, 17.0},
        // Made-up condensed forms, for a second phase of H and O only.
        {"H2(c)", 2, {{"H", 2}}, -8.0, 40.0, 25.0},
        {"O2(c)", 2, {{"O", 2}}, -8.0, 50.0, 30.0},
    };
    return t;
}

const SpeciesData& find_species(const std::string& name) {
    for (const auto& s : species_table())
        if (name == s.name) return s;
    throw std::runtime_error("no species " + name);
}

double g_over_rt(const SpeciesData& s, double T) {
    const double h = s.hf * 1000.0 + s.cp * (T - 298.15);
    const double sv = s.s298 + s.cp * std::log(T / 298.15);
    return h / (kR * T) - sv / kR;
}

// One problem: elements with populations, species (phase 1 first), T.
struct Problem {
    std::string label;
    std::vector<std::string> elements;
    std::vector<double> populations;
    std::vector<std::string> species;
    double T;
};

int niwork(int na, int np, int ns) { return 22 + 14 * na + 4 * np + 8 * ns + 2 * na * ns; }
int nrwork(int na, int np, int ns) {
    const int m = na + std::max(na, np);
    return 24 + 16 * na + 6 * np + 18 * ns + 12 * na * na + 3 * na * np + m * m + m;
}

class VqInit : public ::testing::Test {
protected:
    void SetUp() override {
        units::reset();
        reset_solver_state();
        units::capture(kUnit, &log);
    }
    void TearDown() override { units::reset(); }

    // Work arrays partitioned for the sizes, with the counts, unit and monitor level stored.
    void allocate(int elements, int phases, int species, int monitor = 0) {
        na = elements;
        np = phases;
        ns = species;
        niw = niwork(na, np, ns);
        nrw = nrwork(na, np, ns);
        iw.assign(static_cast<std::size_t>(niw), 0);
        rw.assign(static_cast<std::size_t>(nrw), 0.0);
        rw[1] = 1.0e33;
        VQSPTS(na, np, ns, niw, nrw, 0, RView(rw), kUnit);
        an = NameArray(na);
        sn = NameArray(ns);
        IView I(iw);
        I(EP[ep::monitor_level]) = monitor;
        I(EP[ep::monitor_unit]) = kUnit;
        I(EP[ep::n_elements]) = na;
        I(EP[ep::n_phases]) = np;
        I(EP[ep::n_species]) = ns;
    }

    void build(const Problem& p, int monitor = 0) {
        int phases = 0;
        for (const auto& s : p.species) phases = std::max(phases, find_species(s).phase);
        allocate(static_cast<int>(p.elements.size()), phases, static_cast<int>(p.species.size()), monitor);
        IView I(iw);
        RView R(rw);
        for (int i = 1; i <= na; ++i) {
            NameView(an).set(i, p.elements[i - 1]);
            R(EP[ep::populations] + i) = p.populations[i - 1];
        }
        for (int j = 1; j <= ns; ++j) {
            const SpeciesData& s = find_species(p.species[j - 1]);
            NameView(sn).set(j, s.name);
            for (const auto& [el, count] : s.atoms) {
                auto it = std::find(p.elements.begin(), p.elements.end(), std::string(el));
                if (it != p.elements.end()) atoms(static_cast<int>(it - p.elements.begin()) + 1, j) = count;
            }
            R(EP[ep::g_rt] + j) = g_over_rt(s, p.T);
            I(EP[ep::phase_species] + s.phase) += 1;
            I(EP[ep::species_phase] + j) = s.phase;
        }
    }

    int& atoms(int i, int j) { return IView(iw)(EP[ep::atoms] + i + EP[ep::atoms_ld] * j); }
    int st(int j) { return IView(iw)(EP[ep::species_status] + j); }
    int nb() { return IView(iw)(EP[ep::n_basis]); }
    int kerr() { return IView(iw)(EP[ep::status]); }
    int basis(int m) { return IView(iw)(EP[ep::basis_species] + m); }
    int element(int m) { return IView(iw)(EP[ep::basis_elements] + m); }
    double& T(int m, int n) { return RView(rw)(EP[ep::conditioning] + m + EP[ep::conditioning_ld] * n); }
    double& mols(int j) { return RView(rw)(EP[ep::species_mols] + j); }
    double& pmols(int k) { return RView(rw)(EP[ep::phase_mols] + k); }
    double& x(int j) { return RView(rw)(EP[ep::mol_fractions] + j); }
    double& lambda(int m) { return RView(rw)(EP[ep::potentials] + m); }
    double pop(int i) { return RView(rw)(EP[ep::populations] + i); }
    double g(int j) { return RView(rw)(EP[ep::g_rt] + j); }

    void init() { VQINIT(na, ns, niw, nrw, NameView(an), NameView(sn), IView(iw), RView(rw)); }

    // T is the inverse of the basis composition matrix, and the conditioned
    // populations are T times the populations.
    void expect_conditioning_holds() {
        const int n = nb();
        for (int m = 1; m <= n; ++m)
            for (int r = 1; r <= n; ++r) {
                double s = 0.0;
                for (int k = 1; k <= n; ++k) s += T(m, k) * atoms(element(k), basis(r));
                EXPECT_NEAR(s, m == r ? 1.0 : 0.0, 1e-12) << m << "," << r;
            }
        for (int m = 1; m <= n; ++m) {
            double s = 0.0, big = 0.0;
            for (int k = 1; k <= n; ++k) {
                s += T(m, k) * pop(element(k));
                big = std::max(big, std::fabs(T(m, k) * pop(element(k))));
            }
            EXPECT_NEAR(RView(rw)(EP[ep::cond_populations] + m), s, 1e-12 * big + 1e-300);
        }
    }

    // Each basis species' equation of the direct estimate holds:
    // sum_n N(e_n, b) lambda_n = g_b + ln x_b.
    void expect_direct_potentials_hold() {
        for (int m = 1; m <= nb(); ++m) {
            const int b = basis(m);
            double s = 0.0;
            for (int n = 1; n <= nb(); ++n) s += atoms(element(n), b) * lambda(n);
            EXPECT_NEAR(s, g(b) + std::log(x(b)), 1e-12 * std::max(1.0, std::fabs(s)));
        }
    }

    // A species that carries an element of zero population other than "E-".
    bool has_absent_element(int j) {
        for (int i = 1; i <= na; ++i)
            if (pop(i) == 0.0 && mx::trimmed(NameView(an)(i)) != "E-" && atoms(i, j) != 0) return true;
        return false;
    }

    // Checks of the state an initial estimate must hand on.
    void check_estimate(const std::string& label) {
        SCOPED_TRACE(label);
        ASSERT_EQ(kerr(), 0) << log;
        const int n = nb();
        ASSERT_GE(n, 1);
        ASSERT_LE(n, na);

        // Status codes and the basis list agree.
        int ones = 0;
        for (int j = 1; j <= ns; ++j) {
            EXPECT_TRUE(st(j) == 0 || st(j) == 1 || st(j) == 4) << "species " << j << " status " << st(j);
            if (st(j) == 1) ++ones;
            if (has_absent_element(j)) {
                EXPECT_EQ(st(j), 4) << j;
            }
        }
        EXPECT_EQ(ones, n);
        for (int m = 1; m <= n; ++m) {
            EXPECT_EQ(st(basis(m)), 1);
            for (int r = 1; r < m; ++r) EXPECT_NE(basis(m), basis(r));
        }
        // The element list is a permutation of the elements.
        std::vector<int> seen(static_cast<std::size_t>(na + 1), 0);
        for (int m = 1; m <= na; ++m) seen[static_cast<std::size_t>(element(m))]++;
        for (int i = 1; i <= na; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], 1);

        expect_conditioning_holds();

        // Species mols: non-negative, zero for excluded species, summing to the
        // phase mols, and holding every element's atoms.
        std::vector<double> phase_sum(static_cast<std::size_t>(np + 1), 0.0);
        for (int j = 1; j <= ns; ++j) {
            EXPECT_GE(mols(j), 0.0) << j;
            if (st(j) == 4) {
                EXPECT_EQ(mols(j), 0.0) << j;
            }
            phase_sum[static_cast<std::size_t>(IView(iw)(EP[ep::species_phase] + j))] += mols(j);
        }
        for (int k = 1; k <= np; ++k) EXPECT_NEAR(pmols(k), phase_sum[static_cast<std::size_t>(k)], 1e-12 * pmols(k));
        for (int i = 1; i <= na; ++i) {
            double s = 0.0, scale = std::fabs(pop(i));
            for (int j = 1; j <= ns; ++j) {
                s += atoms(i, j) * mols(j);
                scale = std::max(scale, std::fabs(atoms(i, j) * mols(j)));
            }
            EXPECT_NEAR(s, pop(i), 1e-10 * scale) << "element " << i;
        }
    }

    int na = 0, np = 0, ns = 0, niw = 0, nrw = 0;
    std::vector<int> iw;
    std::vector<double> rw;
    NameArray an, sn;
    std::string log;
};

const std::vector<std::string> kHON = {"H2", "O2", "N2", "H2O", "OH", "H", "O", "N", "NO", "HO2", "H2O2", "NH3",
                                       "NO2", "N2O"};
const std::vector<std::string> kIons = {"H2", "O2", "N2", "H2O", "OH", "H", "O", "N", "NO", "E", "H+", "OH-", "NO+"};
const std::vector<std::string> kCHON = {"CO", "CO2", "CH4", "H2", "O2", "N2", "H2O", "OH", "H", "O", "C(gr)"};

// Hydrogen-air by mols of H2 per mol of O2 (air: 3.76 N2 per O2).
std::vector<double> h2_air(double h2_per_o2) { return {2.0 * h2_per_o2, 2.0, 2.0 * 3.76}; }

std::vector<Problem> problems() {
    std::vector<Problem> p;
    for (double T : {1000.0, 2000.0, 3000.0, 4000.0})
        p.push_back({"stoichiometric " + std::to_string(int(T)), {"H", "O", "N"}, h2_air(2.0), kHON, T});
    p.push_back({"lean 1500", {"H", "O", "N"}, h2_air(0.5), kHON, 1500.0});
    p.push_back({"rich 2500", {"H", "O", "N"}, h2_air(6.0), kHON, 2500.0});
    // Rich enough that hydrogen must stay a basis species, cold enough that
    // the linear step puts it into ammonia.
    for (double T : {430.0, 450.0})
        p.push_back({"rich ammonia-prone " + std::to_string(int(T)), {"O", "H", "N"}, {0.11255, 1.4641, 0.42339}, kHON, T});
    p.push_back({"trace N 2500", {"H", "O", "N"}, {4.0, 2.0, 2.0e-10}, kHON, 2500.0});
    p.push_back({"trace O 3000", {"H", "O", "N"}, {4.0, 2.0e-10 * 4.0, 7.52}, kHON, 3000.0});
    p.push_back({"absent N 3000", {"H", "O", "N"}, {4.0, 2.0, 0.0}, kHON, 3000.0});
    p.push_back({"absent O 1500", {"H", "O", "N"}, {4.0, 0.0, 7.52}, kHON, 1500.0});
    p.push_back({"neutral ions 3500", {"H", "O", "N", "E-"}, {4.0, 2.0, 7.52, 0.0}, kIons, 3500.0});
    p.push_back({"neutral ions 600", {"H", "O", "N", "E-"}, {4.0, 2.0, 7.52, 0.0}, kIons, 600.0});
    p.push_back({"rich neutral ions 3800", {"H", "O", "N", "E-"}, {8.0, 2.0, 7.52, 0.0}, kIons, 3800.0});
    p.push_back({"neutral ions 1200", {"H", "O", "N", "E-"}, {4.0, 2.0, 7.52, 0.0}, kIons, 1200.0});
    p.push_back({"methane-air with graphite 1000", {"C", "H", "O", "N"}, {1.0, 4.0, 1.0, 3.76}, kCHON, 1000.0});
    p.push_back({"methane-air with graphite 2000", {"C", "H", "O", "N"}, {1.0, 4.0, 3.0, 11.28}, kCHON, 2000.0});
    return p;
}

Problem problem(const std::string& label) {
    for (const Problem& p : problems())
        if (p.label == label) return p;
    throw std::runtime_error("no problem " + label);
}

}  // namespace

TEST_F(VqInit, EstimateIsConsistentOnEveryProblem) {
    for (const Problem& p : problems()) {
        log.clear();
        build(p);
        init();
        check_estimate(p.label);
        EXPECT_EQ(log, "") << p.label;  // monitor level 0 writes nothing
    }
}

TEST_F(VqInit, ElectronWithZeroPopulationKeepsTheIons) {
    build({"ions", {"H", "O", "N", "E-"}, {4.0, 2.0, 7.52, 0.0}, kIons, 3500.0});
    init();
    ASSERT_EQ(kerr(), 0);
    // Only species with an absent element other than E- may be excluded on
    // entry; here every element but E- is present, so the elimination pass
    // excludes nothing and E- stays an element of the basis.
    bool e_in_basis = false;
    for (int m = 1; m <= nb(); ++m) e_in_basis = e_in_basis || element(m) == 4;
    EXPECT_TRUE(e_in_basis);
    EXPECT_EQ(nb(), 4);
    for (int j = 1; j <= ns; ++j) EXPECT_NE(st(j), 4) << j;
}

TEST_F(VqInit, AbsentElementListsTheExcludedSpecies) {
    build({"absent N", {"H", "O", "N"}, {4.0, 2.0, 0.0}, kHON, 3000.0}, 2);
    init();
    ASSERT_EQ(kerr(), 0);
    std::string expected = "\n Eliminating species containing absent N                atoms:\n";
    for (const char* s : {"N2", "N", "NO", "NH3", "NO2", "N2O"})
        expected += "     " + fmt::padded(s, 16) + "\n";
    EXPECT_NE(log.find(expected), std::string::npos) << log;
    EXPECT_EQ(log.rfind("\n Initialization:\n", 0), 0u) << log;
    EXPECT_EQ(nb(), 2);
    EXPECT_EQ(element(3), 3);  // the absent element is the dependent one

    // The closing list names the basis species the estimate hands on.
    std::string tail = "\n Independent species used as basis set:\n";
    for (int m = 1; m <= nb(); ++m) tail += "     " + std::string(NameView(sn)(basis(m))) + "\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    EXPECT_NE(log.find("\n Estimated distribution:\n   Phase  1 mols ="), std::string::npos);
}

TEST_F(VqInit, ElementInNoSpeciesGivesStatus3) {
    build({"argon without species", {"H", "O", "AR"}, {4.0, 2.0, 0.1}, {"H2", "O2", "H2O", "OH"}, 2000.0});
    init();
    EXPECT_EQ(kerr(), 3);
}

TEST_F(VqInit, NoPopulationAtAllGivesStatus3) {
    // Every element absent: nothing is left to form a basis.
    build({"empty", {"H", "O"}, {0.0, 0.0}, {"H2", "O2", "H2O"}, 2000.0});
    init();
    EXPECT_EQ(kerr(), 3);
    for (int j = 1; j <= ns; ++j) EXPECT_EQ(st(j), 4);
}

// The simplex keeps the start basis of its last call for the next call with
// the same atoms, populations and set-aside species. A call whose key
// differs in one of them must get what it gets after an unrelated call.
TEST_F(VqInit, KeptStartBasisFollowsEveryChangeOfItsKey) {
    const Problem base = problem("stoichiometric 2000");
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"richer mixture", [this] { rw[static_cast<std::size_t>(EP[ep::populations])] *= 3.0; }},
        {"one atom more", [this] { atoms(1, 4) += 1; }},  // water with three H
        {"water set aside", [this] { iw[static_cast<std::size_t>(EP[ep::species_status] + 3)] = 4; }},
    };
    auto simplex = [&] { VQISMP(na, ns, niw, nrw, NameView(an), NameView(sn), IView(iw), RView(rw), 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        build(base);
        simplex();
        ASSERT_EQ(kerr(), 0);
        build(base);
        c.change();
        simplex();
        const std::vector<int> after_base_i = iw;
        const std::vector<double> after_base_r = rw;

        build(problem("neutral ions 3500"));
        simplex();
        build(base);
        c.change();
        simplex();
        EXPECT_EQ(iw, after_base_i);
        ASSERT_EQ(rw.size(), after_base_r.size());
        for (std::size_t n = 0; n < rw.size(); ++n)
            EXPECT_EQ(std::memcmp(&rw[n], &after_base_r[n], sizeof(double)), 0) << "real entry " << n + 1;
    }
}

// A hand-worked simplex: one species AB for elements A and B, one atom each.
// Phase 1 ties the two artificial columns; the later one leaves in
// preference, so B is the independent element and A the dependent one.
// A duplicate species with the same column and cost never enters.
TEST_F(VqInit, SimplexTieRulesAndPotentials) {
    allocate(2, 1, 2);
    IView I(iw);
    RView R(rw);
    I(EP[ep::phase_species] + 1) = 2;
    for (int j = 1; j <= 2; ++j) {
        atoms(1, j) = 1;
        atoms(2, j) = 1;
        R(EP[ep::g_rt] + j) = -7.25;
    }
    R(EP[ep::populations] + 1) = 1.0;
    R(EP[ep::populations] + 2) = 1.0;
    VQISMP(na, ns, niw, nrw, NameView(an), NameView(sn), I, R, 0);
    ASSERT_EQ(kerr(), 0);
    EXPECT_EQ(nb(), 1);
    EXPECT_EQ(element(1), 2);
    EXPECT_EQ(element(2), 1);
    EXPECT_EQ(basis(1), 1);
    EXPECT_EQ(st(1), 1);
    EXPECT_EQ(st(2), 0);
    EXPECT_EQ(mols(1), 1.0);
    EXPECT_EQ(mols(2), 0.0);
    EXPECT_EQ(lambda(1), -7.25);  // the multiplier of the one row is the cost of AB
}

TEST_F(VqInit, ConditioningKeepSkipsAnUnchangedBasis) {
    build(problem("stoichiometric 2000"));
    init();
    ASSERT_EQ(kerr(), 0);
    const double t11 = T(1, 1);
    T(1, 1) = 999.0;
    VQICPC(niw, nrw, IView(iw), RView(rw), 1);
    EXPECT_EQ(kerr(), 0);
    EXPECT_EQ(T(1, 1), 999.0);
    VQICPC(niw, nrw, IView(iw), RView(rw), 0);
    EXPECT_EQ(kerr(), 0);
    EXPECT_EQ(T(1, 1), t11);
}

// Recomputed after one of its inputs changed, the conditioning must hold for
// the new inputs (a kept result from the call before would not).
TEST_F(VqInit, ConditioningFollowsEveryChangeOfItsInputs) {
    build(problem("stoichiometric 2000"));
    init();
    ASSERT_EQ(kerr(), 0);
    ASSERT_GE(ns, nb() + 1);
    int outside = 1;  // a species outside the basis with atoms of the first basis element
    while (st(outside) == species_status::kBasis || atoms(element(1), outside) == 0) ++outside;
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"unchanged", [] {}},
        {"population of a basis element",
         [this] { rw[static_cast<std::size_t>(EP[ep::populations] + element(1) - 1)] *= 2.0; }},
        {"atoms of a basis species", [this] { atoms(element(1), basis(1)) += 1; }},
        {"another basis species", [this, outside] { iw[static_cast<std::size_t>(EP[ep::basis_species])] = outside; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        VQICPC(niw, nrw, IView(iw), RView(rw), 0);
        ASSERT_EQ(kerr(), 0);
        expect_conditioning_holds();
    }
}

TEST_F(VqInit, SingularBasisIsReportedAndNotKept) {
    build(problem("stoichiometric 2000"));
    init();
    ASSERT_EQ(kerr(), 0);
    ASSERT_GE(nb(), 2);
    // Make two basis positions hold the same species.
    const int first = basis(1);
    IView I(iw);
    I(EP[ep::basis_species] + 2) = first;
    VQICPC(niw, nrw, IView(iw), RView(rw), 0);
    EXPECT_EQ(kerr(), 1);
    // A keep call on the same list must not report the failed inverse as valid.
    VQICPC(niw, nrw, IView(iw), RView(rw), 1);
    EXPECT_EQ(kerr(), 1);
}

TEST_F(VqInit, DirectPotentialsFromMolFractions) {
    build(problem("stoichiometric 2000"));
    init();
    ASSERT_EQ(kerr(), 0);
    // Any positive mol fractions: each basis species' equation must hold.
    for (int j = 1; j <= ns; ++j) x(j) = 0.01 + 0.003 * j;
    double value = 0.0;
    int entering = 0;
    VQIESL(ns, niw, nrw, NameView(sn), IView(iw), RView(rw), 1, value, entering);
    ASSERT_EQ(kerr(), 0);
    expect_direct_potentials_hold();
}

// Asked again after one of its inputs changed, the direct estimate must
// hold for the new inputs (a kept result from the call before would not).
TEST_F(VqInit, DirectPotentialsFollowEveryChangeOfTheirInputs) {
    build(problem("stoichiometric 2000"));
    init();
    ASSERT_EQ(kerr(), 0);
    for (int j = 1; j <= ns; ++j) x(j) = 0.01 + 0.003 * j;
    struct Case {
        const char* what;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"unchanged", [] {}},
        {"mol fraction of a basis species", [this] { x(basis(1)) *= 0.5; }},
        {"g/RT of a basis species", [this] { rw[static_cast<std::size_t>(EP[ep::g_rt] + basis(nb()) - 1)] += 0.25; }},
        {"atoms of a basis species", [this] { atoms(element(1), basis(1)) += 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        double value = 0.0;
        int entering = 0;
        VQIESL(ns, niw, nrw, NameView(sn), IView(iw), RView(rw), 1, value, entering);
        ASSERT_EQ(kerr(), 0);
        expect_direct_potentials_hold();
    }
}

TEST_F(VqInit, ZeroConditionedPopulationWithoutPartnerIsAbsent) {
    // The electron element keeps its species although its population is
    // zero; the electron becomes the basis species of E-, with no species
    // that could pair with it, so the estimate reports it absent (status 4)
    // and the simplex runs again without it.
    build({"no partner", {"H", "O", "E-"}, {4.0, 2.0, 0.0}, {"H2", "O2", "H2O", "E"}, 2000.0}, 2);
    init();
    ASSERT_EQ(kerr(), 0) << log;
    EXPECT_EQ(st(4), 4);
    EXPECT_NE(log.find("\n  Absent species: E               \n"), std::string::npos) << log;
    EXPECT_EQ(nb(), 2);
}

// Two phases: gas and graphite. Removing the graphite phase keeps the
// basis size (carbon stays in the gas), so the re-selection succeeds and
// the graphite comes back as an ordinary species.
TEST_F(VqInit, BasisReselectionWithoutAPhase) {
    build(problem("methane-air with graphite 2000"));
    init();
    ASSERT_EQ(kerr(), 0);
    IView I(iw);
    I(EP[ep::stepped_present] + 1) = 1;
    I(EP[ep::stepped_present] + 2) = 0;
    pmols(1) = 3.0;
    pmols(2) = 0.0;
    const std::vector<double> pot(rw.begin() + EP[ep::potentials], rw.begin() + EP[ep::potentials] + nb());
    VQERB(na, ns, niw, nrw, NameView(an), NameView(sn), I, RView(rw));
    ASSERT_EQ(kerr(), 0);
    for (int m = 1; m <= nb(); ++m) {
        EXPECT_EQ(I(EP[ep::species_phase] + basis(m)), 1) << "basis species from the removed phase";
        EXPECT_EQ(lambda(m), pot[static_cast<std::size_t>(m - 1)]);
    }
    EXPECT_EQ(st(ns), 0);  // graphite
    for (int m = 1; m <= nb(); ++m)
        for (int r = 1; r <= nb(); ++r) {
            double s = 0.0;
            for (int k = 1; k <= nb(); ++k) s += T(m, k) * atoms(element(k), basis(r));
            EXPECT_NEAR(s, m == r ? 1.0 : 0.0, 1e-12);
        }
}

// When the removed phase holds the only carbon species the simplex cannot
// form the populations (status 3); when it holds the species that made H
// and O independent the basis shrinks (status 1). Either way everything
// the re-selection touched comes back.
TEST_F(VqInit, BasisReselectionRestoresOnFailure) {
    struct Case {
        Problem p;
        int status;
    };
    const std::vector<Case> cases = {
        {{"graphite only carbon", {"C", "H", "O"}, {1.0, 4.0, 2.0}, {"H2", "O2", "H2O", "OH", "C(gr)"}, 1500.0}, 3},
        {{"condensed H2 and O2", {"H", "O"}, {2.0, 1.0}, {"H2O", "H2(c)", "O2(c)"}, 1500.0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p.label);
        build(c.p);
        init();
        ASSERT_EQ(kerr(), 0);
        IView I(iw);
        const int nb0 = nb();
        std::vector<int> el0, b0, s0;
        for (int m = 1; m <= na; ++m) el0.push_back(element(m));
        for (int m = 1; m <= nb0; ++m) b0.push_back(basis(m));
        for (int j = 1; j <= ns; ++j) s0.push_back(st(j));
        I(EP[ep::stepped_present] + 1) = 1;
        I(EP[ep::stepped_present] + 2) = 0;
        VQERB(na, ns, niw, nrw, NameView(an), NameView(sn), I, RView(rw));
        EXPECT_EQ(kerr(), c.status);
        EXPECT_EQ(nb(), nb0);
        for (int m = 1; m <= na; ++m) EXPECT_EQ(element(m), el0[static_cast<std::size_t>(m - 1)]);
        for (int m = 1; m <= nb0; ++m) EXPECT_EQ(basis(m), b0[static_cast<std::size_t>(m - 1)]);
        for (int j = 1; j <= ns; ++j) EXPECT_EQ(st(j), s0[static_cast<std::size_t>(j - 1)]);
    }
}

// Four independent elements and one phase allow four redistributions; this
// mixture needs more, so the estimate stops with the message and hands on
// the last redistribution, with the conditioning of its basis.
TEST_F(VqInit, ExcessiveRedistributionsStillGiveAConsistentEstimate) {
    build(problem("rich neutral ions 3800"), 2);
    init();
    EXPECT_NE(log.find("\n\n Excessive iterations in initializer; attempting solution.\n"), std::string::npos) << log;
    check_estimate("excessive");
}

// Made-up g/RT values for which H becomes the partner of the O2 position
// and the potentials then predict x(H) = 1.23: the estimate stops before
// redistributing, clears the partner codes and still hands on a usable
// start.
TEST_F(VqInit, PartnerPredictedAboveOneEndsTheEstimate) {
    const Problem p{"x>1", {"H", "O"}, {2.0, 1.1752120626327927},
                    {"H2O", "H2", "O2", "OH", "H", "O", "HO2", "H2O2"}, 1000.0};
    const double gs[] = {-2.0814620754936106, 1.4182415771474761,  -2.475647015626655,  2.7479882373691602,
                         -0.37511060566242099, 0.019909583662747123, -2.5670907659790467, -0.91716719410741987};
    for (int monitor : {2, 0}) {
        build(p, monitor);
        RView R(rw);
        for (int j = 1; j <= ns; ++j) R(EP[ep::g_rt] + j) = gs[j - 1];
        log.clear();
        if (monitor == 2) {
            init();
            EXPECT_NE(log.find("\n\n Redistribution to x>1 for H                not allowed; attempting solution.\n"),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("Redistributing atoms"), std::string::npos);
            check_estimate("x>1");
        } else {
            VQEQLB(na, ns, niw, nrw, NameView(an), NameView(sn), IView(iw), RView(rw), 1);
            EXPECT_EQ(kerr(), 0);
        }
    }
}

// Made-up g/RT values for the ion set under which the redistribution
// towards two partners either drives a target's mols negative or leaves
// the paired basis species holding atoms that the other entries hold as
// well. The estimate falls back to the state before the redistribution.
TEST_F(VqInit, FailedRedistributionFallsBack) {
    struct Case {
        const char* label;
        std::vector<double> populations;
        std::vector<double> g;
    };
    const std::vector<Case> cases = {
        {"negative target",
         {2.4673037895158245, 1.2481197751575048, 1.904272647219142, 0.0},
         {0.24497463742002579, 0.9836983019134653, 3.7844894418628221, -1.8356987219632996, 1.4345586060184941,
          2.2301215648299331, 2.9450343673793675, 0.17243672793210674, 1.0581647482777947, 2.0331193188663605,
          -0.6090264651359093, 2.2198117466396377, -2.0714011048228413}},
        {"atoms counted twice",
         {1.1323206556091399, 0.56850813170509429, 1.3519503800205499, 0.0},
         {0.4813101118622109, -0.40152258040695915, -0.12909187041341508, 0.88122080146529491,
          -0.75460593353880234, 0.11791963204389364, 1.6502759467136148, 1.5604982174925632, 0.67198877925763867,
          0.76857308558222637, 0.74661979194962413, 0.26272777066284553, 1.2713770377257392}},
    };
    for (const Case& c : cases) {
        build({c.label, {"H", "O", "N", "E-"}, c.populations, kIons, 1000.0}, 2);
        RView R(rw);
        for (int j = 1; j <= ns; ++j) R(EP[ep::g_rt] + j) = c.g[static_cast<std::size_t>(j - 1)];
        log.clear();
        init();
        EXPECT_NE(log.find("\n\n Unable to redistribute; attempting solution.\n"), std::string::npos) << log;
        check_estimate(c.label);
    }
}

// Redistribution on a hand-made pairing: the first ordinary species that
// has a negative coefficient for some basis position becomes that
// position's partner. The atoms must stay balanced and the partner must
// end with the mol fraction it was given; with two partners whose
// fractions add up to 1 the coupling is singular.
TEST_F(VqInit, RedistributionReachesTheTargetFraction) {
    build(problem("stoichiometric 2000"));
    init();
    ASSERT_EQ(kerr(), 0);
    IView I(iw);
    int partner = 0;
    int paired = 0;
    for (int j = 1; j <= ns && partner == 0; ++j) {
        if (st(j) != 0) continue;
        for (int m = 1; m <= nb() && paired == 0; ++m) {
            double c = 0.0;
            for (int n = 1; n <= nb(); ++n) c += atoms(element(n), j) * T(m, n);
            if (c < -1e-12) {
                partner = j;
                paired = m;
            }
        }
    }
    ASSERT_NE(partner, 0);
    const int oh = partner;
    for (double target : {1.0e-2, 3.0e-5, 0.2}) {
        SCOPED_TRACE(target);
        build(problem("stoichiometric 2000"));
        init();
        I = IView(iw);
        I(EP[ep::species_status] + basis(paired)) = -1;
        I(EP[ep::species_status] + oh) = 2;
        x(oh) = target;
        VQISRD(na, niw, nrw, I, RView(rw));
        ASSERT_EQ(kerr(), 0);
        EXPECT_NEAR(mols(oh) / pmols(1), target, 1e-12 * target);
        double total = 0.0;
        for (int j = 1; j <= ns; ++j) {
            EXPECT_GE(mols(j), 0.0) << j;
            total += mols(j);
        }
        EXPECT_NEAR(pmols(1), total, 1e-12 * total);
        for (int i = 1; i <= na; ++i) {
            double sum = 0.0;
            for (int j = 1; j <= ns; ++j) sum += atoms(i, j) * mols(j);
            EXPECT_NEAR(sum, pop(i), 1e-12 * pop(i)) << "element " << i;
        }
        int ones = 0;
        for (int j = 1; j <= ns; ++j) {
            EXPECT_TRUE(st(j) == 0 || st(j) == 1 || st(j) == 4) << j;
            ones += st(j) == 1;
        }
        EXPECT_EQ(ones, nb());
    }

    build(problem("stoichiometric 2000"));
    init();
    I = IView(iw);
    ASSERT_EQ(mx::trimmed(NameView(sn)(5)), "OH");
    ASSERT_EQ(mx::trimmed(NameView(sn)(6)), "H");
    I(EP[ep::species_status] + 5) = 2;
    I(EP[ep::species_status] + 6) = 2;
    x(5) = 0.25;
    x(6) = 0.75;
    VQISRD(na, niw, nrw, I, RView(rw));
    EXPECT_EQ(kerr(), 1);
}

// The iteration converges from this estimate, and the solution satisfies
// the equilibrium conditions independently of how it was reached. The
// bounds are those of the iteration's early exit: a conditioned population
// error below 1e-8, a phase error below 1e-10 and a last potential change
// below 1e-8 (the mol fractions are those evaluated before that change).
TEST_F(VqInit, EquilibriumConvergesFromTheEstimate) {
    for (const Problem& p : problems()) {
        SCOPED_TRACE(p.label);
        log.clear();
        build(p);
        VQEQLB(na, ns, niw, nrw, NameView(an), NameView(sn), IView(iw), RView(rw), 1);
        ASSERT_EQ(kerr(), 0) << log;
        // Element balance with the species mols x_j·n_k of the present phases.
        for (int i = 1; i <= na; ++i) {
            double s = 0.0, scale = std::fabs(pop(i));
            for (int j = 1; j <= ns; ++j) {
                if (st(j) == 4) continue;
                const int k = IView(iw)(EP[ep::species_phase] + j);
                if (IView(iw)(EP[ep::phase_present] + k) != 1) continue;
                const double t = atoms(i, j) * x(j) * pmols(k);
                s += t;
                scale = std::max(scale, std::fabs(t));
            }
            EXPECT_NEAR(s, pop(i), 1e-8 * scale) << "element " << i;
        }
        for (int k = 1; k <= np; ++k) {
            if (IView(iw)(EP[ep::phase_present] + k) != 1) continue;
            double z = 0.0;
            for (int j = 1; j <= ns; ++j)
                if (IView(iw)(EP[ep::species_phase] + j) == k && st(j) != 4) z += x(j);
            EXPECT_NEAR(z, 1.0, 1e-10) << "phase " << k;
        }
        for (int j = 1; j <= ns; ++j) {
            if (st(j) == 4 || x(j) < 1e-300) continue;
            double s = 0.0, atoms_sum = 0.0;
            for (int m = 1; m <= nb(); ++m) {
                s += atoms(element(m), j) * lambda(m);
                atoms_sum += std::abs(atoms(element(m), j));
            }
            EXPECT_NEAR(g(j) + std::log(x(j)), s, 1e-8 * atoms_sum + 1e-12 * std::fabs(s)) << j;
        }
    }
}
