// Composition conversions and mixture properties, on hand-filled work arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "hand_mech.h"
#include "mvlib/mvlib.h"

namespace {

using mx::RView;
using mxtest::HandMech;

// Gas constant in erg/(mol K), with the pressure below in dyn/cm2. Several expectations are held
// to a relative 1e-14, so this rounded value has to be the same one the library computes with; a
// more exact constant would fail them.
constexpr double kR = 8.314E7;
constexpr double kAtm = 1.01325E6;

// Four species with distinct weights and simple one-range fits.
HandMech make_mech() {
    HandMech m(4, 5, 3);
    const double w[] = {2.016, 31.998, 28.014, 18.015};
    for (int k = 1; k <= 4; ++k) {
        // Both temperature ranges get the same coefficients, so the fits have no jump at 1000 K
        // and a test may pick its temperature on either side. The terms with k keep the species
        // apart: species 1 starts with 2.8, species 4 with 3.7.
        const std::vector<double> a = {2.5 + 0.3 * k, 1.0e-4 * k, -2.0e-8, 0, 0, -900.0 * k, 1.0 + k};
        m.species(k, w[k - 1], {200.0, 1000.0, 6000.0}, {a, a});
    }
    return m;
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (double x : v) s += x;
    return s;
}

TEST(MixtureConversions, RoundTripsNormaliseAndSumToOne) {
    HandMech m = make_mech();
    // The inputs need not sum to one. Four times 0.5 sums to 2 and must come back as 0.25 each;
    // the last case puts a trace of 2.0e-12 beside an exact zero and large entries.
    const std::vector<std::vector<double>> xs = {
        {0.1, 0.2, 0.3, 0.4}, {1.0, 0.0, 0.0, 0.0}, {0.5, 0.5, 0.5, 0.5}, {2.0e-12, 0.0, 3.0, 1.0}};
    std::vector<double> y(4), x2(4), c(4), y2(4), x3(4);
    for (const auto& x0 : xs) {
        std::vector<double> x = x0;
        const double xsum = sum(x);
        mx::MVXTY(RView(x), m.I(), m.R(), RView(y));
        mx::MVYTX(RView(y), m.I(), m.R(), RView(x2));
        EXPECT_NEAR(sum(y), 1.0, 1e-15);
        EXPECT_NEAR(sum(x2), 1.0, 1e-15);
        // The way through mass fractions loses the original sum, so the result is compared with
        // the normalised input.
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(x2[k], x[k] / xsum, 1e-15);
        // Mass fraction by its definition.
        double mass = 0;
        for (int k = 0; k < 4; ++k) mass += x[k] * m.weight(k + 1);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(y[k], x[k] * m.weight(k + 1) / mass, 1e-15);
        // Concentrations at 1500 K, 2 atm, and back.
        mx::MVXTCP(2 * kAtm, 1500.0, RView(x), m.I(), m.R(), RView(c));
        // MVXTCP does not normalise: the total concentration scales with the sum of the input, so
        // four times 0.5 gives twice the ideal gas value P/(RT). The conversions back from
        // concentrations below do normalise.
        EXPECT_NEAR(sum(c), xsum * 2 * kAtm / (kR * 1500.0), 1e-14 * sum(c));
        mx::MVCTX(RView(c), m.I(), m.R(), RView(x3));
        mx::MVCTY(RView(c), m.I(), m.R(), RView(y2));
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(x3[k], x[k] / xsum, 1e-15);
            EXPECT_NEAR(y2[k], y[k], 1e-15);
        }
    }
}

