// Species thermodynamics from the polynomial fits, on hand-filled work arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hand_mech.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"

namespace {

using mx::RView;
using mxtest::HandMech;

// Gas constant in erg/(mol K). The tests compare the molar routines with kR times the
// dimensionless ones to about 1e-13 relative, so this must be the same value that m.R() carries,
// to every digit.
constexpr double kR = 8.314E7;

// Three species, NASA-like form (5 heat-capacity terms), up to 4 fit temperatures:
//  1: two ranges 300/1000/5000 with made-up but smooth coefficients;
//  2: three ranges 300/1000/3000/5000, a1 = range number so Cp/R tells the range;
//  3: one range (two fit temperatures).
HandMech make_mech() {
    HandMech m(3, 5, 4);
    // Each range lists seven numbers: five heat-capacity terms, then the enthalpy constant a6 and
    // the entropy constant a7. All seven differ between the two ranges, so picking the wrong set
    // shows in Cp, H and S alike.
    m.species(1, 2.016, {300.0, 1000.0, 5000.0},
              {{3.3, 8.0e-4, -1.5e-6, 1.2e-9, -3.0e-13, -1012.5, -3.1},
               {2.9, 7.0e-4, -1.4e-7, 1.1e-11, -3.5e-16, -850.0, -1.5}});
    // At 1000 K range 1 gives Cp/R = 1 + 1e-4 * 1000 = 1.1 and range 2 gives 2 + 2e-4 * 1000 =
    // 2.2, so a wrong choice at a boundary misses by far more than any tolerance here.
    m.species(2, 31.998, {300.0, 1000.0, 3000.0, 5000.0},
              {{1.0, 1.0e-4, 0, 0, 0, 10.0, 0.5}, {2.0, 2.0e-4, 0, 0, 0, 20.0, 1.5}, {3.0, 3.0e-4, 0, 0, 0, 30.0, 2.5}});
    // With two fit temperatures there is no interior boundary, so the single set must serve at
    // every T, even though the arrays have room for four temperatures.
    m.species(3, 28.0, {200.0, 6000.0}, {{3.5, -2.0e-4, 4.0e-7, -1.0e-10, 1.0e-14, -1040.0, 3.0}});
    return m;
}

// Independent evaluation of one coefficient set.
struct Poly {
    // Coefficient aj sits at a[j - 1]; the loops below count j from 1 to keep the formulas in
    // their usual form.
    std::vector<double> a;  // a1..a7
    double cp(double T) const {
        double s = 0;
        for (int j = 1; j <= 5; ++j) s += a[j - 1] * std::pow(T, j - 1);
        return s;
    }
    // H/RT is the integral of Cp/R divided by T: term j becomes aj T^(j-1) / j, and the
    // integration constant a6 becomes a6 / T.
    double hrt(double T) const {
        double s = a[5] / T;
        for (int j = 1; j <= 5; ++j) s += a[j - 1] * std::pow(T, j - 1) / j;
        return s;
    }
    // S/R integrates Cp/(R T). The first term turns into a1 ln T, which is why the loop starts at
    // 2: j = 1 would divide by zero. a7 is the integration constant.
    double sr(double T) const {
        double s = a[0] * std::log(T) + a[6];
        for (int j = 2; j <= 5; ++j) s += a[j - 1] * std::pow(T, j - 1) / (j - 1);
        return s;
    }
};

// Reads the set back out of the work arrays, so the expected values rest on what the kernel sees.
// The count of 7 holds only for five-term fits such as those of make_mech().
Poly set_of(HandMech& m, int k, int range) {
    Poly p;
    for (int j = 1; j <= 7; ++j) p.a.push_back(m.coef(k, range, j));
    return p;
}

TEST(SpeciesThermo, RangeChoiceAtAndAroundInteriorTemperatures) {
    HandMech m = make_mech();
    struct Case {
        double T;
        int k;
        int range;
    };
    // An interior temperature belongs to the range below it: 1000.0 expects range 1 and
    // 1000.0000001 range 2. Outside the fit the nearest range is extrapolated, as with 250 K in
    // range 1 and 9000 K in range 3 of species 2.
    const Case cases[] = {
        {1000.0, 1, 1},      {1000.0000001, 1, 2}, {250.0, 1, 1},  {6000.0, 1, 2}, {999.9, 1, 1},
        {1000.0, 2, 1},      {1000.0000001, 2, 2}, {3000.0, 2, 2}, {3000.001, 2, 3}, {100.0, 2, 1},
        {9000.0, 2, 3},      {150.0, 3, 1},        {7000.0, 3, 1}, {300.0, 2, 1},  {5000.0, 2, 3},
    };
    std::vector<double> cpor(3), hort(3), sor(3);
    for (const Case& c : cases) {
        mx::MVCPOR(c.T, m.I(), m.R(), RView(cpor));
        mx::MVHORT(c.T, m.I(), m.R(), RView(hort));
        mx::MVSOR(c.T, m.I(), m.R(), RView(sor));
        Poly p = set_of(m, c.k, c.range);
        SCOPED_TRACE(testing::Message() << "T=" << c.T << " k=" << c.k);
        // Each call fills all three species, but a case checks only its own, because the same T
        // can fall in different range numbers for the others.
        EXPECT_NEAR(cpor[c.k - 1], p.cp(c.T), 1e-12 * std::fabs(p.cp(c.T)));
        EXPECT_NEAR(hort[c.k - 1], p.hrt(c.T), 1e-12 * std::fabs(p.hrt(c.T)));
        EXPECT_NEAR(sor[c.k - 1], p.sr(c.T), 1e-12 * std::fabs(p.sr(c.T)));
    }
}

// Calculus ties the three forms together: dH/dT = Cp and dS/dT = Cp/T,
// inside each range (away from the range boundaries).
TEST(SpeciesThermo, EnthalpyAndEntropyAreIntegralsOfHeatCapacity) {
    HandMech m = make_mech();
    std::vector<double> cp(3), hp(3), hm(3), sp(3), sm(3);
    // Both T + d and T - d must lie in one range for every species. At 1000 K the difference would
    // straddle two sets, and the jump between them divided by 2d would swamp the slope.
    for (double T : {500.0, 2000.0, 4000.0}) {
        // The central difference has an error of order d squared, but it divides the rounding
        // error of two nearly equal values by 2d, so a much smaller step would make the check
        // worse.
        const double d = 1e-3;
        mx::MVCPML(T, m.I(), m.R(), RView(cp));
        mx::MVHML(T + d, m.I(), m.R(), RView(hp));
        mx::MVHML(T - d, m.I(), m.R(), RView(hm));
        mx::MVSML(T + d, m.I(), m.R(), RView(sp));
        mx::MVSML(T - d, m.I(), m.R(), RView(sm));
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(testing::Message() << "T=" << T << " k=" << k + 1);
            EXPECT_NEAR((hp[k] - hm[k]) / (2 * d), cp[k], 1e-6 * std::fabs(cp[k]));
            EXPECT_NEAR((sp[k] - sm[k]) / (2 * d), cp[k] / T, 1e-6 * std::fabs(cp[k] / T));
        }
    }
}

