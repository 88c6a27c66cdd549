#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "io/replace.h"
#include "tools/eqtable/output.h"

namespace eqtable {

namespace {
// Units between the library's CGS and SI.
constexpr double kPa = 0.1, kJPerKg = 1.0e-4, kKgPerM3 = 1.0e3;
}  // namespace

std::vector<Axis> axes_of(const Table& t) {
    std::vector<Axis> a;
    std::vector<double> p;
    for (double v : t.P) p.push_back(v * kPa);
    a.push_back({"P", "Pa", p});
    a.push_back({"heat_loss", "1", t.heat_loss});
    if (!t.S.empty()) a.push_back({"S", "1", t.S});
    a.push_back({"Z", "1", t.Z});
    return a;
}

std::vector<Column> columns_of(const Table& t, const std::vector<std::string>& species) {
    std::vector<Column> c;
    auto scalar = [&](const char* name, const char* unit, const std::vector<double>& v, double scale) {
        c.push_back({name, unit, [&v, scale](std::size_t n) { return v[n] * scale; }});
    };
    scalar("h", "J/kg", t.h, kJPerKg);
    scalar("T_cc", "K", t.T_cc, 1.0);
    scalar("rho_cc", "kg/m3", t.rho_cc, kKgPerM3);
    scalar("T_eq", "K", t.T_eq, 1.0);
    scalar("rho_eq", "kg/m3", t.rho_eq, kKgPerM3);
    scalar("W_eq", "kg/kmol", t.W_eq, 1.0);
    const std::size_t kk = static_cast<std::size_t>(t.kk);
    auto mass_fraction = [&](const std::string& prefix, const Values& y, int k) {
        const std::size_t off = static_cast<std::size_t>(k - 1);
        c.push_back({prefix + t.species[off], "1", [&y, kk, off](std::size_t n) { return y[n * kk + off]; }});
    };
    std::vector<int> eq;
    if (species.empty()) {
        for (int k = 1; k <= t.kk; ++k) eq.push_back(k);
    } else {
        for (const std::string& name : species) {
            const auto it = std::find(t.species.begin(), t.species.end(), name);
            if (it == t.species.end()) throw UsageError("option --species: unknown species '" + name + "'");
            eq.push_back(static_cast<int>(it - t.species.begin()) + 1);
        }
    }
    for (int k : eq) mass_fraction("Y_eq_", t.Y_eq, k);
    for (int k : t.cc_species) mass_fraction("Y_cc_", t.Y_cc, k);
    return c;
}

void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& fill) {
    if (path == "-") {
        fill(std::cout);
        std::cout.flush();
        if (!std::cout) throw std::runtime_error("cannot write standard output");
        return;
    }
    std::ostringstream out;
    fill(out);
    const std::string text = out.str();
    write_bytes(path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    std::string error;
    if (!mx::replace_file(path, bytes, &error)) throw std::runtime_error(error);
}

}  // namespace eqtable