TEST(MixtureConversions, ConcentrationsFromMassFractionsAgreeWithMoleFractions) {
    HandMech m = make_mech();
    std::vector<double> y = {0.05, 0.2, 0.7, 0.05}, x(4), cp_y(4), cp_x(4), cr_y(4), cr_x(4);
    const double P = 3.0e6, T = 850.0;
    mx::MVYTX(RView(y), m.I(), m.R(), RView(x));
    mx::MVYTCP(P, T, RView(y), m.I(), m.R(), RView(cp_y));
    mx::MVXTCP(P, T, RView(x), m.I(), m.R(), RView(cp_x));
    double rho = 0;
    // The density is taken at the same pressure and temperature, so the forms that start from
    // density must land on the same concentrations as those that start from pressure.
    mx::MVRHOY(P, T, RView(y), m.I(), m.R(), rho);
    // A temperature of -1 would spoil the result visibly if the routine ever read it.
    mx::MVYTCR(rho, -1.0, RView(y), m.I(), m.R(), RView(cr_y));  // T unused
    mx::MVXTCR(rho, -1.0, RView(x), m.I(), m.R(), RView(cr_x));
    for (int k = 0; k < 4; ++k) {
        EXPECT_NEAR(cp_y[k], cp_x[k], 1e-14 * cp_x[k]);
        EXPECT_NEAR(cr_y[k], cp_x[k], 1e-14 * cp_x[k]);
        EXPECT_NEAR(cr_x[k], cp_x[k], 1e-14 * cp_x[k]);
    }
    // Density is the mass of the concentrations.
    double mass = 0;
    for (int k = 0; k < 4; ++k) mass += cp_x[k] * m.weight(k + 1);
    EXPECT_NEAR(rho, mass, 1e-14 * rho);
}

TEST(MixtureConversions, MeanWeightDensityAndPressure) {
    HandMech m = make_mech();
    // Pure species: the mean weight is the species weight.
    for (int k = 1; k <= 4; ++k) {
        std::vector<double> f(4, 0.0);
        f[k - 1] = 1.0;
        double wy = 0, wx = 0, wc = 0;
        mx::MVMMWY(RView(f), m.I(), m.R(), wy);
        mx::MVMMWX(RView(f), m.I(), m.R(), wx);
        // Concentrations have no reason to sum to one, so the mean weight must come from a ratio
        // in which the amount 3.5e-5 cancels.
        f[k - 1] = 3.5e-5;  // a concentration
        mx::MVMMWC(RView(f), m.I(), m.R(), wc);
        EXPECT_DOUBLE_EQ(wy, m.weight(k));
        EXPECT_DOUBLE_EQ(wx, m.weight(k));
        EXPECT_DOUBLE_EQ(wc, m.weight(k));
    }

    // Molar mass 29 at 300 K and 1 atm.
    HandMech air(1, 5, 3);
    air.species(1, 29.0, {200.0, 1000.0, 6000.0}, {{3.5, 0, 0, 0, 0, 0, 0}, {3.5, 0, 0, 0, 0, 0, 0}});
    std::vector<double> one = {1.0};
    double rho = 0;
    mx::MVRHOY(kAtm, 300.0, RView(one), air.I(), air.R(), rho);
    // 1.01325e6 * 29 / (8.314e7 * 300) is about 1.1781e-3 g/cm3, the familiar density of air. The
    // loose check guards the units, the next one the arithmetic.
    EXPECT_NEAR(rho, 1.178e-3, 1e-6);
    EXPECT_NEAR(rho, kAtm * 29.0 / (kR * 300.0), 1e-18);

    HandMech m2 = make_mech();
    std::vector<double> y = {0.02, 0.22, 0.7, 0.06}, x(4), c(4);
    const double P = 2.5e6, T = 1777.0;
    mx::MVYTX(RView(y), m2.I(), m2.R(), RView(x));
    mx::MVXTCP(P, T, RView(x), m2.I(), m2.R(), RView(c));
    double ry = 0, rx = 0, rc = 0, py = 0, px = 0, pc = 0, wy = 0;
    mx::MVRHOY(P, T, RView(y), m2.I(), m2.R(), ry);
    mx::MVRHOX(P, T, RView(x), m2.I(), m2.R(), rx);
    mx::MVRHOC(P, T, RView(c), m2.I(), m2.R(), rc);
    mx::MVMMWY(RView(y), m2.I(), m2.R(), wy);
    // Ideal gas density P W / (R T), with W taken from the same mass fractions. The other two
    // forms are then compared with this one.
    EXPECT_NEAR(ry, P * wy / (kR * T), 1e-14 * ry);
    EXPECT_NEAR(rx, ry, 1e-14 * ry);
    EXPECT_NEAR(rc, ry, 1e-14 * ry);
    // The pressure routines invert the density: fed with the density just computed, each must give
    // back P from its own kind of composition.
    mx::MVPY(ry, T, RView(y), m2.I(), m2.R(), py);
    mx::MVPX(ry, T, RView(x), m2.I(), m2.R(), px);
    mx::MVPC(ry, T, RView(c), m2.I(), m2.R(), pc);
    EXPECT_NEAR(py, P, 1e-14 * P);
    EXPECT_NEAR(px, P, 1e-14 * P);
    EXPECT_NEAR(pc, P, 1e-14 * P);
}

