// The library's files in SI units: CSV, HDF5 and the SVG plot.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <stdexcept>

#include "tools/fltable/fltable.h"

namespace fltable {

namespace {

// CGS to SI.
constexpr double kPa = 0.1, kJPerKg = 1.0e-4, kKgPerM3 = 1.0e3, kWPerM3 = 0.1;

// One output column: name heads the CSV column and names the HDF5 dataset, while value returns the
// number already scaled to SI.
struct Field {
    std::string name, unit;
    std::function<double(const Entry&, std::size_t n)> value;  // n: [S][Z] point of the entry
};

// The single list of columns behind both writers, so CSV and HDF5 agree on names, order and
// scaling. The value functions capture their member pointer, scale and indices by value, so they
// stay usable after the library argument and this vector's own scope are gone; all they read is
// the Entry passed in.
std::vector<Field> fields_of(const Library& l, const std::vector<std::string>& species) {
    std::vector<Field> f;
    auto scalar = [&](const char* name, const char* unit, std::vector<double> Entry::*v, double scale) {
        // There is no bounds check: an entry's vectors need a value at every [S][Z] point, failed
        // and missing flamelets included.
        f.push_back({name, unit, [v, scale](const Entry& e, std::size_t n) { return (e.*v)[n] * scale; }});
    };
    scalar("T", "K", &Entry::T, 1.0);
    scalar("rho", "kg/m3", &Entry::rho, kKgPerM3);
    scalar("W", "kg/kmol", &Entry::W, 1.0);
    scalar("h", "J/kg", &Entry::h, kJPerKg);
    scalar("chi", "1/s", &Entry::chi, 1.0);
    scalar("C", "1", &Entry::C, 1.0);
    scalar("omega_C", "kg/(m3 s)", &Entry::omega_C, kKgPerM3);
    scalar("hrr", "W/m3", &Entry::hrr, kWPerM3);
    std::vector<std::size_t> ks;
    // An empty list selects every species in the library's order; otherwise the columns follow the
    // order of the request.
    if (species.empty()) {
        for (std::size_t k = 0; k < l.species.size(); ++k) ks.push_back(k);
    } else {
        for (const std::string& s : species) {
            const auto it = std::find(l.species.begin(), l.species.end(), s);
            if (it == l.species.end())
                throw UsageError("option --species: unknown species '" + s + "'");  // checked before
            ks.push_back(static_cast<std::size_t>(it - l.species.begin()));
        }
    }
    const std::size_t kk = static_cast<std::size_t>(l.kk);
    // Y is flat with kk values per point: with kk = 10, species k = 2 at point n = 3 is element
    // 32.
    for (std::size_t k : ks)
        f.push_back({"Y_" + l.species[k], "1", [k, kk](const Entry& e, std::size_t n) { return e.Y[n * kk + k]; }});
    return f;
}

// Linear interpolation of v over the ascending grid Z, held constant beyond both ends. upper_bound
// finds the first grid value above z, so Z[j - 1] <= z < Z[j] and the divisor is positive even if
// a grid value repeats. For Z = {0, 0.05, 0.1} and z = 0.06, j is 2 and t is 0.2, giving 0.8 v[1]
// + 0.2 v[2]. v must be as long as Z, because v.back() stands for the last grid point.
double at_z(const std::vector<double>& Z, const std::vector<double>& v, double z) {
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(Z.begin(), Z.end(), z) - Z.begin());
    if (j == 0) return v.front();
    if (j >= Z.size()) return v.back();
    const double t = (z - Z[j - 1]) / (Z[j] - Z[j - 1]);
    return (1.0 - t) * v[j - 1] + t * v[j];
}

// Highest temperature over the first nZ points, which in an averaged library are those of the
// first S level. A failed entry gives NaN even if it holds temperatures.
double T_max(const Entry& e, std::size_t nZ) {
    double m = -1.0;
    // std::max returns its first argument when the second is NaN, so NaN points are skipped and an
    // all-NaN row leaves m at -1, which becomes NaN below. Swapping the arguments would let a NaN
    // through.
    for (std::size_t j = 0; j < nZ && j < e.T.size(); ++j) m = std::max(m, e.T[j]);
    return m < 0.0 || e.failure.size() ? std::nan("") : m;
}

}  // namespace

