// From settings to a checked problem: the mechanism, the streams, the grid,
// the chain of complete combustion.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/linkfile.h"
#include "mvlib/mvlib.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/sha256.h"
#include "tools/mvinterp/interp.h"

namespace eqtable {

namespace {

constexpr int kMechUnit = 10;
constexpr int kLoadLog = 15;

using mvinterp::trim;
using mvinterp::upper;

std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot open mechanism file '" + path + "'");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A linking file starts with a record length word; a text mechanism with text.
bool looks_like_text(const std::string& bytes) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), 4);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (!(std::isprint(c) || std::isspace(c))) return false;
    }
    return n > 0;
}

// "FILE:LINE: message" (no line for the file as a whole).
std::string located(const mvinterp::Diagnostic& d) {
    std::string out = d.file;
    if (d.line > 0) {
        out += ':';
        out += std::to_string(d.line);
    }
    out += ": ";
    out += d.message;
    return out;
}

struct ConsoleMuted {
    std::streambuf* saved = std::cout.rdbuf(nullptr);
    ~ConsoleMuted() {
        std::cout.rdbuf(saved);
        std::cout.clear();
    }
};

}  // namespace

mx::cli::Mechanism load_mechanism(const std::string& mech, const std::string& thermo, std::string& sha,
                                  mx::Mechanism& runner) {
    const std::string bytes = read_bytes(mech);
    sha = sha256_hex(bytes);
    std::vector<std::uint8_t> linking(bytes.begin(), bytes.end());
    std::string log;
    mx::units::capture(kLoadLog, &log);
    try {
        if (looks_like_text(bytes)) {
            mvinterp::Result r = mvinterp::interpret(mech, thermo);
            if (!r.errors.empty()) {
                const mvinterp::Diagnostic& e = r.errors.front();
                throw UsageError(located(e) + (r.errors.size() > 1
                                                   ? " (and " + std::to_string(r.errors.size() - 1) + " more errors)"
                                                   : ""));
            }
            for (const mvinterp::Diagnostic& n : r.notes)
                mx::units::write_line(mx::units::kStderr, "eqtable: note: " + located(n));
            linking = mx::encode_linking_file(r.link);
            mx::units::open_record_input(kMechUnit, linking);
        } else if (mx::units::open_record_input(kMechUnit, mech) != 0) {
            throw UsageError("cannot open mechanism file '" + mech + "'");
        }
        mx::cli::Mechanism m = mx::cli::load_mechanism_unit(kMechUnit, kLoadLog);
        mx::units::capture(kLoadLog, nullptr);
        {
            // That loader writes the library's banner on the console, where
            // a table on standard output must not get it.
            const ConsoleMuted muted;
            runner = mx::load_mechanism(linking);
        }
        return m;
    } catch (const mx::FatalStop&) {
        mx::units::capture(kLoadLog, nullptr);
        std::string last;
        std::istringstream lines(log);
        for (std::string l; std::getline(lines, l);)
            if (!trim(l).empty()) last = trim(l);
        throw UsageError("cannot load mechanism '" + mech + "'" + (last.empty() ? "" : ": " + last));
    } catch (...) {
        mx::units::capture(kLoadLog, nullptr);
        throw;
    }
}

namespace {

struct ElementTable {
    std::vector<std::string> names;  // upper case
    std::vector<double> awt;
    std::vector<int> ncf;  // atoms of element m in species k: ncf[(k-1)*ne + m-1]
    std::vector<double> wt;
    int ne = 0;
    int atoms(int k, const char* element) const {
        for (int m = 0; m < ne; ++m)
            if (names[static_cast<std::size_t>(m)] == element) return ncf[static_cast<std::size_t>((k - 1) * ne + m)];
        return 0;
    }
};

ElementTable elements_of(mx::cli::Mechanism& m) {
    ElementTable t;
    t.ne = m.nelem;
    for (int e = 1; e <= m.nelem; ++e) t.names.push_back(upper(trim(mx::NameView(m.elements)(e))));
    t.awt.assign(static_cast<std::size_t>(m.nelem), 0.0);
    t.ncf.assign(static_cast<std::size_t>(m.nelem * m.nspec), 0);
    t.wt.assign(static_cast<std::size_t>(m.nspec), 0.0);
    mx::MVAWT(m.i(), m.r(), mx::RView(t.awt));
    mx::MVNCF(m.nelem, m.i(), m.r(), mx::IView(t.ncf));
    mx::MVWT(m.i(), m.r(), mx::RView(t.wt));
    return t;
}

int index_of(mx::cli::Mechanism& m, const char* name) {
    int k = 0;
    mx::MVCOMP(name, mx::NameView(m.species), m.nspec, k);
    return k;
}

double enthalpy(mx::cli::Mechanism& m, double T, std::vector<double>& Y) {
    double h = 0.0;
    mx::MVHBMS(T, mx::RView(Y), m.i(), m.r(), h);
    return h;
}

std::vector<double> grid_from_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw UsageError("option --grid-file: cannot open '" + path + "'");
    std::vector<double> z;
    std::string word;
    while (in >> word) {
        for (char& c : word)
            if (c == ',') c = ' ';
        std::istringstream parts(word);
        for (std::string w; parts >> w;) z.push_back(mx::cli::number(w, "grid-file"));
    }
    if (z.size() < 2) throw UsageError("option --grid-file: at least 2 points are needed");
    for (std::size_t i = 0; i < z.size(); ++i) {
        if (z[i] < 0.0 || z[i] > 1.0) throw UsageError("option --grid-file: value outside [0, 1]");
        if (i > 0 && !(z[i] > z[i - 1])) throw UsageError("option --grid-file: values not ascending");
    }
    return z;
}

