// Presets and the settings as a configuration file.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

bool given(const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

std::string real(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    std::string s = buf;
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

void apply_preset(const std::string& name, Settings& s, const std::vector<std::string>& g) {
    double anchor = 0.0, ln2 = 0.0;
    const char* fuel = nullptr;
    if (name == "dilmar") {
        fuel = "H2:1";
        anchor = 0.0285;
        ln2 = kLn2;
        s.layout = FixedLayout::dilmar;
    } else if (name == "ostrel") {
        fuel = "CH4:1";
        anchor = 0.05299999937415123;
        ln2 = 0.6931471824645996;  // held in single precision by that program
        s.layout = FixedLayout::ostrel;
    } else {
        throw UsageError("option --preset: dilmar or ostrel, not '" + name + "'");
    }
    s.preset = name;
    s.ln2 = ln2;
    if (!given(g, "fuel") && !given(g, "fuel-Y")) {
        s.fuel = fuel;
        s.fuel_mass = false;
    }
    if (!given(g, "oxidizer") && !given(g, "oxidizer-Y")) {
        s.oxidizer = kProgramsAir;
        s.oxidizer_mass = false;
    }
    if (!given(g, "T-fuel")) s.T_fuel = 300.0;
    if (!given(g, "T-oxidizer")) s.T_oxidizer = 300.0;
    if (!given(g, "P")) s.P_atm = {1.0};
    if (!given(g, "heat-loss")) s.heat_loss = {0.0};
    if (!given(g, "points")) s.points = 101;
    if (!given(g, "grid")) s.grid = "power";
    if (!given(g, "anchor")) s.anchor = anchor;
}

std::string config_text(const Settings& s) {
    std::ostringstream os;
    auto text = [&](const char* key, const std::string& v) {
        if (!v.empty()) os << key << " = " << quoted(v) << '\n';
    };
    auto list = [&](const char* key, const std::vector<double>& v) {
        os << key << " = [";
        for (std::size_t i = 0; i < v.size(); ++i) os << (i ? ", " : "") << real(v[i]);
        os << "]\n";
    };
    auto flag = [&](const char* key, bool v) { os << key << " = " << (v ? "true" : "false") << '\n'; };
    text("preset", s.preset);
    text("mech", s.mech);
    text("thermo", s.thermo);
    text(s.fuel_mass ? "fuel-Y" : "fuel", s.fuel);
    text(s.oxidizer_mass ? "oxidizer-Y" : "oxidizer", s.oxidizer);
    os << "T-fuel = " << real(s.T_fuel) << "\nT-oxidizer = " << real(s.T_oxidizer) << "\nT-min = " << real(s.T_min)
       << '\n';
    list("P", s.P_atm);
    list("heat-loss", s.heat_loss);
    if (s.grid_file.empty()) {
        os << "points = " << s.points << '\n';
        text("grid", s.grid);
    }
    text("grid-file", s.grid_file);
    if (s.anchor != 0.0) os << "anchor = " << real(s.anchor) << '\n';
    if (!s.species.empty()) {
        os << "species = [";
        for (std::size_t i = 0; i < s.species.size(); ++i) os << (i ? ", " : "") << quoted(s.species[i]);
        os << "]\n";
    }
    if (s.threads > 0) os << "threads = " << s.threads << '\n';
    flag("quiet", s.quiet);
    flag("keep-going", s.keep_going);
    flag("continuation", s.continuation);
    text("output", s.csv);
    text("hdf5", s.hdf5);
    text("fixed", s.fixed_dir);
    text("plot", s.plot);
    if (!s.pdf.empty()) {
        text("pdf", s.pdf);
        if (s.variance_file.empty()) os << "variance-levels = " << s.variance_levels << '\n';
        text("variance-file", s.variance_file);
    }
    return os.str();
}

std::map<std::string, std::string> file_attributes(const Settings& s, const Problem& p) {
    // How the run was carried out is no part of the table.
    Settings table_settings = s;
    table_settings.threads = 0;
    table_settings.quiet = false;
    return {{"mechanism", s.mech},
            {"mechanism_sha256", p.mech_sha256},
            {"thermo", s.thermo},
            {"fuel", (s.fuel_mass ? "mass fractions " : "mole fractions ") + s.fuel},
            {"oxidizer", (s.oxidizer_mass ? "mass fractions " : "mole fractions ") + s.oxidizer},
            {"stoichiometric_Z", mx::cli::full_precision(p.z_stoich)},
            {"settings", config_text(table_settings)}};
}

}  // namespace eqtable
