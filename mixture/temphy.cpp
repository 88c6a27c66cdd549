// Temperature of a mixture from its specific enthalpy: false position on
// the mixture enthalpy over a fixed bracket. Any failure ends the run.
#include <cmath>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"

namespace mx {

void TEMPHY(int /*KK*/, double H, RView Y, IView IMVWRK, RView RMVWRK, double& T) {
    constexpr double TBADLO = 280.0;
    constexpr double TBADHI = 5000.0;
    constexpr double TOL = 1.0e-6;
    constexpr int ITMAX = 100;

    double tlo = TBADLO;
    double thi = TBADHI;
    double hlo = 0.0;
    double hhi = 0.0;
    MVHBMS(tlo, Y, IMVWRK, RMVWRK, hlo);
    MVHBMS(thi, Y, IMVWRK, RMVWRK, hhi);

    // Both ends are accepted: H equal to hlo gives T = 280 on the first pass with zero error.
    if (H < hlo || H > hhi) {
        units::write_line(units::kStderr, fmt::FreeLine().text("temphy: temperature out of range").str());
        units::write_line(units::kStderr,
                          fmt::FreeLine().text("temphy: tbadlo, tbadhi").num(TBADLO).num(TBADHI).str());
        units::write_line(units::kStderr,
                          fmt::FreeLine().text("temphy: h, hlo, hhi").num(H).num(hlo).num(hhi).str());
        stop_run(1);
    }

    int iter = 0;
    while (true) {
        ++iter;
        // Temperature per unit of enthalpy along the chord. It places the next T and also turns
        // the enthalpy residual into a temperature error, so TOL is in the units of T. With hlo =
        // 0 and hhi = 4720 the slope is 1, and H = 1000 gives T = 1280.
        const double slope = (thi - tlo) / (hhi - hlo);
        T = tlo + (H - hlo) * slope;
        double h = 0.0;
        MVHBMS(T, Y, IMVWRK, RMVWRK, h);
        const double err = std::fabs(h - H) * slope;
        if (err < TOL) return;
        // Tested after convergence, so the 101st evaluation may still succeed before the run is
        // stopped.
        if (iter > ITMAX) {
            units::write_line(units::kStderr,
                              fmt::FreeLine().text("temphy: too many iterations").num(iter).num(err).num(T).str());
            stop_run(1);
        }
        // Replacing the end on the same side as h keeps H between hlo and hhi, provided enthalpy
        // rises with temperature.
        if (h > H) {
            thi = T;
            hhi = h;
        } else {
            tlo = T;
            hlo = h;
        }
    }
}

}  // namespace mx
