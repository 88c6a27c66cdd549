// The library's files in SI units: CSV, HDF5 and the SVG plot.
#include <hdf5.h>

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

struct Field {
    std::string name, unit;
    std::function<double(const Entry&, std::size_t n)> value;  // n: [S][Z] point of the entry
};

std::vector<Field> fields_of(const Library& l, const std::vector<std::string>& species) {
    std::vector<Field> f;
    auto scalar = [&](const char* name, const char* unit, std::vector<double> Entry::*v, double scale) {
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
    if (species.empty()) {
        for (std::size_t k = 0; k < l.species.size(); ++k) ks.push_back(k);
    } else {
        for (const std::string& s : species) {
            const auto it = std::find(l.species.begin(), l.species.end(), s);
            if (it == l.species.end()) throw UsageError("option --species: unknown species '" + s + "'");
            ks.push_back(static_cast<std::size_t>(it - l.species.begin()));
        }
    }
    const std::size_t kk = static_cast<std::size_t>(l.kk);
    for (std::size_t k : ks)
        f.push_back({"Y_" + l.species[k], "1", [k, kk](const Entry& e, std::size_t n) { return e.Y[n * kk + k]; }});
    return f;
}

void put(std::ostream& os, double v) {
    if (std::isnan(v)) {
        os << "NaN";
        return;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    os << buf;
}

double at_z(const std::vector<double>& Z, const std::vector<double>& v, double z) {
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(Z.begin(), Z.end(), z) - Z.begin());
    if (j == 0) return v.front();
    if (j >= Z.size()) return v.back();
    const double t = (z - Z[j - 1]) / (Z[j] - Z[j - 1]);
    return (1.0 - t) * v[j - 1] + t * v[j];
}

double T_max(const Entry& e, std::size_t nZ) {
    double m = -1.0;
    for (std::size_t j = 0; j < nZ && j < e.T.size(); ++j) m = std::max(m, e.T[j]);
    return m < 0.0 || e.failure.size() ? std::nan("") : m;
}

}  // namespace

void check_species(const Library& l, const std::vector<std::string>& species) { fields_of(l, species); }

void write_csv(const Library& l, const std::vector<std::string>& species, bool status_column, const std::string& path) {
    const std::vector<Field> fields = fields_of(l, species);
    const std::size_t nS = l.S.empty() ? 1 : l.S.size(), N = l.Z.size();
    write_atomically(path, [&](std::ostream& os) {
        os << "P,heat_loss,chi_st," << (l.S.empty() ? "" : "S,") << 'Z';
        for (const Field& f : fields) os << ',' << f.name;
        if (status_column) os << ",status";
        os << '\n';
        for (std::size_t ip = 0; ip < l.P.size(); ++ip)
            for (std::size_t ig = 0; ig < l.heat_loss.size(); ++ig)
                for (const Entry& e : l.line(ip, ig).entries)
                    for (std::size_t is = 0; is < nS; ++is)
                        for (std::size_t iz = 0; iz < N; ++iz) {
                            put(os, l.P[ip] * kPa);
                            os << ',';
                            put(os, l.heat_loss[ig]);
                            os << ',';
                            put(os, e.chi_st);
                            if (!l.S.empty()) {
                                os << ',';
                                put(os, l.S[is]);
                            }
                            os << ',';
                            put(os, l.Z[iz]);
                            for (const Field& f : fields) {
                                os << ',';
                                put(os, f.value(e, is * N + iz));
                            }
                            if (status_column)
                                os << ',' << (!e.failure.empty() ? "failed" : e.burning ? "burning" : "extinguished");
                            os << '\n';
                        }
    });
}

namespace {

struct Handle {
    hid_t id;
    herr_t (*close)(hid_t);
    ~Handle() {
        if (id >= 0) close(id);
    }
};

void ok(herr_t status, const std::string& what) {
    if (status < 0) throw std::runtime_error("HDF5: cannot write " + what);
}

void attribute(hid_t obj, const std::string& name, const std::string& value) {
    Handle type{H5Tcopy(H5T_C_S1), H5Tclose};
    ok(H5Tset_size(type.id, std::max<std::size_t>(value.size(), 1)), name);
    Handle space{H5Screate(H5S_SCALAR), H5Sclose};
    Handle a{H5Acreate2(obj, name.c_str(), type.id, space.id, H5P_DEFAULT, H5P_DEFAULT), H5Aclose};
    if (a.id < 0) throw std::runtime_error("HDF5: cannot create attribute " + name);
    const std::string v = value.empty() ? std::string(1, '\0') : value;
    ok(H5Awrite(a.id, type.id, v.data()), name);
}

template <class T>
void put_set(hid_t file, const std::string& name, const std::vector<hsize_t>& dims, const std::vector<T>& data,
             hid_t type, const std::string& unit) {
    Handle space{H5Screate_simple(static_cast<int>(dims.size()), dims.data(), nullptr), H5Sclose};
    Handle props{H5Pcreate(H5P_DATASET_CREATE), H5Pclose};
    H5Pset_obj_track_times(props.id, false);
    Handle set{H5Dcreate2(file, name.c_str(), type, space.id, H5P_DEFAULT, props.id, H5P_DEFAULT), H5Dclose};
    if (set.id < 0) throw std::runtime_error("HDF5: cannot create dataset " + name);
    ok(H5Dwrite(set.id, type, H5S_ALL, H5S_ALL, H5P_DEFAULT, data.data()), name);
    if (!unit.empty()) attribute(set.id, "units", unit);
}

}  // namespace