// Mixture averages: pure species give the species value, and the mass and
// molar forms describe the same mixture (molar = mass * mean weight).
TEST(MixtureProperties, AveragesOfSpeciesValues) {
    HandMech m = make_mech();
    const double T = 1650.0;
    std::vector<double> hms(4), hml(4), cpms(4), ums(4), cvms(4);
    // The species tables come first and serve as the expected values for the pure mixtures below.
    mx::MVHMS(T, m.I(), m.R(), RView(hms));
    mx::MVCPMS(T, m.I(), m.R(), RView(cpms));
    mx::MVUMS(T, m.I(), m.R(), RView(ums));
    mx::MVCVMS(T, m.I(), m.R(), RView(cvms));
    for (int k = 1; k <= 4; ++k) {
        std::vector<double> y(4, 0.0);
        y[k - 1] = 1.0;
        double h = 0, cp = 0, u = 0, cv = 0;
        mx::MVHBMS(T, RView(y), m.I(), m.R(), h);
        // The scratch table is read right after the enthalpy average, before the next averages run
        // and could reuse it.
        EXPECT_EQ(m.scratch(mx::RPSPW1)(k), hms[k - 1]);  // species values went to the scratch table
        mx::MVCPBS(T, RView(y), m.I(), m.R(), cp);
        mx::MVUBMS(T, RView(y), m.I(), m.R(), u);
        mx::MVCVBS(T, RView(y), m.I(), m.R(), cv);
        // Exact equality holds here, since a sum of one value times 1 and three values times 0
        // involves no rounding.
        EXPECT_EQ(h, hms[k - 1]);
        EXPECT_EQ(cp, cpms[k - 1]);
        EXPECT_EQ(u, ums[k - 1]);
        EXPECT_EQ(cv, cvms[k - 1]);
    }

    std::vector<double> y = {0.03, 0.2, 0.72, 0.05}, x(4);
    mx::MVYTX(RView(y), m.I(), m.R(), RView(x));
    double w = 0;
    mx::MVMMWY(RView(y), m.I(), m.R(), w);
    // The mass and molar routines have the same signature, so one loop can run all four
    // properties; they differ in which fractions they must be given.
    struct Pair {
        void (*mass)(double, RView, mx::IView, RView, double&);
        void (*molar)(double, RView, mx::IView, RView, double&);
    };
    const Pair pairs[] = {{mx::MVHBMS, mx::MVHBML}, {mx::MVCPBS, mx::MVCPBL}, {mx::MVUBMS, mx::MVUBML},
                          {mx::MVCVBS, mx::MVCVBL}};
    for (const Pair& p : pairs) {
        double ms = 0, ml = 0;
        p.mass(T, RView(y), m.I(), m.R(), ms);
        p.molar(T, RView(x), m.I(), m.R(), ml);
        EXPECT_NEAR(ml, ms * w, 1e-13 * std::fabs(ml));
    }
    // u = h - RT / W for the mixture.
    double h = 0, u = 0, cp = 0, cv = 0;
    mx::MVHBMS(T, RView(y), m.I(), m.R(), h);
    mx::MVUBMS(T, RView(y), m.I(), m.R(), u);
    mx::MVCPBS(T, RView(y), m.I(), m.R(), cp);
    mx::MVCVBS(T, RView(y), m.I(), m.R(), cv);
    // The tolerance is scaled by h and not by u, because u is a difference and may be much smaller
    // than its terms.
    EXPECT_NEAR(u, h - kR * T / w, 1e-12 * std::fabs(h));
    EXPECT_NEAR(cv, cp - kR / w, 1e-13 * cp);
}