// Writes one row per point, with Z running fastest, then S, the flamelet, heat loss and pressure.
// The header and the row body make the same choices separately, so a column added to one needs its
// counterpart at the same place in the other.
void write_csv(const Library& l, const std::vector<std::string>& species, bool status_column, const std::string& path) {
    const std::vector<Field> fields = fields_of(l, species);
    // A laminar library has no S values but still needs one pass of the S loop, hence 1 and not 0.
    const std::size_t nS = l.S.empty() ? 1 : l.S.size(), N = l.Z.size();
    eqtable::write_atomically(path, [&](std::ostream& os) {
        // An averaged S-curve starts with P,heat_loss,lambda,S,Z,chi_st and a laminar chi_st
        // library with P,heat_loss,chi_st,Z. On the S-curve chi_st moves behind Z because lambda
        // takes its place as the index.
        os << (l.s_curve ? "P,heat_loss,lambda," : "P,heat_loss,chi_st,") << (l.S.empty() ? "" : "S,")
           << (l.s_curve ? "Z,chi_st" : "Z");
        for (const Field& f : fields) os << ',' << f.name;
        if (status_column) os << ",status";
        os << '\n';
        for (std::size_t ip = 0; ip < l.P.size(); ++ip)
            for (std::size_t ig = 0; ig < l.heat_loss.size(); ++ig)
                for (const Entry& e : l.line(ip, ig).entries)
                    for (std::size_t is = 0; is < nS; ++is)
                        for (std::size_t iz = 0; iz < N; ++iz) {
                            eqtable::put(os, l.P[ip] * kPa);
                            os << ',';
                            eqtable::put(os, l.heat_loss[ig]);
                            os << ',';
                            eqtable::put(os, l.s_curve ? e.lambda : e.chi_st);
                            if (!l.S.empty()) {
                                os << ',';
                                eqtable::put(os, l.S[is]);
                            }
                            os << ',';
                            eqtable::put(os, l.Z[iz]);
                            if (l.s_curve) {
                                os << ',';
                                eqtable::put(os, e.chi_st);
                            }
                            for (const Field& f : fields) {
                                os << ',';
                                // The fields are indexed by S level, then Z: with N = 101, level 2
                                // and Z point 5 give n = 207.
                                eqtable::put(os, f.value(e, is * N + iz));
                            }
                            if (status_column) os << ',' << e.status();
                            os << '\n';
                        }
    });
}

