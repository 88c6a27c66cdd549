/*
 * Draws a temperature table as one SVG image, a grid of panels with temperature against mixture
 * fraction for each pressure and variance level. A first pass over the table fixes a temperature
 * scale shared by all panels and rounded out to tick positions; the page size then follows from
 * the number of panels. The writer callback uses these values to emit each panel's frame, ticks,
 * titles and curves, and then one legend. Panels and legend pick colours by the same heat-loss
 * index, so the two must stay in step.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

// One panel per pressure and variance level, in rows of at most kColumns.
constexpr int kColumns = 3;
// The gaps must hold what is drawn outside the frames: the temperature title sits 55 left of a
// panel, the axis title 40 below it and the panel title 10 above the next.
constexpr double kPanelW = 300, kPanelH = 220, kGapX = 70, kGapY = 70, kLeft = 80, kTop = 40, kLegend = 250;
const char* const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd",
                                "#8c564b", "#e377c2", "#17becf", "#7f7f7f", "#bcbd22"};

std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}

// A tick spacing of 1, 2 or 5 times a power of ten giving about six ticks.
double tick_step(double span) {
    // A sixth of the span is the smallest spacing allowed. For a span of 1950, raw is 325 and p is
    // 100, so 1 and 2 fall short and the step is 500.
    const double raw = span / 6.0;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0})
        if (m * p >= raw) return m * p;
    return 10.0 * p;
}

void line(std::ostream& os, double x1, double y1, double x2, double y2, const std::string& extra) {
    os << "<line x1=\"" << num(x1) << "\" y1=\"" << num(y1) << "\" x2=\"" << num(x2) << "\" y2=\"" << num(y2) << "\" "
       << extra << "/>";
}

void text(std::ostream& os, double x, double y, const char* anchor, const std::string& s) {
    os << "<text x=\"" << num(x) << "\" y=\"" << num(y) << "\" text-anchor=\"" << anchor << "\">" << s << "</text>\n";
}

// The leading space matters, as this is appended directly after another attribute's closing quote.
const char* kDashed = " stroke-dasharray=\"6 4\"";

}  // namespace

void write_svg(const Table& t, const std::string& path) {
    // One temperature scale for every panel, so that they compare.
    double tlo = INFINITY, thi = -INFINITY;
    for (std::size_t n = 0; n < t.size(); ++n)
        for (double T : {t.T_cc[n], t.T_eq[n]})
            if (std::isfinite(T)) {
                tlo = std::min(tlo, T);
                thi = std::max(thi, T);
            }
    // Written as a negation to catch both a table without finite temperatures, where the limits
    // are still infinite, and one with a single temperature. tick_step needs a positive span for
    // its logarithm.
    if (!(thi > tlo)) {
        tlo = 0.0;
        thi = 3000.0;
    }
    const double step = tick_step(thi - tlo);
    // Both limits move outwards to multiples of the step: 300 to 2250 with step 500 becomes 0 to
    // 2500.
    tlo = std::floor(tlo / step) * step;
    thi = std::ceil(thi / step) * step;

    const std::size_t panels = t.P.size() * t.n_S();
    // Rows are rounded up: 7 panels in 3 columns give (7 + 2) / 3 = 3 rows.
    const std::size_t cols = std::min<std::size_t>(panels, kColumns), rows = (panels + cols - 1) / cols;
    const double W = kLeft + static_cast<double>(cols) * (kPanelW + kGapX) + kLegend;
    const double H = kTop + static_cast<double>(rows) * (kPanelH + kGapY) + 10;

    write_atomically(path, [&](std::ostream& os) {
        os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << num(W) << "\" height=\"" << num(H)
           << "\" viewBox=\"0 0 " << num(W) << ' ' << num(H) << "\" font-family=\"sans-serif\" font-size=\"13\">\n"
           << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
        for (std::size_t panel = 0; panel < panels; ++panel) {
            // The variance level varies fastest: with 2 levels, panel 3 is the second pressure at
            // the second level.
            const std::size_t ip = panel / t.n_S(), is = panel % t.n_S();
            const double x0 = kLeft + static_cast<double>(panel % cols) * (kPanelW + kGapX);
            const double y0 = kTop + static_cast<double>(panel / cols) * (kPanelH + kGapY);
            auto x = [&](double z) { return x0 + z * kPanelW; };
            // SVG's y grows downwards, so thi lands on the top edge. On a scale of 0 to 2500, T =
            // 2000 lies 500 / 2500 * 220 = 44 below it.
            auto y = [&](double T) { return y0 + (thi - T) / (thi - tlo) * kPanelH; };
            os << "<g>\n<rect x=\"" << num(x0) << "\" y=\"" << num(y0) << "\" width=\"" << kPanelW << "\" height=\""
               << kPanelH << "\" fill=\"none\" stroke=\"black\"/>\n";
            for (int i = 0; i <= 10; i += 2) {
                const double z = i / 10.0;
                line(os, x(z), y0 + kPanelH, x(z), y0 + kPanelH + 6, "stroke=\"black\"");
                text(os, x(z), y0 + kPanelH + 20, "middle", num(z));
            }
            // The half step of slack keeps the tick at thi when the repeated additions round
            // slightly above it.
            for (double T = tlo; T <= thi + 0.5 * step; T += step) {
                line(os, x0 - 6, y(T), x0, y(T), "stroke=\"black\"");
                text(os, x0 - 9, y(T) + 4, "end", num(T));
            }
            // The factor 0.1 turns dyn/cm2 into Pa, so 1013250 is shown as 101325.
            text(os, x0 + kPanelW / 2, y0 - 10, "middle",
                 "P = " + num(t.P[ip] * 0.1) + " Pa" + (t.S.empty() ? "" : ", S = " + num(t.S[is])));
            text(os, x0 + kPanelW / 2, y0 + kPanelH + 40, "middle",
                 std::string("mixture fraction Z") + (t.S.empty() ? "" : " (mean)"));
            os << "<text transform=\"translate(" << num(x0 - 55) << ' ' << num(y0 + kPanelH / 2)
               << ") rotate(-90)\" text-anchor=\"middle\">T / K</text>\n";
            for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
                for (int eq = 0; eq < 2; ++eq) {
                    const std::vector<double>& T = eq ? t.T_eq : t.T_cc;
                    os << "<polyline fill=\"none\" stroke=\"" << kColours[ig % 10] << "\" stroke-width=\"1.5\""
                       << (eq ? "" : kDashed) << " points=\"";
                    for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
                        const double v = T[t.index(ip, ig, is, iz)];
                        // A point without a finite temperature is left out, and the curve joins
                        // its neighbours directly.
                        if (std::isfinite(v)) os << num(x(t.Z[iz])) << ',' << num(y(v)) << ' ';
                    }
                    os << "\"/>\n";
                }
            os << "</g>\n";
        }
        // The legend: a colour per heat-loss level, a line style per state.
        const double lx = kLeft + static_cast<double>(cols) * (kPanelW + kGapX) - kGapX + 25;
        double ly = kTop + 10;
        // Each call moves ly down by 20, so the order of the calls is the order of the legend.
        auto entry = [&](const char* colour, bool dashed, const std::string& label) {
            line(os, lx, ly, lx + 30, ly,
                 std::string("stroke=\"") + colour + "\" stroke-width=\"1.5\"" + (dashed ? kDashed : ""));
            text(os, lx + 36, ly + 4, "start", label);
            ly += 20;
        };
        entry("black", false, "equilibrium");
        entry("black", true, "complete combustion");
        ly += 10;
        for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
            entry(kColours[ig % 10], false, "heat loss g = " + num(t.heat_loss[ig]));
        os << "</svg>\n";
    });
}

}  // namespace eqtable