TEST(SpeciesThermo, MolarMassAndDimensionlessFormsAgree) {
    HandMech m = make_mech();
    std::vector<double> cpml(3), cpms(3), cpor(3), hml(3), hms(3), hort(3), sml(3), sms(3), sor(3), smh(3);
    // 280 K lies below the first fit temperature of species 1 and 2, and 1000 K on an interior
    // boundary, so the forms must also agree on extrapolation and on the range they choose.
    for (double T : {280.0, 1000.0, 2500.0, 4999.0}) {
        mx::MVCPML(T, m.I(), m.R(), RView(cpml));
        mx::MVCPMS(T, m.I(), m.R(), RView(cpms));
        mx::MVCPOR(T, m.I(), m.R(), RView(cpor));
        mx::MVHML(T, m.I(), m.R(), RView(hml));
        mx::MVHMS(T, m.I(), m.R(), RView(hms));
        mx::MVHORT(T, m.I(), m.R(), RView(hort));
        mx::MVSML(T, m.I(), m.R(), RView(sml));
        mx::MVSMS(T, m.I(), m.R(), RView(sms));
        mx::MVSOR(T, m.I(), m.R(), RView(sor));
        mx::MVSMH(T, m.I(), m.R(), RView(smh));
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(testing::Message() << "T=" << T << " k=" << k);
            const double w = m.weight(k);
            // The mechanism numbers species from 1, the result vectors from 0.
            const auto i = static_cast<std::size_t>(k - 1);
            EXPECT_NEAR(cpml[i], kR * cpor[i], 1e-13 * std::fabs(cpml[i]));
            EXPECT_NEAR(cpms[i], cpml[i] / w, 1e-13 * std::fabs(cpms[i]));
            EXPECT_NEAR(hml[i], kR * T * hort[i], 1e-12 * std::fabs(hml[i]));
            EXPECT_NEAR(hms[i], hml[i] / w, 1e-13 * std::fabs(hms[i]));
            EXPECT_NEAR(sml[i], kR * sor[i], 1e-13 * std::fabs(sml[i]));
            EXPECT_NEAR(sms[i], sml[i] / w, 1e-13 * std::fabs(sms[i]));
            // S/R and H/RT can nearly cancel, so the tolerance scales with their magnitudes and
            // not with the small difference.
            EXPECT_NEAR(smh[i], sor[i] - hort[i], 1e-12 * (std::fabs(sor[i]) + std::fabs(hort[i])));
        }
    }
}

