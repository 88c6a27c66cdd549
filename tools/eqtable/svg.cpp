#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

constexpr double kW = 860, kH = 560, kLeft = 80, kRight = 230, kTop = 36, kBottom = 60;
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving about six ticks.
double tick_step(double span) {
    const double raw = span / 6.0;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw) return m * p;
    return 10.0 * p;
}

}  // namespace

void write_svg(const Table& t, const std::string& path) {
    double tlo = INFINITY, thi = -INFINITY;
    for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
        for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
            const std::size_t n = t.index(0, ig, 0, iz);
            for (double T : {t.T_cc[n], t.T_eq[n]})
                if (std::isfinite(T)) {
                    tlo = std::min(tlo, T);
                    thi = std::max(thi, T);
                }
        }
    if (!(thi > tlo)) {
        tlo = 0.0;
        thi = 3000.0;
    }
    const double step = tick_step(thi - tlo);
    tlo = std::floor(tlo / step) * step;
    thi = std::ceil(thi / step) * step;
    const double pw = kW - kLeft - kRight, ph = kH - kTop - kBottom;
    auto x = [&](double z) { return kLeft + z * pw; };
    auto y = [&](double T) { return kTop + (thi - T) / (thi - tlo) * ph; };

    write_atomically(path, [&](std::ostream& os) {
        os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << kW << "\" height=\"" << kH << "\" viewBox=\"0 0 "
           << kW << ' ' << kH << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
           << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
           << "<rect x=\"" << kLeft << "\" y=\"" << kTop << "\" width=\"" << pw << "\" height=\"" << ph
           << "\" fill=\"none\" stroke=\"black\"/>\n";
        for (int i = 0; i <= 10; ++i) {
            const double z = i / 10.0, px = x(z);
            os << "<line x1=\"" << num(px) << "\" y1=\"" << kTop + ph << "\" x2=\"" << num(px) << "\" y2=\""
               << kTop + ph + 6 << "\" stroke=\"black\"/>"
               << "<text x=\"" << num(px) << "\" y=\"" << kTop + ph + 20 << "\" text-anchor=\"middle\">" << num(z)
               << "</text>\n";
        }
        for (double T = tlo; T <= thi + 0.5 * step; T += step) {
            const double py = y(T);
            os << "<line x1=\"" << kLeft - 6 << "\" y1=\"" << num(py) << "\" x2=\"" << kLeft << "\" y2=\"" << num(py)
               << "\" stroke=\"black\"/>"
               << "<text x=\"" << kLeft - 9 << "\" y=\"" << num(py + 4) << "\" text-anchor=\"end\">" << num(T)
               << "</text>\n";
        }
        os << "<text x=\"" << kLeft + pw / 2 << "\" y=\"22\" text-anchor=\"middle\">P = " << num(t.P[0] * 0.1) << " Pa"
           << (t.S.empty() ? "" : ", S = " + num(t.S[0])) << "</text>\n";
        os << "<text x=\"" << kLeft + pw / 2 << "\" y=\"" << kH - 15 << "\" text-anchor=\"middle\">mixture fraction Z"
           << (t.S.empty() ? "" : " (mean)") << "</text>\n"
           << "<text transform=\"translate(20 " << kTop + ph / 2 << ") rotate(-90)\" text-anchor=\"middle\">"
           << "temperature T / K</text>\n";
        int entry = 0;
        for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig) {
            const char* colour = kColours[ig % 10];
            for (int eq = 0; eq < 2; ++eq) {
                const std::vector<double>& T = eq ? t.T_eq : t.T_cc;
                os << "<polyline fill=\"none\" stroke=\"" << colour << "\" stroke-width=\"1.5\""
                   << (eq ? "" : " stroke-dasharray=\"6 4\"") << " points=\"";
                for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
                    const double v = T[t.index(0, ig, 0, iz)];
                    if (std::isfinite(v)) os << num(x(t.Z[iz])) << ',' << num(y(v)) << ' ';
                }
                os << "\"/>\n";
                const double ly = kTop + 12 + 20 * entry++;
                const double lx = kLeft + pw + 15;
                os << "<line x1=\"" << lx << "\" y1=\"" << ly << "\" x2=\"" << lx + 30 << "\" y2=\"" << ly
                   << "\" stroke=\"" << colour << "\" stroke-width=\"1.5\"" << (eq ? "" : " stroke-dasharray=\"6 4\"")
                   << "/>"
                   << "<text x=\"" << lx + 36 << "\" y=\"" << ly + 4 << "\">" << (eq ? "equilibrium" : "complete")
                   << ", g = " << num(t.heat_loss[ig]) << "</text>\n";
            }
        }
        os << "</svg>\n";
    });
}

}  // namespace eqtable
