// The solver's evaluation, basis choice and pricing are compiled apart for
// the usual basis sizes and once for any size. Inert monatomic gases, each
// its own element, enlarge the basis without touching the chemistry: at the
// same T and P the reactive species must come out as the reactive system
// alone gives them at its partial pressure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io/units.h"
#include "mvlib/linkfile.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/solver_fill.h"
#include "vqlib/vqlib.h"

using namespace mx;
using mxtest::LoadedMechanism;
using mxtest::SolverArrays;

namespace {

const char* const kInert[] = {"AR", "HE", "NE", "KR"};
const double kInertWeight[] = {39.948, 4.0026, 20.18, 83.8};

// The hydrogen-air fixture with `n` inert gases added, species and element
// alike named after the gas (constant cp = 5R/2).
LinkingFile with_inert_gases(int n) {
    LinkingFile f = mxtest::h2_air_fixture();
    for (int g = 0; g < n; ++g) {
        f.elements.push_back({kInert[g], kInertWeight[g]});
        for (LinkSpecies& s : f.species) s.composition.push_back(0);
        LinkSpecies s;
        s.name = kInert[g];
        s.composition.assign(f.elements.size(), 0);
        s.composition.back() = 1;
        s.weight = kInertWeight[g];
        s.ntemps = 3;
        s.temps = {300.0, 1000.0, 5000.0};
        const std::vector<double> range = {2.5, 0.0, 0.0, 0.0, 0.0, -745.375, 4.38};
        s.coeffs = range;
        s.coeffs.insert(s.coeffs.end(), range.begin(), range.end());
        f.species.push_back(s);
    }
    return f;
}

const std::vector<std::pair<std::string, double>> kReactive = {{"H2", 2.0}, {"O2", 1.0}, {"N2", 3.76}};

struct Solved {
    std::vector<double> x;  // mole fractions, mechanism order
    int kerr = -1;
};

Solved solve_tp(const LinkingFile& f, const std::vector<std::pair<std::string, double>>& parts, double T,
                double Patm) {
    units::reset();
    reset_solver_state();
    LoadedMechanism m = mxtest::load_mechanism(f);
    SolverArrays a = mxtest::fill_solver(m, mxtest::mixture(m, parts), T, Patm);
    a.T() = T;
    a.tp(1);
    Solved out;
    out.kerr = a.kerr();
    for (int k = 1; k <= a.NSPEC; ++k) out.x.push_back(a.R(TP[tp::mole_fractions] + k));
    return out;
}

}  // namespace

TEST(VqBasisSizes, InertGasesOnlyDiluteTheReactiveEquilibrium) {
    const double T = 3000.0, P = 1.0;
    // 1 to 4 inert gases: bases of four to seven elements (five is the
    // largest fixed size, six and seven take the general path).
    for (int n = 1; n <= 4; ++n) {
        auto parts = kReactive;
        for (int g = 0; g < n; ++g) parts.emplace_back(kInert[g], 0.3 + 0.1 * g);
        const Solved diluted = solve_tp(with_inert_gases(n), parts, T, P);
        ASSERT_EQ(diluted.kerr, 0) << n << " inert gases";
        const std::size_t nreact = mxtest::h2_air_species().size();
        double inert = 0.0;
        for (std::size_t k = nreact; k < diluted.x.size(); ++k) inert += diluted.x[k];
        const Solved alone = solve_tp(mxtest::h2_air_fixture(), kReactive, T, P * (1.0 - inert));
        ASSERT_EQ(alone.kerr, 0);
        for (std::size_t k = 0; k < nreact; ++k) {
            const double want = alone.x[k] * (1.0 - inert);
            EXPECT_NEAR(diluted.x[k], want, 1e-7 * want + 1e-14)
                << mxtest::h2_air_species()[k] << " with " << n << " inert gases";
        }
        // each inert gas keeps its own amount, 0.3 + 0.1 g mol per mol of gas formed
        const double total_in = 6.76 + n * 0.3 + 0.1 * n * (n - 1) / 2;
        EXPECT_GT(inert, n * 0.3 / total_in) << "dissociation adds moles";
        for (int g = 1; g < n; ++g)
            EXPECT_NEAR(diluted.x[nreact + g] / diluted.x[nreact], (0.3 + 0.1 * g) / 0.3, 1e-12);
    }
}