TEST(SpeciesThermo, DerivedRoutinesCorrectTheirBase) {
    HandMech m = make_mech();
    std::vector<double> base(3), der(3), hml(3), sml(3), hms(3), sms(3);
    // Above 1000 K, so species 1 and 2 use their second range while species 3 has only its first.
    const double T = 1234.5;
    const double RT = kR * T;
    mx::MVHML(T, m.I(), m.R(), RView(hml));
    mx::MVSML(T, m.I(), m.R(), RView(sml));
    mx::MVHMS(T, m.I(), m.R(), RView(hms));
    mx::MVSMS(T, m.I(), m.R(), RView(sms));

    mx::MVUML(T, m.I(), m.R(), RView(der));
    // U = H - RT per mole. EXPECT_DOUBLE_EQ allows only 4 units in the last place, so the derived
    // routine has to start from the same H as MVHML; a separately summed polynomial could round
    // differently.
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(der[k], hml[k] - RT);
    mx::MVUMS(T, m.I(), m.R(), RView(der));
    // Per gram the correction is RT / W. weight() takes the species number, hence k + 1.
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(der[k], hms[k] - RT / m.weight(k + 1));
    mx::MVCPML(T, m.I(), m.R(), RView(base));
    mx::MVCVML(T, m.I(), m.R(), RView(der));
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(der[k], base[k] - kR);
    mx::MVCPMS(T, m.I(), m.R(), RView(base));
    mx::MVCVMS(T, m.I(), m.R(), RView(der));
    for (int k = 0; k < 3; ++k) EXPECT_DOUBLE_EQ(der[k], base[k] - kR / m.weight(k + 1));
}

