/*
 * Builds in memory a nine-species, eleven-reaction linking description and a matching
 * concentration vector, so that rates can be worked out by hand. The reaction list holds the base
 * data, and the side lists after it attach third-body, fall-off, reverse, Landau-Teller,
 * real-coefficient and order data by 1-based reaction number. Inserting or moving a reaction
 * therefore means renumbering those lists.
 */
#include "tests/support/rate_fixture.h"

#include <string>
#include <utility>

namespace mxtest::rate {

namespace {

mx::LinkReaction rxn(int rev, std::vector<double> rate, std::vector<int> coef, std::vector<int> sp) {
    mx::LinkReaction r;
    r.reversibility = rev;
    r.rate = std::move(rate);
    r.coef = std::move(coef);
    r.species = std::move(sp);
    return r;
}

mx::LinkThirdBody thirdbody(int i, std::vector<int> sp, std::vector<double> eff) {
    mx::LinkThirdBody t;
    t.reaction = i;
    // The count is taken before padding to ten slots; read afterwards it would be 10 even for
    // reaction 5, whose lists are empty.
    t.count = static_cast<int>(sp.size());
    sp.resize(10, 0);
    eff.resize(10, 0.0);
    t.species = std::move(sp);
    t.eff = std::move(eff);
    return t;
}

}  // namespace

mx::LinkingFile rate_fixture() {
    mx::LinkingFile f;
    const double aw[3] = {1.008, 15.999, 14.007};
    f.elements = {{"H", aw[0]}, {"O", aw[1]}, {"N", aw[2]}};
    const char* names[KK] = {"H2", "O2", "H", "O", "OH", "H2O", "HO2", "H2O2", "N2"};
    const int comp[KK][3] = {{2, 0, 0}, {0, 2, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                             {2, 1, 0}, {1, 2, 0}, {2, 2, 0}, {0, 0, 2}};
    for (int k = 1; k <= KK; ++k) {
        mx::LinkSpecies s;
        s.name = names[k - 1];
        s.composition = {comp[k - 1][0], comp[k - 1][1], comp[k - 1][2]};
        s.weight = comp[k - 1][0] * aw[0] + comp[k - 1][1] * aw[1] + comp[k - 1][2] * aw[2];
        s.ntemps = 3;
        s.temps = {300.0, 1000.0, 5000.0};
        // Both temperature ranges get this same set, so properties do not jump at 1000 K.
        std::vector<double> set = {0, 0, 0, 0, 0, kH[k], kS[k]};
        s.coeffs = set;
        s.coeffs.insert(s.coeffs.end(), set.begin(), set.end());
        f.species.push_back(s);
    }
    f.reactions = {
        rxn(1, {3.5e15, -0.4, 8000.0}, {-1, -1, 0, 1, 1, 0}, {H, O2, 0, O, OH, 0}),
        rxn(1, {4.6e19, -1.4, 52500.0}, {-1, 0, 0, 2, 0, 0}, {H2, 0, 0, H, 0, 0}),
        rxn(1, {1.0e13, 0.0, 0.0}, {-1, -1, 0, 1, 0, 0}, {H, O2, 0, HO2, 0, 0}),
        rxn(1, {1.0e13, 0.0, 0.0}, {-2, 0, 0, 1, 0, 0}, {OH, 0, 0, H2O2, 0, 0}),
        rxn(1, {1.0e13, 0.0, 0.0}, {-1, -1, 0, 1, 0, 0}, {H, OH, 0, H2O, 0, 0}),
        rxn(0, {1.7e13, 0.0, 24000.0}, {-1, -1, 0, 2, 0, 0}, {H2, O2, 0, OH, 0, 0}),
        rxn(0, {5.08e4, 2.67, 3165.0}, {-1, -1, 0, 1, 1, 0}, {O, H2, 0, H, OH, 0}),
        rxn(1, {1.0e10, 0.0, 10000.0}, {0, 0, 0, 0, 0, 0}, {H2, O2, 0, H2O, 0, 0}),
        rxn(1, {2.0e12, 0.5, 5000.0}, {-1, -1, 0, 2, 0, 0}, {O, H2O, 0, OH, 0, 0}),
        rxn(1, {1.0e12, 0.0, 0.0}, {0, -1, 0, 2, 0, 0}, {0, O2, 0, O, 0, 0}),
        rxn(1, {3.0e12, 0.0, 1000.0}, {-1, -1, 0, 1, 1, 0}, {N2, H2, 0, N2, H2, 0}),
    };
    // At the fixture concentrations reaction 2 sees M = 100e-6 + 11 * 6e-6 + 1.5 * 1e-6 =
    // 167.5e-6.
    f.thirdbody = {thirdbody(2, {H2O, H2}, {12.0, 2.5}), thirdbody(3, {H2, O2}, {1.0, 1.0}), thirdbody(5, {}, {})};
    // The first constants suit the fixture concentrations: reaction 3 gets 1e17 * 1e-4 = 1e13,
    // equal to its main rate constant, and reaction 4 gets 1.5625e18 * 64e-6 = 1e14, ten times its
    // own.
    f.falloff = {{3, 1, 0, {1.0e17, 0, 0, 0, 0, 0, 0, 0}},
                 {4, 4, N2, {1.5625e18, 0, 0, 0.5, 1000.0, 1000.0, 1000.0, 0}},
                 {5, 2, 0, {1.0e18, 0, 0, 1.0, 1000.0, 1000.0, 2.0, 0.5}}};
    f.reverse = {{7, {2.2e4, 2.8, 2000.0}}};
    f.landau = {{7, {-10.0, 5.0}}};
    f.rlandau = {{7, {-8.0, 3.0}}};
    // Reaction 8 has only zeros as integer coefficients; its stoichiometry is given here.
    f.realcoef = {{8, {-1.0, -0.5, 0.0, 1.0, 0.0, 0.0}}};
    mx::LinkOrder ord;
    ord.reaction = 9;
    ord.species = {-H2O, -O, OH, 0, 0, 0, 0, 0, 0, 0};
    ord.order = {1.5, 0.7, 1.2, 0, 0, 0, 0, 0, 0, 0};
    f.orders = {ord};
    return f;
}

std::vector<double> rate_fixture_conc() {
    std::vector<double> c(KK);
    for (int k = 1; k <= 8; ++k) c[k - 1] = k * 1.0e-6;
    // The first eight add up to 36e-6, so this brings the total to 1e-4.
    c[N2 - 1] = 64.0e-6;
    return c;
}

}  // namespace mxtest::rate
