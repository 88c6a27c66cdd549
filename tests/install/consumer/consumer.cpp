// Loads chem.bin and prints the adiabatic equilibrium temperature of
// stoichiometric hydrogen-air from 300 K at one atmosphere: this reaches
// every layer, the solver's table evaluation included.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "io/stop.h"
#include "io/units.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"

int main() {
    return mx::run_program([] {
        const int chem = 25, log = 26;
        // A file that cannot be opened stops the run with status 1 instead of printing a
        // temperature.
        if (mx::units::open_record_input(chem, "chem.bin") != 0) mx::stop_run(1);
        int li = 0, lr = 0, lc = 0;
        mx::MVLEN(chem, log, li, lr, lc);
        // A negative length would become a huge size_t, so it is raised to zero.
        std::vector<int> iw(static_cast<std::size_t>(std::max(li, 0)));
        std::vector<double> rw(static_cast<std::size_t>(std::max(lr, 0)));
        mx::NameArray cw(lc, 16);
        mx::MVINIT(li, lr, lc, chem, log, mx::IView(iw), mx::RView(rw), mx::NameView(cw));
        int mm = 0, kk = 0, ii = 0, nfit = 0;
        mx::MVINDX(mx::IView(iw), mx::RView(rw), mm, kk, ii, nfit);
        mx::NameArray names(kk, 16);
        bool kerr = false;
        mx::MVSYMS(mx::NameView(cw), log, mx::NameView(names), kerr);
        std::vector<double> x(static_cast<std::size_t>(kk)), y(x.size()), yeq(x.size());
        const char* species[] = {"H2", "O2", "N2"};
        const double moles[] = {2.0, 1.0, 3.76};
        for (int s = 0; s < 3; ++s) {
            int k = 0;
            mx::MVCOMP(species[s], mx::NameView(names), kk, k);
            // MVCOMP gives a position counted from 1; anything lower means the name was not found.
            if (k < 1) mx::stop_run(1);
            // 6.76 is 2 + 1 + 3.76, so the mole fractions are about 0.296, 0.148 and 0.556; all
            // other species stay at zero.
            x[static_cast<std::size_t>(k - 1)] = moles[s] / 6.76;
        }
        mx::MVXTY(mx::RView(x), mx::IView(iw), mx::RView(rw), mx::RView(y));
        double h = 0.0, teq = 0.0;
        // The enthalpy of the unburnt mixture at 300 K is handed to the equilibrium call, which
        // makes the result adiabatic. The pressure there, 1.01325e6 dyn/cm2, is one atmosphere.
        mx::MVHBMS(300.0, mx::RView(y), mx::IView(iw), mx::RView(rw), h);
        mx::CIEQVQ(kk, mx::RView(y), h, 1.01325e6, log, mx::IView(iw), mx::RView(rw), mx::NameView(cw),
                   mx::RView(yeq), teq);
        std::printf("%.1f\n", teq);
    });
}
