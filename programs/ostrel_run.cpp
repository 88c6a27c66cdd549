// ostrel: methane-air tables against the mixture fraction. For each of 101
// mixtures of methane and air it writes the state after complete combustion
// ("ostcom.out") and the adiabatic equilibrium state ("ostrel.out").
#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "io/view.h"
#include "mixture/combustion.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"
#include "programs/air.h"
#include "programs/ostrel.h"

namespace ostrel {

namespace {

using mx::RView;

constexpr int kLenWork = 10000;  // all three mechanism work arrays
constexpr int kMaxSpec = 100;    // the program's per-species arrays
constexpr int kMaxElem = 100;    // the equilibrium wrapper's element arrays
constexpr int kPoints = 101;
constexpr int kPerLine = 100;

// Single-precision constants, widened: point 51 of the grid lands on
// Z = 0.053, near stoichiometric, and the grid exponent divides by -ln 2.
constexpr double kZAnchor = 0.05299999937415123;
constexpr double kLn2 = 0.6931471824645996;

constexpr int kChem = 10, kLog = 6, kErr = 0, kCom = 12, kEq = 13, kEqLog = 14;

void say(const mx::fmt::FreeLine& line) { mx::units::write_line(kErr, line.str()); }

[[noreturn]] void fail(const char* text) {
    say(mx::fmt::FreeLine().text(text));
    mx::stop_run(1);
}

// Opened for reading only: a missing file is reported, never created.
int open_mechanism() { return mx::units::open_record_input(kChem, "chem.bin"); }

void write_record(int unit, const std::vector<double>& values) {
    for (const std::string& line : mx::fmt::sci_lines(values, kPerLine)) mx::units::write_line(unit, line);
}

// Indices of the species the tables name, in the order of kTableSpecies,
// shown on standard error; stops when one is missing.
constexpr const char* kTableSpecies[7] = {"H2", "O2", "N2", "H2O", "CH4", "CO", "CO2"};
std::array<int, 7> table_species(mx::NameView ksym, int kk) {
    std::array<int, 7> idx{};
    for (std::size_t n = 0; n < idx.size(); ++n) mx::MVCOMP(kTableSpecies[n], ksym, kk, idx[n]);
    if (*std::min_element(idx.begin(), idx.end()) < 1) {
        say(mx::fmt::FreeLine().text("ostrel: error obtaining indexes"));
        mx::fmt::FreeLine l;
        l.text("ostrel: kh2, ko2, kn2, kh2o, kch4, kco, kco2 = ");
        for (int v : idx) l.num(v);
        say(l);
        mx::stop_run(1);
    }
    mx::fmt::FreeLine l;
    for (int v : idx) l.num(v);
    say(l);
    return idx;
}

}  // namespace

void ostrel_run() {
    // ---- start-up ----
    // A file that is there but unusable says why.
    if (const int e = open_mechanism(); e > 0) {
        if (e == ENOENT) fail("ostrel: error opening chem.bin");
        say(mx::fmt::FreeLine().text("ostrel: error opening chem.bin"));
        fail(("ostrel: chem.bin: " + mx::units::open_error(e)).c_str());
    }
    mx::units::rewind(kChem);

    std::vector<int> imvwrk(kLenWork);
    std::vector<double> rmvwrk(kLenWork);
    mx::NameArray cmvwrk(kLenWork, 16);
    mx::IView I(imvwrk);
    RView R(rmvwrk);
    mx::MVINIT(kLenWork, kLenWork, kLenWork, kChem, kLog, I, R, mx::NameView(cmvwrk));

    double ru = 0, ruc = 0, patm = 0;
    mx::MVRP(I, R, ru, ruc, patm);
    const double P = 1.0 * patm;
    int nelem = 0, kk = 0, nreac = 0, nfit = 0;
    mx::MVINDX(I, R, nelem, kk, nreac, nfit);

    // The per-species arrays hold 100 entries; a larger mechanism is refused
    // before any of them is filled.
    if (kk > kMaxSpec || nelem > kMaxElem) {
        say(mx::fmt::FreeLine().text("ostrel: mechanism too large for arrays of").num(kMaxSpec));
        say(mx::fmt::FreeLine().text("ostrel: nelem, nspec =").num(nelem).num(kk));
        mx::stop_run(1);
    }

    mx::NameArray ksym(kMaxSpec, 16);
    bool kerr = false;
    mx::MVSYMS(mx::NameView(cmvwrk), kLog, mx::NameView(ksym), kerr);
    if (kerr) fail("ostrel: error in call to mvsyms");

    const auto [kh2, ko2, kn2, kh2o, kch4, kco, kco2] = table_species(mx::NameView(ksym), kk);

    // ---- sweep set-up ----
    std::vector<double> xair(kMaxSpec), xfuel(kMaxSpec), yair(kMaxSpec), yfuel(kMaxSpec), ymix(kMaxSpec),
        xwork(kMaxSpec), ycom(kMaxSpec), yeq(kMaxSpec);
    RView XA(xair), XF(xfuel), YA(yair), YF(yfuel), YM(ymix), XW(xwork), YC(ycom), YE(yeq);
    for (int k = 1; k <= kk; ++k) XA(k) = XF(k) = 0.0;
    XA(ko2) = programs::kAirO2;
    XA(kn2) = programs::kAirN2;
    XF(kch4) = 1.0;
    mx::MVXTY(XA, I, R, YA);
    mx::MVXTY(XF, I, R, YF);
    const double tair = 300.0, tfuel = 300.0;
    double hair = 0, hfuel = 0;
    mx::MVHBMS(tair, YA, I, R, hair);
    mx::MVHBMS(tfuel, YF, I, R, hfuel);

    for (auto [unit, name] : {std::pair{kCom, "ostcom.out"}, std::pair{kEq, "ostrel.out"}}) {
        if (const int e = mx::units::open_text_output(unit, name); e != 0) {
            say(mx::fmt::FreeLine().text("ostrel: error opening ").text(name));
            fail(("ostrel: " + std::string(name) + ": " + mx::units::open_error(e)).c_str());
        }
    }

    const std::vector<double> grid = mx::power_grid(kPoints, kZAnchor, kLn2);

    // Each stage ends the chain when O2 runs short.
    const std::vector<mx::OxidisedSpecies> stages[3] = {
        {{kch4, 0.5, {{kco, 1.0}, {kh2, 2.0}}}},  // CH4 + 1/2 O2 -> CO + 2 H2
        {{kh2, 0.5, {{kh2o, 1.0}}}},              // H2 + 1/2 O2 -> H2O
        {{kco, 0.5, {{kco2, 1.0}}}},              // CO + 1/2 O2 -> CO2
    };

    std::vector<double> com(10), eq(static_cast<std::size_t>(kk) + 3);
    RView EQ(eq);  // z, the mass fractions, T, density
    for (int i = 1; i <= kPoints; ++i) {
        const double z = grid[static_cast<std::size_t>(i - 1)];
        for (int k = 1; k <= kk; ++k) YM(k) = z * YF(k) + (1.0 - z) * YA(k);
        const double h = z * hfuel + (1.0 - z) * hair;

        mx::MVYTX(YM, I, R, XW);
        for (const auto& stage : stages)
            if (!mx::oxidise_stage(XW, ko2, stage)) break;

        mx::MVXTY(XW, I, R, YC);
        double tcom = 0, rhocom = 0;
        mx::TEMPHY(kk, h, YC, I, R, tcom);
        mx::MVRHOY(P, tcom, YC, I, R, rhocom);

        double teq = 0, rhoeq = 0;
        mx::CIEQVQ(kk, YM, h, P, kEqLog, I, R, mx::NameView(cmvwrk), YE, teq);
        mx::MVRHOY(P, teq, YE, I, R, rhoeq);

        com = {z, YC(kh2), YC(ko2), YC(kn2), YC(kh2o), YC(kch4), YC(kco), YC(kco2), tcom, rhocom};
        write_record(kCom, com);
        EQ(1) = z;
        for (int k = 1; k <= kk; ++k) EQ(k + 1) = YE(k);
        EQ(kk + 2) = teq;
        EQ(kk + 3) = rhoeq;
        write_record(kEq, eq);
    }
}

}  // namespace ostrel
