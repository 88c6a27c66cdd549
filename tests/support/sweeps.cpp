/*
 * Builds the input points of adiabatic runs on mixtures of air and methane. Each stream is set up
 * in mole fractions, converted to mass fractions and given its enthalpy at 300 K; a point then
 * blends both quantities linearly in the mixture fraction. The library calls work on a copy of the
 * mechanism's work arrays, under a context put in use before the first of them.
 */
#include "tests/support/sweeps.h"

#include <cmath>

#include "mixture/context.h"
#include "mvlib/mvlib.h"
#include "programs/air.h"

namespace mxtest {

std::vector<mx::AdiabaticPoint> methane_air_sweep(const mx::Mechanism& mech, int levels, double dh) {
    const int kk = mech.nspec;
    mx::WorkArrays w = mech.work_copy();
    mx::Context ctx(mech);
    const mx::UseContext use(ctx);
    int ko2 = 0, kn2 = 0, kch4 = 0;
    mx::NameArray species = mech.species;
    mx::NameView names(species);
    mx::MVCOMP("O2", names, kk, ko2);
    mx::MVCOMP("N2", names, kk, kn2);
    mx::MVCOMP("CH4", names, kk, kch4);
    std::vector<double> xair(kk), xfuel(kk), yair(kk), yfuel(kk);
    xair[ko2 - 1] = programs::kAirO2;
    xair[kn2 - 1] = programs::kAirN2;
    xfuel[kch4 - 1] = 1.0;
    mx::MVXTY(mx::RView(xair), w.iw(), w.rw(), mx::RView(yair));
    mx::MVXTY(mx::RView(xfuel), w.iw(), w.rw(), mx::RView(yfuel));
    double hair = 0, hfuel = 0;
    mx::MVHBMS(300.0, mx::RView(yair), w.iw(), w.rw(), hair);
    mx::MVHBMS(300.0, mx::RView(yfuel), w.iw(), w.rw(), hfuel);

    // the methane program's spacing: fine near pure air, coarse towards the
    // fuel, point 51 at Z = 0.053 (single-precision constants, widened)
    const double a = std::log(0.05299999937415123) / -0.6931471824645996;
    std::vector<mx::AdiabaticPoint> points;
    for (int level = 0; level < levels; ++level)
        for (int i = 1; i <= 101; ++i) {
            // Point 1 gives exactly 0 (air) and point 101 exactly 1 (methane). With a about 4.24,
            // point 2 lies near 3e-9.
            const double z = std::pow(static_cast<double>(i - 1) / 100.0, a);
            mx::AdiabaticPoint p;
            p.Y.resize(static_cast<std::size_t>(kk));
            for (int k = 0; k < kk; ++k) p.Y[k] = z * yfuel[k] + (1.0 - z) * yair[k];
            p.H = z * hfuel + (1.0 - z) * hair + level * dh;
            p.P = mech.patm;
            points.push_back(p);
        }
    return points;
}

}  // namespace mxtest