// Describes the datasets without evaluating them: each holds a function from flat index to value,
// with the last dimension running fastest. Several of these functions refer to l, so it must stay
// alive and unchanged until the datasets have been written.
std::vector<eqtable::Dataset> datasets_of(const Library& l, const std::vector<std::string>& species) {
    const std::size_t nP = l.P.size(), nG = l.heat_loss.size(), nC = l.n_chi, N = l.Z.size();
    const std::size_t nS = l.S.empty() ? 1 : l.S.size();
    // Every line holds nC entries: flamelet m is entries[m % nC] of line m / nC.
    auto entry = [&l, nC](std::size_t m) -> const Entry& { return l.lines[m / nC].entries[m % nC]; };
    // The vector is captured by reference, so only members of l may be passed here; a temporary
    // would leave the function dangling.
    auto of = [](const std::vector<double>& v, double scale = 1.0) {
        return [&v, scale](std::size_t n) { return v[n] * scale; };
    };
    std::vector<eqtable::Dataset> sets = {
        {"P", "Pa", {nP}, of(l.P, kPa)},
        {"heat_loss", "1", {nG}, of(l.heat_loss)},
        {"Z", "1", {N}, of(l.Z)},
    };
    if (!l.S.empty()) sets.push_back({"S", "1", {nS}, of(l.S)});
    // Per flamelet: its chi_st (each line has its own levels), with
    // --s-curve its lambda first, T_max, C at Z_st, burning, middle and
    // status; per line chi_q.
    const std::vector<std::size_t> per_flamelet{nP, nG, nC};
    if (l.s_curve) sets.push_back({"lambda", "1", per_flamelet, [entry](std::size_t m) { return entry(m).lambda; }});
    sets.push_back({"chi_st", "1/s", per_flamelet, [entry](std::size_t m) { return entry(m).chi_st; }});
    sets.push_back({"T_max", "K", per_flamelet, [entry, N](std::size_t m) { return T_max(entry(m), N); }});
    sets.push_back({"C_st", "1", per_flamelet, [&l, entry, N](std::size_t m) {
                        const std::vector<double>& C = entry(m).C;
                        // at_z takes a vector as long as Z, and an averaged entry holds one
                        // stretch of N values for each S level, so the first stretch is copied
                        // out.
                        return at_z(l.Z, std::vector<double>(C.begin(), C.begin() + static_cast<std::ptrdiff_t>(N)),
                                    l.z_st);
                    }});
    sets.push_back({"burning", "1 = burning, 0 = extinguished or failed", per_flamelet,
                    [entry](std::size_t m) { return entry(m).failure.empty() && entry(m).burning ? 1.0 : 0.0; }, true});
    if (l.s_curve)
        sets.push_back({"middle", "1 = on the middle branch", per_flamelet,
                        [entry](std::size_t m) { return entry(m).solved() && entry(m).middle ? 1.0 : 0.0; }, true});
    sets.push_back({"status",
                    l.s_curve ? "1 = burning, 2 = extinguished, 3 = no mixing state, 4 = middle branch, 0 = failed"
                              : "1 = burning, 2 = extinguished, 3 = no mixing state, 0 = failed",
                    per_flamelet,
                    [entry](std::size_t m) {
                        const Entry& e = entry(m);
                        // The order of the tests matters: an error or a missing state outranks the
                        // branch flags, so an entry that failed with burning still set is written
                        // as 0.
                        return !e.failure.empty()   ? 0.0
                               : !e.missing.empty() ? 3.0
                               : e.burning          ? 1.0
                               : e.middle           ? 4.0
                                                    : 2.0;
                    },
                    true});
    // Index i runs over [P][heat_loss], the same order in which l.lines is stored, so it needs no
    // conversion.
    sets.push_back({"chi_q", "1/s", {nP, nG}, [&l](std::size_t i) {
                        return l.lines[i].failure.empty() ? l.lines[i].chi_q : std::nan("");
                    }});
    // The S dimension is dropped for a laminar library instead of being written with length 1,
    // which matches the absence of the S axis above.
    std::vector<std::size_t> dims{nP, nG, nC};
    if (!l.S.empty()) dims.push_back(nS);
    dims.push_back(N);
    // The flat index splits into flamelet and point. With three S levels and N = 101, per is 303,
    // so n = 1020 is flamelet 3 at point 111, which is S level 1 and Z point 10. f is captured by
    // copy because the list of fields ends with this loop.
    for (const Field& f : fields_of(l, species))
        sets.push_back({f.name, f.unit, dims,
                        [f, entry, per = nS * N](std::size_t n) { return f.value(entry(n / per), n % per); }});
    return sets;
}

void write_hdf5(const Library& l, const std::vector<std::string>& species,
                const std::map<std::string, eqtable::Attribute>& attributes, const std::string& path) {
    eqtable::write_hdf5(datasets_of(l, species), attributes, path);
}

bool any_missing(const Library& l) {
    for (const Line& ln : l.lines)
        for (const Entry& e : ln.entries)
            if (!e.missing.empty()) return true;
    return false;
}