void warn_outside_fits(mx::cli::Mechanism& m, const std::vector<double>& Y, double T, const std::string& what) {
    int limtmp = 0;
    mx::MVMXTP(m.i(), limtmp);
    constexpr int kCoefDim = 32;
    std::vector<int> nt(static_cast<std::size_t>(m.nspec));
    std::vector<double> tmp(static_cast<std::size_t>(limtmp * m.nspec));
    std::vector<double> thm(static_cast<std::size_t>(kCoefDim * std::max(limtmp - 1, 1) * m.nspec));
    mx::MVATHM(kCoefDim, std::max(limtmp - 1, 1), m.i(), m.r(), limtmp, mx::IView(nt), mx::RView(tmp), mx::RView(thm));
    for (int k = 1; k <= m.nspec; ++k) {
        if (Y[static_cast<std::size_t>(k - 1)] <= 0.0) continue;
        const double lo = tmp[static_cast<std::size_t>((k - 1) * limtmp)];
        const double hi = tmp[static_cast<std::size_t>((k - 1) * limtmp + nt[static_cast<std::size_t>(k - 1)] - 1)];
        if (T < lo || T > hi)
            mx::units::write_line(mx::units::kStderr,
                                  "eqtable: warning: " + what + " " + mx::fmt::real_text(T) +
                                      " K lies outside the fits of " + trim(mx::NameView(m.species)(k)) + " (" +
                                      mx::fmt::real_text(lo) + " to " + mx::fmt::real_text(hi) + " K)");
    }
}

}  // namespace

std::vector<double> stream_fractions(const std::string& text, const std::string& option, mx::NameView species,
                                     bool mass) {
    std::vector<double> f(static_cast<std::size_t>(species.size()), 0.0);
    double sum = 0.0;
    for (const auto& [name, v] : mx::cli::pairs(text, option)) {
        const int k = mx::cli::species_index(name, option, species);
        if (v < 0.0) throw UsageError("option --" + option + ": negative fraction for '" + name + "'");
        f[static_cast<std::size_t>(k - 1)] = v;
        sum += v;
    }
    if (!(sum > 0.0)) throw UsageError("option --" + option + ": the fractions sum to zero");
    // Mole fractions are normalised by the conversion to mass fractions, as
    // the programs leave them; mass fractions here.
    if (mass)
        for (double& v : f) v /= sum;
    return f;
}

std::vector<double> element_mass_fractions(mx::cli::Mechanism& m, const double* Y) {
    const ElementTable t = elements_of(m);
    std::vector<double> z(static_cast<std::size_t>(t.ne), 0.0);
    for (int k = 1; k <= m.nspec; ++k)
        for (int e = 0; e < t.ne; ++e)
            z[static_cast<std::size_t>(e)] += t.ncf[static_cast<std::size_t>((k - 1) * t.ne + e)] *
                                              t.awt[static_cast<std::size_t>(e)] * Y[k - 1] /
                                              t.wt[static_cast<std::size_t>(k - 1)];
    return z;
}