TEST(MixtureProperties, EntropyAndFreeEnergies) {
    HandMech m = make_mech();
    const double T = 1200.0;
    std::vector<double> sml(4), hml(4), uml(4);
    mx::MVSML(T, m.I(), m.R(), RView(sml));
    mx::MVHML(T, m.I(), m.R(), RView(hml));
    mx::MVUML(T, m.I(), m.R(), RView(uml));

    // One species at X = 1 and the reference pressure: its own entropy;
    // absent species contribute nothing.
    std::vector<double> pure = {0.0, 1.0, 0.0, 0.0};
    double s = 0;
    // At a fraction of 1 and the reference pressure both logarithms are zero, which leaves the
    // species' own entropy.
    mx::MVSBML(kAtm, T, RView(pure), m.I(), m.R(), s);
    EXPECT_DOUBLE_EQ(s, sml[1]);

    // Ideal mixing and the pressure term, checked against the textbook form.
    struct Case {
        std::vector<double> x;
        double P;
    };
    // The pressures lie at, above and below the reference, so the pressure term is zero, lowers
    // the entropy and raises it in turn. Two cases hold zero fractions.
    const Case cases[] = {{{0.5, 0.5, 0.0, 0.0}, kAtm}, {{0.1, 0.2, 0.3, 0.4}, 5.0 * kAtm}, {{0.0, 0.0, 0.25, 0.75}, 0.1 * kAtm}};
    for (const Case& c : cases) {
        double expect_s = 0, expect_g = 0, expect_a = 0;
        for (int k = 0; k < 4; ++k) {
            // A zero fraction must be skipped here: log(0) is minus infinity, and zero times
            // infinity would make the expected sum NaN.
            if (c.x[k] == 0.0) continue;
            // In the first case each present species has a fraction of 0.5, so its entropy rises
            // by R ln 2, about 5.76e7 erg/(mol K), and the pressure term vanishes.
            const double sk = sml[k] - kR * std::log(c.x[k]) - kR * std::log(c.P / kAtm);
            expect_s += c.x[k] * sk;
            expect_g += c.x[k] * (hml[k] - T * sk);
            expect_a += c.x[k] * (uml[k] - T * sk);
        }
        std::vector<double> x = c.x;
        double sb = 0, gb = 0, ab = 0;
        mx::MVSBML(c.P, T, RView(x), m.I(), m.R(), sb);
        mx::MVGBML(c.P, T, RView(x), m.I(), m.R(), gb);
        mx::MVABML(c.P, T, RView(x), m.I(), m.R(), ab);
        EXPECT_NEAR(sb, expect_s, 1e-12 * std::fabs(expect_s));
        EXPECT_NEAR(gb, expect_g, 1e-12 * std::fabs(expect_g));
        EXPECT_NEAR(ab, expect_a, 1e-12 * std::fabs(expect_a));
    }

    // A negative fraction takes the floor inside the logarithm but keeps its sign as weight.
    std::vector<double> neg = {-0.1, 1.1, 0.0, 0.0};
    double sn = 0;
    mx::MVSBML(kAtm, T, RView(neg), m.I(), m.R(), sn);
    // The floor of 1.0e-300 has a logarithm of about -690.8, so the first species counts with its
    // entropy plus 690.8 R, times the weight -0.1.
    const double expect_n = -0.1 * (sml[0] - kR * std::log(1.0e-300)) + 1.1 * (sml[1] - kR * std::log(1.1));
    EXPECT_NEAR(sn, expect_n, 1e-12 * std::fabs(expect_n));
}

TEST(MixtureProperties, MassFormsAndTheirScratchTables) {
    HandMech m = make_mech();
    const double T = 2100.0, P = 3.0 * kAtm;
    std::vector<double> y = {0.03, 0.2, 0.72, 0.05}, x(4);
    mx::MVYTX(RView(y), m.I(), m.R(), RView(x));
    double w = 0;
    mx::MVMMWY(RView(y), m.I(), m.R(), w);

    struct Case {
        void (*mass)(double, double, RView, mx::IView, RView, double&);
        void (*molar)(double, double, RView, mx::IView, RView, double&);
        int xslot;
    };
    // The mass forms first turn mass fractions into mole fractions in a scratch table. The entropy
    // form leaves them in a different slot from the two free energies, so each case names its own.
    const Case cases[] = {{mx::MVSBMS, mx::MVSBML, mx::RPSPW2}, {mx::MVGBMS, mx::MVGBML, mx::RPSPW3},
                          {mx::MVABMS, mx::MVABML, mx::RPSPW3}};
    for (const Case& c : cases) {
        double ml = 0, ms = 0;
        c.molar(P, T, RView(x), m.I(), m.R(), ml);
        // The mass form is called last, so the scratch table read below holds what this call left
        // there.
        c.mass(P, T, RView(y), m.I(), m.R(), ms);
        EXPECT_NEAR(ms, ml / w, 1e-13 * std::fabs(ms));
        RView xs = m.scratch(c.xslot);
        // Exact equality means that the conversion inside the mass form gives bit for bit the
        // result of MVYTX above.
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(xs(k), x[k - 1]);
    }
}

}  // namespace