std::map<std::string, eqtable::Attribute> file_attributes(const Settings& s, const Setup& setup) {
    std::map<std::string, eqtable::Attribute> attributes = eqtable::file_attributes(table_settings(s), setup.problem);
    // How the run was carried out is no part of the table.
    Settings written = s;
    // Fixed values make runs that differ only in thread count or progress display record the same
    // settings text.
    written.threads = 0;
    written.quiet = false;
    // Assigning through operator[] replaces any entry of this name that eqtable supplied, so the
    // text describes fltable's settings.
    attributes["settings"] = {config_text(written), {}};
    return attributes;
}

// HDF5 comes first, then the plot, then the CSV, and an exception from one leaves the later ones
// unwritten. The plot and the decision on a status column use lam, even when table holds the
// averages.
void write_outputs(const Settings& s, const Setup& setup, const Library& lam, const Library& table) {
    if (!s.hdf5.empty()) write_hdf5(table, s.species, file_attributes(s, setup), s.hdf5);
    if (!s.plot.empty()) write_svg(lam, s.plot);
    if (!s.csv.empty()) write_csv(table, s.species, s.keep_going || any_missing(lam), s.csv);
}

// The axis ranges are found in a first pass, before the file is opened, so a line with nothing to
// plot throws without starting any output. The library must hold at least one line.
void write_svg(const Library& l, const std::string& path) {
    const Line& ln = l.lines.front();
    const std::size_t N = l.Z.size();
    // Two panels: the S-curve on the left, T(Z) on the right.
    constexpr double W = 420.0, H = 300.0, M = 50.0;
    std::vector<std::pair<double, double>> curve;
    double tlo = 1e300, thi = -1e300, clo = 1e300, chi_hi = -1e300;
    for (const Entry& e : ln.entries) {
        // The negated comparison also rejects a NaN chi_st. A zero would put minus infinity into
        // the logarithmic range and spoil every coordinate.
        if (!e.solved() || !(e.chi_st > 0.0)) continue;
        const double t = T_max(e, N);
        curve.push_back({std::log10(e.chi_st), t});
        tlo = std::min(tlo, t);
        thi = std::max(thi, t);
        clo = std::min(clo, std::log10(e.chi_st));
        chi_hi = std::max(chi_hi, std::log10(e.chi_st));
    }
    if (curve.empty()) throw std::runtime_error("cannot plot: the first line has no flamelet");
    // Widening the range keeps the chi_q marker inside the panel when it lies beyond the last
    // solved flamelet.
    if (ln.failure.empty() && ln.chi_q > 0.0) chi_hi = std::max(chi_hi, std::log10(ln.chi_q));
    // A single point would make the divisors in X and Y zero. One flamelet at chi_st = 10 gives
    // clo = 1, and the axis then runs from 1 to 2.
    if (chi_hi <= clo) chi_hi = clo + 1.0;
    if (thi <= tlo) thi = tlo + 1.0;
    // Rounding outward to whole hundreds gives even tick labels: 1834 to 2012 K becomes 1800 to
    // 2100 K.
    tlo = std::floor(tlo / 100.0) * 100.0;
    thi = std::ceil(thi / 100.0) * 100.0;
    // X spans 50 to 395 on the page. SVG's y axis points down, so Y puts tlo at 250 and thi at 25.
    auto X = [&](double lc) { return M + (lc - clo) / (chi_hi - clo) * (W - 1.5 * M); };
    auto Y = [&](double t) { return H - M + (tlo - t) / (thi - tlo) * (H - 1.5 * M); };
    auto X2 = [&](double z) { return W + M + z * (W - 1.5 * M); };
    // This panel starts at 0 K and not at tlo, since a T(Z) profile falls far below its own peak;
    // half of thi lands at 137.5.
    auto Y2 = [&](double t) { return H - M - t / thi * (H - 1.5 * M); };
    eqtable::write_atomically(path, [&](std::ostream& os) {
        // All formatted pieces share this buffer, and snprintf cuts off what exceeds 255
        // characters, so a longer piece needs a larger buffer or a split.
        char b[256];
        std::snprintf(
            b, sizeof b,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" font-family=\"sans-serif\" "
            "font-size=\"11\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
            2 * W, H);
        os << b;
        auto axes = [&](double x0, const char* xl, const char* yl) {
            std::snprintf(
                b, sizeof b,
                "<path d=\"M%.1f %.1f V%.1f H%.1f\" stroke=\"black\" fill=\"none\"/>\n"
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%s</text>\n"
                "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\" transform=\"rotate(-90 %.1f %.1f)\">%s</text>\n",
                x0, 0.5 * M, H - M, x0 + W - 1.5 * M, x0 + 0.5 * (W - 1.5 * M), H - 15.0, xl, x0 - 40.0, 0.5 * H,
                x0 - 40.0, 0.5 * H, yl);
            os << b;
        };
        axes(M, "log10 chi_st (1/s)", "T_max (K)");
        axes(W + M, "Z", "T (K)");
        // Which line is drawn, since a library may hold several.
        const std::size_t lines = l.lines.size();
        // The first pressure and heat loss belong to l.lines.front(), because lines are stored by
        // pressure and then heat loss.
        std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"14\">P = %.6g Pa, heat loss %.6g%s</text>\n", M,
                      l.P.front() * kPa, l.heat_loss.front(), lines > 1 ? " (the first line of the library)" : "");
        os << b;
        // At most about ten labels: the middle branch may span twenty decades.
        const int every = std::max(1, static_cast<int>(std::ceil((chi_hi - clo) / 10.0)));
        // Labels sit on multiples of every. For clo = -12.3 and chi_hi = 2.1 the step is 2 and the
        // labels run from -12 to 2; a range that contains no whole decade gets none.
        for (int d = static_cast<int>(std::ceil(clo / every)) * every; d <= static_cast<int>(std::floor(chi_hi));
             d += every) {
            std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", X(d),
                          H - M + 14.0, d);
            os << b;
        }
        // The step aims at about five intervals: 800 to 2200 K gives round(2.8) * 100 = 300 K. The
        // lower bound of 100 matters for narrow ranges, where rounding yields 0 and the loop would
        // never end. The small tolerance keeps the top label despite rounding.
        for (double t = tlo; t <= thi + 1e-9; t += std::max(100.0, std::round((thi - tlo) / 500.0) * 100.0)) {
            std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", M - 4.0,
                          Y(t) + 4.0, t);
            os << b;
        }
        for (double t = 0.0; t <= thi + 1e-9; t += 500.0) {
            std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%.0f</text>\n", W + M - 4.0,
                          Y2(t) + 4.0, t);
            os << b;
        }
        for (double z = 0.0; z <= 1.0 + 1e-9; z += 0.25) {
            std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.2f</text>\n", X2(z),
                          H - M + 14.0, z);
            os << b;
        }
        os << "<polyline fill=\"none\" stroke=\"#c0392b\" stroke-width=\"1.5\" points=\"";
        for (std::size_t i = 0; i < ln.entries.size(); ++i) {
            const Entry& e = ln.entries[i];
            if (!e.solved() || !e.burning) continue;
            std::snprintf(b, sizeof b, "%.1f,%.1f ", X(std::log10(e.chi_st)), Y(T_max(e, N)));
            os << b;
        }
        os << "\"/>\n";
        // The middle branch dashed, joined to the burning flamelet beside the
        // turning point.
        if (l.s_curve) {
            os << "<polyline fill=\"none\" stroke=\"#2980b9\" stroke-width=\"1.5\" stroke-dasharray=\"5 3\" "
                  "points=\"";
            bool joined = false;
            for (const Entry& e : ln.entries) {
                // Entries ascend in lambda, so the middle branch comes before the burning one. The
                // line collects middle points, takes the first burning flamelet as its end and
                // ignores everything after that; the extinguished mixing state is skipped.
                if (!e.solved() || !(e.chi_st > 0.0) || joined || !(e.middle || e.burning)) continue;
                joined = e.burning;
                std::snprintf(b, sizeof b, "%.1f,%.1f ", X(std::log10(e.chi_st)), Y(T_max(e, N)));
                os << b;
            }
            os << "\"/>\n";
        }
        // Markers come after the polylines because SVG paints later elements on top.
        for (const Entry& e : ln.entries) {
            if (!e.solved() || !(e.chi_st > 0.0)) continue;
            std::snprintf(b, sizeof b, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\"/>\n",
                          X(std::log10(e.chi_st)), Y(T_max(e, N)),
                          e.burning  ? "#c0392b"
                          : e.middle ? "#2980b9"
                                     : "#2c3e50");
            os << b;
        }
        if (ln.failure.empty() && ln.chi_q > 0.0) {
            std::snprintf(b, sizeof b,
                          "<path d=\"M%.1f %.1f V%.1f\" stroke=\"#7f8c8d\" stroke-dasharray=\"4 3\"/>\n"
                          "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">chi_q = %.4g 1/s</text>\n",
                          X(std::log10(ln.chi_q)), 0.5 * M, H - M, X(std::log10(ln.chi_q)) - 4.0,
                          // Below the burning branch, which ends at chi_q's top on the S-curve.
                          l.s_curve ? H - M - 6.0 : 0.5 * M + 12.0,
                          ln.chi_q);
            os << b;
            // T_max_q is NaN unless the search set it, and a NaN would be printed into the
            // coordinates.
            if (l.s_curve && std::isfinite(ln.T_max_q)) {
                std::snprintf(b, sizeof b,
                              "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"4\" fill=\"none\" stroke=\"black\"/>\n"
                              "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">turning point</text>\n"
                              "<text x=\"%.1f\" y=\"%.1f\" fill=\"#c0392b\">burning</text>\n"
                              "<text x=\"%.1f\" y=\"%.1f\" fill=\"#2980b9\">middle (dashed)</text>\n",
                              X(std::log10(ln.chi_q)), Y(ln.T_max_q), X(std::log10(ln.chi_q)) - 8.0,
                              Y(ln.T_max_q) + 4.0, M + 8.0, 0.5 * M + 12.0, M + 8.0, 0.5 * M + 26.0);
                os << b;
            }
        }
        // A few flamelets: first, two between, the one at chi_q, the extinguished.
        std::vector<std::size_t> pick;
        const std::size_t n = ln.entries.size();
        // For n = 22 this picks 0, 7, 14, 20 and 21. Short lines produce repeats, which the search
        // drops: n = 2 leaves 0 and 1. n - 1 cannot wrap around, since a line without entries has
        // already thrown above.
        for (std::size_t i : {std::size_t{0}, n / 3, (2 * n) / 3, n >= 2 ? n - 2 : 0, n - 1})
            if (std::find(pick.begin(), pick.end(), i) == pick.end()) pick.push_back(i);
        const char* colour[] = {"#f39c12", "#e67e22", "#d35400", "#c0392b", "#2c3e50"};
        // Counts the profiles drawn, not those picked, so a skipped flamelet leaves no gap in the
        // colours or in the legend, whose rows are 14 units apart.
        std::size_t c = 0;
        for (std::size_t i : pick) {
            const Entry& e = ln.entries[i];
            if (!e.solved()) continue;
            os << "<polyline fill=\"none\" stroke=\"" << colour[c % 5] << "\" points=\"";
            for (std::size_t j = 0; j < N; ++j) {
                std::snprintf(b, sizeof b, "%.1f,%.1f ", X2(l.Z[j]), Y2(e.T[j]));
                os << b;
            }
            os << "\"/>\n";
            std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">chi_st = %.3g%s</text>\n",
                          2 * W - 200.0, 0.5 * M + 14.0 * static_cast<double>(c), colour[c % 5], e.chi_st,
                          e.burning  ? ""
                          : e.middle ? " (middle)"
                                     : " (extinguished)");
            os << b;
            ++c;
        }
        os << "</svg>\n";
    });
}

}  // namespace fltable