void write_hdf5(const Library& l, const std::vector<std::string>& species,
                const std::map<std::string, std::string>& attributes, const std::string& path) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    const std::vector<Field> fields = fields_of(l, species);
    const std::size_t nP = l.P.size(), nG = l.heat_loss.size(), nC = l.n_chi, N = l.Z.size();
    const std::size_t nS = l.S.empty() ? 1 : l.S.size();
    std::vector<std::uint8_t> image;
    {
        Handle fapl{H5Pcreate(H5P_FILE_ACCESS), H5Pclose};
        ok(H5Pset_fapl_core(fapl.id, 1 << 20, false), "the file in memory");
        Handle file{H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.id), H5Fclose};
        if (file.id < 0) throw std::runtime_error("cannot write " + path + ": HDF5 cannot create the file");
        std::vector<double> p;
        for (double v : l.P) p.push_back(v * kPa);
        put_set(file.id, "P", {nP}, p, H5T_NATIVE_DOUBLE, "Pa");
        put_set(file.id, "heat_loss", {nG}, l.heat_loss, H5T_NATIVE_DOUBLE, "1");
        put_set(file.id, "Z", {N}, l.Z, H5T_NATIVE_DOUBLE, "1");
        if (!l.S.empty()) put_set(file.id, "S", {nS}, l.S, H5T_NATIVE_DOUBLE, "1");
        // Per flamelet: its chi_st (each line has its own levels), T_max,
        // C at Z_st, burning; per line chi_q.
        std::vector<double> chi, tmax, cst, chiq;
        std::vector<int> burning;
        for (std::size_t ip = 0; ip < nP; ++ip)
            for (std::size_t ig = 0; ig < nG; ++ig) {
                const Line& ln = l.line(ip, ig);
                chiq.push_back(ln.failure.empty() ? ln.chi_q : std::nan(""));
                for (const Entry& e : ln.entries) {
                    chi.push_back(e.chi_st);
                    tmax.push_back(T_max(e, N));
                    std::vector<double> c(e.C.begin(), e.C.begin() + static_cast<std::ptrdiff_t>(N));
                    cst.push_back(at_z(l.Z, c, l.z_st));
                    burning.push_back(e.failure.empty() && e.burning ? 1 : 0);
                }
            }
        put_set(file.id, "chi_st", {nP, nG, nC}, chi, H5T_NATIVE_DOUBLE, "1/s");
        put_set(file.id, "T_max", {nP, nG, nC}, tmax, H5T_NATIVE_DOUBLE, "K");
        put_set(file.id, "C_st", {nP, nG, nC}, cst, H5T_NATIVE_DOUBLE, "1");
        put_set(file.id, "burning", {nP, nG, nC}, burning, H5T_NATIVE_INT, "1 = burning, 0 = extinguished or failed");
        put_set(file.id, "chi_q", {nP, nG}, chiq, H5T_NATIVE_DOUBLE, "1/s");
        std::vector<hsize_t> dims{nP, nG, nC};
        if (!l.S.empty()) dims.push_back(nS);
        dims.push_back(N);
        std::vector<double> v;
        v.reserve(nP * nG * nC * nS * N);
        for (const Field& f : fields) {
            v.clear();
            for (const Line& ln : l.lines)
                for (const Entry& e : ln.entries)
                    for (std::size_t n = 0; n < nS * N; ++n) v.push_back(f.value(e, n));
            put_set(file.id, f.name, dims, v, H5T_NATIVE_DOUBLE, f.unit);
        }
        for (const auto& [name, value] : attributes) attribute(file.id, name, value);
        if (H5Fflush(file.id, H5F_SCOPE_GLOBAL) < 0) throw std::runtime_error("cannot write " + path + ": HDF5 flush");
        const ssize_t size = H5Fget_file_image(file.id, nullptr, 0);
        if (size <= 0) throw std::runtime_error("cannot write " + path + ": HDF5 file image");
        image.resize(static_cast<std::size_t>(size));
        if (H5Fget_file_image(file.id, image.data(), image.size()) != size)
            throw std::runtime_error("cannot write " + path + ": HDF5 file image");
    }
    write_bytes(path, image);
}