double stoichiometric_z(mx::cli::Mechanism& m, const std::vector<double>& y_fuel, const std::vector<double>& y_ox) {
    const ElementTable t = elements_of(m);
    // Bilger's coupling function: 2 Z_C/W_C + Z_H/(2 W_H) - Z_O/W_O.
    auto beta = [&](const std::vector<double>& y) {
        const std::vector<double> z = element_mass_fractions(m, y.data());
        double b = 0.0;
        for (int e = 0; e < t.ne; ++e) {
            const double w = t.awt[static_cast<std::size_t>(e)];
            const std::string& n = t.names[static_cast<std::size_t>(e)];
            const double ze = z[static_cast<std::size_t>(e)];
            if (n == "C") b += 2.0 * ze / w;
            if (n == "H") b += 0.5 * ze / w;
            if (n == "O") b -= ze / w;
        }
        return b;
    };
    const double bf = beta(y_fuel), bo = beta(y_ox);
    return -bo / (bf - bo);
}

std::vector<std::vector<mx::OxidisedSpecies>> combustion_stages(mx::cli::Mechanism& m,
                                                                const std::vector<bool>& present) {
    const ElementTable t = elements_of(m);
    const int kh2 = index_of(m, "H2"), kco = index_of(m, "CO"), kh2o = index_of(m, "H2O"), kco2 = index_of(m, "CO2"),
              kn2 = index_of(m, "N2");
    auto need = [&](int k, const char* name, const std::string& why) {
        if (k < 1)
            throw UsageError("complete combustion needs " + std::string(name) + " (" + why +
                             "), which the mechanism lacks");
    };
    std::vector<mx::OxidisedSpecies> first;
    bool h_present = false, c_present = false;
    for (int k = 1; k <= m.nspec; ++k) {
        if (!present[static_cast<std::size_t>(k - 1)]) continue;
        const int c = t.atoms(k, "C"), h = t.atoms(k, "H"), o = t.atoms(k, "O"), n = t.atoms(k, "N");
        h_present = h_present || h > 0;
        c_present = c_present || c > 0;
        if (k == kh2 || k == kco || k == kh2o || k == kco2 || (c == 0 && h == 0)) continue;
        const std::string name = trim(mx::NameView(m.species)(k));
        if (c > 0) need(kco, "CO", "for " + name);
        if (h > 0) need(kh2, "H2", "for " + name);
        if (n > 0) need(kn2, "N2", "for " + name);
        // CxHyOzNw + (x - z)/2 O2 -> x CO + y/2 H2 + w/2 N2
        mx::OxidisedSpecies s;
        s.k = k;
        s.o2 = 0.5 * (c - o);
        if (c > 0) s.products.push_back({kco, static_cast<double>(c)});
        if (h > 0) s.products.push_back({kh2, 0.5 * h});
        if (n > 0) s.products.push_back({kn2, 0.5 * n});
        first.push_back(s);
    }
    std::vector<std::vector<mx::OxidisedSpecies>> stages;
    // Species that give O2 back burn before those that take it.
    std::vector<mx::OxidisedSpecies> giving;
    std::copy_if(first.begin(), first.end(), std::back_inserter(giving), [](auto& s) { return s.o2 <= 0.0; });
    std::erase_if(first, [](auto& s) { return s.o2 <= 0.0; });
    if (!giving.empty()) stages.push_back(giving);
    stages.push_back(first);
    if (h_present) {
        need(kh2, "H2", "hydrogen in the streams");
        need(kh2o, "H2O", "hydrogen in the streams");
        stages.push_back({{kh2, 0.5, {{kh2o, 1.0}}}});
    }
    if (c_present) {
        need(kco, "CO", "carbon in the streams");
        need(kco2, "CO2", "carbon in the streams");
        stages.push_back({{kco, 0.5, {{kco2, 1.0}}}});
    }
    return stages;
}