// G and A leave their intermediate H and S in the scratch tables, in
// opposite slots: G puts H first, A puts S first.
TEST(SpeciesThermo, FreeEnergiesAndTheirScratchTables) {
    HandMech m = make_mech();
    std::vector<double> g(3), hml(3), sml(3), hms(3), sms(3);
    const double T = 2222.0;
    mx::MVHML(T, m.I(), m.R(), RView(hml));
    mx::MVSML(T, m.I(), m.R(), RView(sml));
    mx::MVHMS(T, m.I(), m.R(), RView(hms));
    mx::MVSMS(T, m.I(), m.R(), RView(sms));
    // Views into the work arrays themselves, so they show what the latest call left there.
    RView w1 = m.scratch(mx::RPSPW1), w2 = m.scratch(mx::RPSPW2);

    // The four routines share one signature. molar selects the reference values per mole or per
    // gram, helmholtz selects A or G and with it the slot order.
    struct Case {
        void (*fn)(double, mx::IView, RView, RView);
        bool molar;
        bool helmholtz;
    };
    const Case cases[] = {{mx::MVGML, true, false}, {mx::MVGMS, false, false}, {mx::MVAML, true, true},
                          {mx::MVAMS, false, true}};
    for (const Case& c : cases) {
        // Clears what the previous case left, so that the values read below can only come from the
        // call under test.
        for (int k = 1; k <= 3; ++k) w1(k) = w2(k) = -1.0;
        c.fn(T, m.I(), m.R(), RView(g));
        for (int k = 1; k <= 3; ++k) {
            SCOPED_TRACE(testing::Message() << "molar=" << c.molar << " A=" << c.helmholtz << " k=" << k);
            const auto i = static_cast<std::size_t>(k - 1);
            const double h = c.molar ? hml[i] : hms[i];
            const double s = c.molar ? sml[i] : sms[i];
            const double rt = c.molar ? kR * T : kR * T / m.weight(k);
            // Exact equality: the tables hold the very numbers that the H and S routines return.
            // For A the slot holds H itself, before RT is taken off.
            EXPECT_EQ(c.helmholtz ? w2(k) : w1(k), h);
            EXPECT_EQ(c.helmholtz ? w1(k) : w2(k), s);
            // G = H - TS and A = (H - RT) - TS, with rt already per mole or per gram to match h
            // and s.
            const double expect = c.helmholtz ? (h - rt) - T * s : h - T * s;
            EXPECT_NEAR(g[i], expect, 1e-12 * (std::fabs(h) + std::fabs(T * s)));
        }
    }
}

TEST(SpeciesThermo, EnthalpyConstantAloneGivesR) {
    HandMech m(2, 5, 3);
    // With a6 = 1 and all else zero, H/RT = 1/T and H = R at any temperature; at 50 K that is 0.02
    // * R * 50. Both ranges are equal, so range choice plays no part, and the differing weights
    // must not enter a molar value.
    m.species(1, 10.0, {300.0, 1000.0, 5000.0}, {{0, 0, 0, 0, 0, 1.0, 0}, {0, 0, 0, 0, 0, 1.0, 0}});
    m.species(2, 20.0, {300.0, 1000.0, 5000.0}, {{0, 0, 0, 0, 0, 1.0, 0}, {0, 0, 0, 0, 0, 1.0, 0}});
    std::vector<double> h(2);
    for (double T : {50.0, 999.0, 3000.0, 8000.0}) {
        mx::MVHML(T, m.I(), m.R(), RView(h));
        // The bound is about 8e-8, only a few spacings of doubles near 8.314e7.
        EXPECT_NEAR(h[0], kR, 1e-15 * kR);
        EXPECT_NEAR(h[1], kR, 1e-15 * kR);
    }
}

// The kernel takes the number of coefficients from the size block: a
// three-term fit with two ranges works the same way.
TEST(SpeciesThermo, OtherPolynomialLengths) {
    HandMech m(1, 3, 3);
    // With three terms each set has five numbers: a4 is now the enthalpy constant and a5 the
    // entropy constant. A kernel that assumed positions 6 and 7 would read the wrong slots.
    m.species(1, 4.0, {300.0, 1000.0, 5000.0}, {{2.5, 1.0e-3, 2.0e-7, 100.0, 4.0}, {3.0, 5.0e-4, 1.0e-8, 50.0, 2.0}});
    std::vector<double> cp(1), h(1), s(1), smh(1);
    for (double T : {600.0, 1500.0}) {
        const int r = T > 1000.0 ? 2 : 1;
        const double a1 = m.coef(1, r, 1), a2 = m.coef(1, r, 2), a3 = m.coef(1, r, 3), a4 = m.coef(1, r, 4),
                     a5 = m.coef(1, r, 5);
        mx::MVCPOR(T, m.I(), m.R(), RView(cp));
        mx::MVHORT(T, m.I(), m.R(), RView(h));
        mx::MVSOR(T, m.I(), m.R(), RView(s));
        mx::MVSMH(T, m.I(), m.R(), RView(smh));
        // At 600 K this is 2.5 + 0.6 + 0.072 = 3.172.
        EXPECT_NEAR(cp[0], a1 + a2 * T + a3 * T * T, 1e-13);
        EXPECT_NEAR(h[0], a1 + a2 * T / 2 + a3 * T * T / 3 + a4 / T, 1e-13);
        EXPECT_NEAR(s[0], a1 * std::log(T) + a2 * T + a3 * T * T / 2 + a5, 1e-12);
        // S/R - H/RT with like terms merged: a2 T (1 - 1/2) = a2 T / 2 and a3 T^2 (1/2 - 1/3) = a3
        // T^2 / 6.
        EXPECT_NEAR(smh[0], a1 * (std::log(T) - 1) + a2 * T / 2 + a3 * T * T / 6 + a5 - a4 / T, 1e-12);
    }
}

