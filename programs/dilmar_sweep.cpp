// The mixture-fraction sweep of the hydrogen/air tables: mixing, one-step
// complete combustion to water, adiabatic equilibrium, the two tables and
// their peak temperatures.
#include <string>
#include <vector>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/combustion.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"
#include "programs/air.h"
#include "programs/dilmar.h"

namespace dilmar {

namespace {

constexpr int kCom = 11;  // "dilcom.out"
constexpr int kEq = 12;   // "dilmar.out"
constexpr int kLog = 14;  // "eqvq.out"
constexpr int kPoints = 101;
constexpr int kEqPerLine = 21;

void open_table(int unit, const char* name) {
    const int e = mx::units::open_text_output(unit, name);
    if (e == 0) return;
    mx::units::write_line(kOut, mx::fmt::FreeLine().text("dilmar: error opening ").text(name).str());
    mx::units::write_line(
        kOut, mx::fmt::FreeLine().text("dilmar: ").text(name).text(": ").text(mx::units::open_error(e)).str());
    mx::stop_run(1);
}

}  // namespace

void dilmar_sweep(DilmarState& st) {
    mx::IView I = st.iw();
    mx::RView R = st.rw();
    const int kk = st.NSPEC;
    mx::RView xair(st.x_air), xfuel(st.x_fuel), yair(st.y_air), yfuel(st.y_fuel);
    mx::RView ymix(st.y_mix), xmix(st.x_mix), xcc(st.x_cc), ycc(st.y_cc);

    for (int k = 1; k <= kk; ++k) {
        xair(k) = 0.0;
        xfuel(k) = 0.0;
    }
    xair(st.ko2) = programs::kAirO2;
    xair(st.kn2) = programs::kAirN2;
    xfuel(st.kh2) = 1.0;
    mx::MVXTY(xair, I, R, yair);
    mx::MVXTY(xfuel, I, R, yfuel);
    const double tair = 300.0, tfuel = 300.0;
    double hair = 0.0, hfuel = 0.0;
    mx::MVHBMS(tair, yair, I, R, hair);
    mx::MVHBMS(tfuel, yfuel, I, R, hfuel);
    const double P = 1.0 * st.PATM;

    open_table(kCom, "dilcom.out");
    open_table(kEq, "dilmar.out");
    open_table(kLog, "eqvq.out");

    // Point 51 lands on Z = 0.0285, near stoichiometric; the grid crowds towards Z = 0.
    const std::vector<double> grid = mx::power_grid(kPoints, 0.0285, 0.6931471805599453);
    const std::vector<mx::OxidisedSpecies> water = {{st.kh2, 0.5, {{st.kh2o, 1.0}}}};
    double tmax_cc = 0.0;
    double tmax_eq = 0.0;

    mx::RView yeq(st.y_eq);
    std::string line;
    line.reserve(7 * 13);
    std::vector<double> record(static_cast<std::size_t>(kk) + 3);
    for (int i = 1; i <= kPoints; ++i) {
        const double z = grid[static_cast<std::size_t>(i - 1)];
        for (int k = 1; k <= kk; ++k) ymix(k) = z * yfuel(k) + (1.0 - z) * yair(k);
        const double h = z * hfuel + (1.0 - z) * hair;
        mx::MVYTX(ymix, I, R, xmix);
        // 2 H2 + O2 -> 2 H2O; the products are left unnormalised.
        for (int k = 1; k <= kk; ++k) xcc(k) = xmix(k);
        mx::oxidise_stage(xcc, st.ko2, water);
        mx::MVXTY(xcc, I, R, ycc);
        double tcc = 0.0, rhocc = 0.0;
        mx::TEMPHY(kk, h, ycc, I, R, tcc);
        mx::MVRHOY(P, tcc, ycc, I, R, rhocc);

        // The unburned mixture at the same enthalpy and pressure.
        double teq = 0.0, rhoeq = 0.0;
        mx::CIEQVQ(kk, ymix, h, P, kLog, I, R, st.cw(), yeq, teq);
        mx::MVRHOY(P, teq, yeq, I, R, rhoeq);

        // Both lines only now, so a stop above leaves no partial point.
        line.clear();
        for (double v : {z, ycc(st.kh2), ycc(st.ko2), ycc(st.kn2), ycc(st.kh2o), tcc, rhocc}) line += mx::fmt::sci(v);
        mx::units::write_line(kCom, line);

        record[0] = z;
        for (int k = 1; k <= kk; ++k) record[static_cast<std::size_t>(k)] = yeq(k);
        record[static_cast<std::size_t>(kk) + 1] = teq;
        record[static_cast<std::size_t>(kk) + 2] = rhoeq;
        for (const std::string& l : mx::fmt::sci_lines(record, kEqPerLine)) mx::units::write_line(kEq, l);

        if (tmax_cc < tcc) tmax_cc = tcc;
        if (tmax_eq < teq) tmax_eq = teq;
    }

    // The summary claims complete tables: only once they are safely written.
    for (int unit : {kCom, kEq, kLog}) mx::units::close(unit);
    mx::units::write_line(kOut, "max. temp. for complete combustion  = " + mx::fmt::fixed(tmax_cc, 7, 1));
    mx::units::write_line(kOut, "max. temp. for chemical equilibrium = " + mx::fmt::fixed(tmax_eq, 7, 1));
}

}  // namespace dilmar