void write_svg(const Library& l, const std::string& path) {
    const Line& ln = l.lines.front();
    const std::size_t N = l.Z.size();
    // Two panels: the S-curve on the left, T(Z) on the right.
    constexpr double W = 420.0, H = 300.0, M = 50.0;
    std::vector<std::pair<double, double>> curve;
    double tlo = 1e300, thi = -1e300, clo = 1e300, chi_hi = -1e300;
    for (const Entry& e : ln.entries) {
        if (!e.failure.empty() || !(e.chi_st > 0.0)) continue;
        const double t = T_max(e, N);
        curve.push_back({std::log10(e.chi_st), t});
        tlo = std::min(tlo, t);
        thi = std::max(thi, t);
        clo = std::min(clo, std::log10(e.chi_st));
        chi_hi = std::max(chi_hi, std::log10(e.chi_st));
    }
    if (curve.empty()) throw std::runtime_error("cannot plot: the first line has no flamelet");
    if (chi_hi <= clo) chi_hi = clo + 1.0;
    if (thi <= tlo) thi = tlo + 1.0;
    tlo = std::floor(tlo / 100.0) * 100.0;
    thi = std::ceil(thi / 100.0) * 100.0;
    auto X = [&](double lc) { return M + (lc - clo) / (chi_hi - clo) * (W - 1.5 * M); };
    auto Y = [&](double t) { return H - M + (tlo - t) / (thi - tlo) * (H - 1.5 * M); };
    auto X2 = [&](double z) { return W + M + z * (W - 1.5 * M); };
    auto Y2 = [&](double t) { return H - M - t / thi * (H - 1.5 * M); };
    write_atomically(path, [&](std::ostream& os) {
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
                x0, 0.5 * M, H - M, x0 + W - 1.5 * M, x0 + 0.5 * (W - 1.5 * M), H - 15.0, xl, x0 - 35.0, 0.5 * H,
                x0 - 35.0, 0.5 * H, yl);
            os << b;
        };
        axes(M, "log10 chi_st (1/s)", "T_max (K)");
        axes(W + M, "Z", "T (K)");
        for (int d = static_cast<int>(std::ceil(clo)); d <= static_cast<int>(std::floor(chi_hi)); ++d) {
            std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%d</text>\n", X(d),
                          H - M + 14.0, d);
            os << b;
        }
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
            if (!e.failure.empty() || !e.burning) continue;
            std::snprintf(b, sizeof b, "%.1f,%.1f ", X(std::log10(e.chi_st)), Y(T_max(e, N)));
            os << b;
        }
        os << "\"/>\n";
        for (const Entry& e : ln.entries) {
            if (!e.failure.empty() || !(e.chi_st > 0.0)) continue;
            std::snprintf(b, sizeof b, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"2.5\" fill=\"%s\"/>\n",
                          X(std::log10(e.chi_st)), Y(T_max(e, N)), e.burning ? "#c0392b" : "#2c3e50");
            os << b;
        }
        if (ln.failure.empty() && ln.chi_q > 0.0) {
            std::snprintf(b, sizeof b,
                          "<path d=\"M%.1f %.1f V%.1f\" stroke=\"#7f8c8d\" stroke-dasharray=\"4 3\"/>\n"
                          "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">chi_q = %.4g 1/s</text>\n",
                          X(std::log10(ln.chi_q)), 0.5 * M, H - M, X(std::log10(ln.chi_q)) - 4.0, 0.5 * M + 12.0,
                          ln.chi_q);
            os << b;
        }
        // A few flamelets: first, two between, the one at chi_q, the extinguished.
        std::vector<std::size_t> pick;
        const std::size_t n = ln.entries.size();
        for (std::size_t i : {std::size_t{0}, n / 3, (2 * n) / 3, n >= 2 ? n - 2 : 0, n - 1})
            if (std::find(pick.begin(), pick.end(), i) == pick.end()) pick.push_back(i);
        const char* colour[] = {"#f39c12", "#e67e22", "#d35400", "#c0392b", "#2c3e50"};
        std::size_t c = 0;
        for (std::size_t i : pick) {
            const Entry& e = ln.entries[i];
            if (!e.failure.empty()) continue;
            os << "<polyline fill=\"none\" stroke=\"" << colour[c % 5] << "\" points=\"";
            for (std::size_t j = 0; j < N; ++j) {
                std::snprintf(b, sizeof b, "%.1f,%.1f ", X2(l.Z[j]), Y2(e.T[j]));
                os << b;
            }
            os << "\"/>\n";
            std::snprintf(b, sizeof b, "<text x=\"%.1f\" y=\"%.1f\" fill=\"%s\">chi_st = %.3g%s</text>\n",
                          2 * W - 185.0, 0.5 * M + 14.0 * static_cast<double>(c), colour[c % 5], e.chi_st,
                          e.burning ? "" : " (extinguished)");
            os << b;
            ++c;
        }
        os << "</svg>\n";
    });
}

}  // namespace fltable