Problem prepare(const Settings& s) {
    if (s.mech.empty()) throw UsageError("option --mech is required");
    for (double p : s.P_atm)
        if (!(p > 0.0)) throw UsageError("option --P: pressures must be positive");
    if (s.P_atm.empty()) throw UsageError("option --P: no pressure given");
    for (double g : s.heat_loss)
        if (!(g >= 0.0 && g <= 1.0)) throw UsageError("option --heat-loss: levels must lie in [0, 1]");
    if (s.heat_loss.empty()) throw UsageError("option --heat-loss: no level given");
    if (s.grid_file.empty() && s.points < 2) throw UsageError("option --points: at least 2 points are needed");
    if (s.anchor != 0.0 && !(s.anchor > 0.0 && s.anchor < 1.0))
        throw UsageError("option --anchor: the anchor must lie in (0, 1)");
    if (s.grid != "power" && s.grid != "uniform") throw UsageError("option --grid: power or uniform");
    if (s.fuel.empty()) throw UsageError("option --fuel (or --fuel-Y) is required");
    for (double T : {s.T_fuel, s.T_oxidizer, s.T_min})
        if (!(T > 0.0)) throw UsageError("temperatures must be positive");

    Problem p;
    p.mech = load_mechanism(s.mech, s.thermo, p.mech_sha256, p.runner);
    mx::cli::Mechanism& m = p.mech;
    // The equilibrium wrapper's fixed arrays would refuse every point.
    constexpr int kWrapperRoom = 100;
    if (m.nspec > kWrapperRoom || m.nelem > kWrapperRoom)
        throw UsageError("the mechanism has more than 100 species or elements, more than the equilibrium holds");
    p.kk = m.nspec;
    for (int k = 1; k <= m.nspec; ++k) p.species.push_back(trim(mx::NameView(m.species)(k)));
    double ru = 0.0, ruc = 0.0;
    mx::MVRP(m.i(), m.r(), ru, ruc, p.patm);

    mx::NameView names(m.species);
    auto to_mass = [&](const std::string& text, const char* option, bool mass) {
        std::vector<double> f = stream_fractions(text, option, names, mass);
        if (mass) return f;
        std::vector<double> y(f.size());
        mx::MVXTY(mx::RView(f), m.i(), m.r(), mx::RView(y));
        return y;
    };
    p.fuel.Y = to_mass(s.fuel, s.fuel_mass ? "fuel-Y" : "fuel", s.fuel_mass);
    p.oxidizer.Y = to_mass(s.oxidizer, s.oxidizer_mass ? "oxidizer-Y" : "oxidizer", s.oxidizer_mass);
    p.fuel.T = s.T_fuel;
    p.oxidizer.T = s.T_oxidizer;

    p.ko2 = index_of(m, "O2");
    if (p.ko2 < 1 || !(p.oxidizer.Y[static_cast<std::size_t>(p.ko2 - 1)] > 0.0))
        throw UsageError("the oxidizer holds no O2");
    const ElementTable t = elements_of(m);
    bool burnable = false;
    for (int k = 1; k <= m.nspec; ++k)
        if (p.fuel.Y[static_cast<std::size_t>(k - 1)] > 0.0) {
            burnable = burnable || t.atoms(k, "C") > 0 || t.atoms(k, "H") > 0;
            p.fuel_carbon = p.fuel_carbon || t.atoms(k, "C") > 0;
        }
    if (!burnable) throw UsageError("the fuel holds no burnable atoms (C or H)");

    std::vector<bool> present(static_cast<std::size_t>(m.nspec));
    for (std::size_t k = 0; k < present.size(); ++k) present[k] = p.fuel.Y[k] > 0.0 || p.oxidizer.Y[k] > 0.0;
    p.stages = combustion_stages(m, present);
    std::vector<bool> held = present;
    held[static_cast<std::size_t>(p.ko2 - 1)] = true;
    for (const auto& stage : p.stages)
        for (const mx::OxidisedSpecies& sp : stage)
            for (const auto& prod : sp.products) held[static_cast<std::size_t>(prod.k - 1)] = true;
    for (int k = 1; k <= m.nspec; ++k)
        if (held[static_cast<std::size_t>(k - 1)]) p.cc_species.push_back(k);

    warn_outside_fits(m, p.fuel.Y, s.T_fuel, "the fuel temperature");
    warn_outside_fits(m, p.oxidizer.Y, s.T_oxidizer, "the oxidizer temperature");
    std::vector<double> held_y(held.begin(), held.end());
    warn_outside_fits(m, held_y, s.T_min, "--T-min");
    p.fuel.h = enthalpy(m, s.T_fuel, p.fuel.Y);
    p.oxidizer.h = enthalpy(m, s.T_oxidizer, p.oxidizer.Y);

    p.z_stoich = stoichiometric_z(m, p.fuel.Y, p.oxidizer.Y);
    p.anchor = s.anchor != 0.0 ? s.anchor : p.z_stoich;
    if (!(p.anchor > 0.0 && p.anchor < 1.0))
        throw UsageError("the stoichiometric mixture fraction of these streams lies outside (0, 1); give --anchor");

    if (!s.grid_file.empty()) {
        p.Z = grid_from_file(s.grid_file);
    } else if (s.grid == "uniform") {
        for (int i = 0; i < s.points; ++i) p.Z.push_back(static_cast<double>(i) / (s.points - 1));
    } else {
        p.Z = mx::power_grid(s.points, p.anchor, s.ln2);
    }
    for (double pa : s.P_atm) p.P.push_back(pa * p.patm);
    p.heat_loss = s.heat_loss;
    p.T_min = s.T_min;
    return p;
}

}  // namespace eqtable