// Fits longer than usual, up to and past the length the kernel keeps its
// power terms on the stack for (16): every term counts.
TEST(SpeciesThermo, LongPolynomials) {
    for (int n : {16, 17, 24}) {
        HandMech m(1, n, 2);
        std::vector<double> set(static_cast<std::size_t>(n) + 2);
        // No coefficient is zero, and with T above 1 the powers grow, so a dropped last term is
        // plain to see: for n = 24 it is 1.25^23 / 25, about 6.8.
        for (int j = 1; j <= n + 2; ++j) set[static_cast<std::size_t>(j - 1)] = 1.0 / (j + 1);
        m.species(1, 4.0, {0.5, 5.0}, {set});
        const double T = 1.25;
        // set[n] is coefficient n + 1, the enthalpy constant, which follows the n heat-capacity
        // terms.
        double cp = 0.0, h = set[static_cast<std::size_t>(n)] / T;
        for (int j = 1; j <= n; ++j) {
            cp += set[static_cast<std::size_t>(j - 1)] * std::pow(T, j - 1);
            h += set[static_cast<std::size_t>(j - 1)] * std::pow(T, j - 1) / j;
        }
        std::vector<double> got_cp(1), got_h(1);
        mx::MVCPOR(T, m.I(), m.R(), RView(got_cp));
        mx::MVHORT(T, m.I(), m.R(), RView(got_h));
        EXPECT_NEAR(got_cp[0], cp, 1e-12 * cp) << n;
        EXPECT_NEAR(got_h[0], h, 1e-12 * h) << n;
    }
}

// A mechanism loaded from a linking file: every species' values agree with
// its own coefficient sets, evaluated independently.
TEST(SpeciesThermo, LoadedMechanismMatchesItsFits) {
    const mx::LinkingFile f = mxtest::h2_air_fixture();
    mxtest::LoadedMechanism m = mxtest::load_mechanism(f);
    const std::size_t kk = f.species.size();
    std::vector<double> cp(kk), h(kk), s(kk), hms(kk);
    for (double T : {300.0, 999.0, 1000.0, 1000.001, 2500.0, 5000.0}) {
        mx::MVCPOR(T, m.i(), m.r(), RView(cp));
        mx::MVHORT(T, m.i(), m.r(), RView(h));
        mx::MVSOR(T, m.i(), m.r(), RView(s));
        mx::MVHMS(T, m.i(), m.r(), RView(hms));
        for (std::size_t k = 0; k < kk; ++k) {
            SCOPED_TRACE(testing::Message() << f.species[k].name << " T=" << T);
            // The lower range's seven coefficients come first, the upper range's follow. The test
            // is strict, so 1000.0 still reads the lower set and 1000.001 the upper.
            const double* a = f.species[k].coeffs.data() + (T > 1000.0 ? 7 : 0);
            EXPECT_NEAR(cp[k], mxtest::nasa_cp_r(a, T), 1e-12 * std::fabs(cp[k]));
            // The added 1 keeps the tolerance from vanishing where H/RT passes near zero; the 1e9
            // in the mass enthalpy check below does the same, giving a floor of 0.01 erg/g.
            EXPECT_NEAR(h[k], mxtest::nasa_h_rt(a, T), 1e-11 * (1 + std::fabs(h[k])));
            EXPECT_NEAR(s[k], mxtest::nasa_s_r(a, T), 1e-11 * std::fabs(s[k]));
            EXPECT_NEAR(hms[k], kR * T * mxtest::nasa_h_rt(a, T) / f.species[k].weight, 1e-11 * (1e9 + std::fabs(hms[k])));
        }
    }
}

}  // namespace
