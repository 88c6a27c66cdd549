// From settings to a checked problem: the mechanism, the streams, the grid,
// the chain of complete combustion.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <thread>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/linkfile.h"
#include "mvlib/mvlib.h"
#include "tools/eqtable/eqtable.h"
#include "tools/eqtable/pdf.h"
#include "tools/eqtable/sha256.h"
#include "tools/mvinterp/interp.h"

namespace eqtable {

namespace {

constexpr int kMechUnit = 10;
constexpr int kLoadLog = 15;

using mvinterp::trim;
using mvinterp::upper;

// Binary mode keeps the bytes as they are on disk, which both the hash and the linking file loader
// depend on. Only a file that cannot be opened throws here; an empty one comes back as an empty
// string.
std::string read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw UsageError("cannot open mechanism file '" + path + "'");
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A linking file starts with a record length word; a text mechanism with text.
bool looks_like_text(const std::string& bytes) {
    // Four bytes cover the length word. A length below 2^24 has a zero byte in either byte order,
    // and zero is neither printable nor space: a record of 80 bytes begins 50 00 00 00 in
    // hexadecimal on a little-endian machine, and its second byte settles it. An empty file is not
    // text, so it goes to the linking file loader.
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

}  // namespace

// Text and linking files end in the same loader: text is interpreted and encoded as a linking file
// first, a linking file is passed on as read. `sha` is an output that another thread may be
// writing, so the caller must leave it alone until the call returns or throws. `species_only`
// matters for text alone.
mx::Mechanism load_mechanism(const std::string& mech, const std::string& thermo, std::string& sha,
                             bool species_only, const std::string& program) {
    const std::string bytes = read_bytes(mech);
    // The hash is computed beside the interpretation, which does not need it.
    std::jthread hashing;
    try {
        // The task reads `bytes` and writes `sha` by reference. `hashing` is declared after
        // `bytes` and so is destroyed, and joined, before it; this holds on the throwing paths
        // too, and `sha` is complete by the time the caller has the mechanism. Declaring them the
        // other way round would free the bytes under the running hash.
        hashing = std::jthread([&] { sha = sha256_hex(bytes); });
    } catch (const std::system_error&) {
        // Where the system gives no thread, the hash is taken here at the cost of time only.
        sha = sha256_hex(bytes);
    }
    std::vector<std::uint8_t> linking(bytes.begin(), bytes.end());
    if (looks_like_text(bytes)) {
        mvinterp::Result r = species_only ? mvinterp::interpret(mech, thermo, mvinterp::Scope::SpeciesOnly)
                                          : mvinterp::interpret_for_equilibrium(mech, thermo);
        // The first error is told in full and the others only counted: three errors give the first
        // one's text and " (and 2 more errors)". Notes are printed only when there is no error.
        if (!r.errors.empty()) {
            const mvinterp::Diagnostic& e = r.errors.front();
            throw UsageError(located(e) + (r.errors.size() > 1
                                               ? " (and " + std::to_string(r.errors.size() - 1) + " more errors)"
                                               : ""));
        }
        for (const mvinterp::Diagnostic& n : r.notes)
            mx::units::write_line(mx::units::kStderr, program + ": note: " + located(n));
        // This replaces the copy of the text made above, so that what is loaded below is a linking
        // file in both cases.
        linking = mx::encode_linking_file(r.link);
    }
    // The loader's banner and messages are kept from the console, where a
    // table on standard output must not get them; a failure's last line is told.
    std::string log;
    try {
        return mx::load_mechanism(linking, &log);
    } catch (const mx::FatalStop&) {
        // The last line of the log that is not blank goes into the message; with an empty log the
        // message ends after the file's name.
        std::string last;
        std::istringstream lines(log);
        for (std::string l; std::getline(lines, l);)
            if (!trim(l).empty()) last = trim(l);
        throw UsageError("cannot load mechanism '" + mech + "'" + (last.empty() ? "" : ": " + last));
    }
}

namespace {

// The mechanism's element data copied out of the workspace, so that it outlives the one made in
// elements_of. `ncf` holds one row of `ne` counts for each species: with ne = 4, species 2 starts
// at index 4.
struct ElementTable {
    std::vector<std::string> names;  // upper case
    std::vector<double> awt;
    std::vector<int> ncf;  // atoms of element m in species k: ncf[(k-1)*ne + m-1]
    std::vector<double> wt;
    int ne = 0;
    // Species count from 1, elements from 0. An element the mechanism does not have gives 0 rather
    // than an error, so callers may ask for "C" in a hydrogen mechanism. `element` must be in
    // upper case, as the names are.
    int atoms(int k, const char* element) const {
        for (int m = 0; m < ne; ++m)
            if (names[static_cast<std::size_t>(m)] == element) return ncf[static_cast<std::size_t>((k - 1) * ne + m)];
        return 0;
    }
};

// The arrays are given their full size before the calls that fill them through views. The names
// are trimmed and put in upper case, since the comparisons with symbols elsewhere are exact.
ElementTable elements_of(const mx::Mechanism& m) {
    mx::Workspace w(m);
    ElementTable t;
    t.ne = m.nelem;
    mx::NameArray names = m.elements;
    for (int e = 1; e <= m.nelem; ++e) t.names.push_back(upper(trim(mx::NameView(names)(e))));
    t.awt.assign(static_cast<std::size_t>(m.nelem), 0.0);
    t.ncf.assign(static_cast<std::size_t>(m.nelem * m.nspec), 0);
    t.wt.assign(static_cast<std::size_t>(m.nspec), 0.0);
    mx::MVAWT(w.i(), w.r(), mx::RView(t.awt));
    mx::MVNCF(m.nelem, w.i(), w.r(), mx::IView(t.ncf));
    mx::MVWT(w.i(), w.r(), mx::RView(t.wt));
    return t;
}

// A negative count becomes 0; cast directly it would wrap to a huge size.
std::size_t to_size(int n) { return static_cast<std::size_t>(std::max(n, 0)); }

// A grid whose inner points crowd onto an end has no table between them.
void check_grid(const std::vector<double>& Z, double anchor) {
    constexpr double kNearEnd = 1.0e-6;
    // Two points are the ends alone, with no inner point to ask for. A longer grid needs at least
    // one inner point farther than kNearEnd from both ends.
    bool inside = Z.size() <= 2;
    for (std::size_t i = 1; i < Z.size(); ++i) {
        // The comparison is negated so that a NaN is refused along with equal or falling points.
        if (!(Z[i] > Z[i - 1]))
            throw UsageError("the grid's points coincide near Z = " + mx::fmt::real_text(Z[i]) + " (anchor " +
                             mx::cli::full_precision(anchor) + "); give --anchor or --grid uniform");
        if (i + 1 < Z.size() && Z[i] > kNearEnd && Z[i] < 1.0 - kNearEnd) inside = true;
    }
    if (!inside)
        throw UsageError("every inner point of the grid lies within 1e-6 of Z = 0 or 1 (anchor " +
                         mx::cli::full_precision(anchor) + "); give --anchor or --grid uniform");
}

// n points by the --grid rule.
std::vector<double> rule_grid(const Settings& s, int n, double anchor) {
    // The anchor shapes only the power grid. The uniform one divides the index by n - 1, not
    // adding up a step, so its last point is exactly 1: n = 5 gives 0, 0.25, 0.5, 0.75, 1.
    if (s.grid != Grid::uniform) return mx::power_grid(n, anchor, s.ln2);
    std::vector<double> z;
    for (int i = 0; i < n; ++i) z.push_back(static_cast<double>(i) / (n - 1));
    return z;
}

}  // namespace

// Reads a stream's "name:value" pairs into a vector with one place per species, where species k is
// at k - 1 and those not named stay 0. The result sums to 1 only for mass fractions; mole
// fractions keep the scale they were given in.
std::vector<double> stream_fractions(const std::string& text, const std::string& option, mx::NameView species,
                                     bool mass, const std::string& program) {
    std::vector<double> f(static_cast<std::size_t>(species.size()), 0.0);
    double sum = 0.0;
    for (const auto& [name, v] : mx::cli::pairs(text, option)) {
        std::string note;
        const int k = mx::cli::species_index(name, option, species, &note);
        if (!note.empty()) mx::units::write_line(mx::units::kStderr, program + ": note: " + note);
        if (v < 0.0) throw UsageError("option --" + option + ": negative fraction for '" + name + "'");
        f[static_cast<std::size_t>(k - 1)] = v;
        sum += v;
    }
    // Also true of a NaN sum, and it keeps the division below from dividing by zero.
    if (!(sum > 0.0)) throw UsageError("option --" + option + ": the fractions sum to zero");
    // Mole fractions are normalised by the conversion to mass fractions, as
    // the programs leave them; mass fractions here.
    if (mass)
        for (double& v : f) v /= sum;
    return f;
}

// Sums n W_e Y_k / W_k over the species, n being the atoms of the element in species k. Pure CH4
// gives about 12.011 / 16.043 = 0.749 for carbon and the rest for hydrogen. `Y` must hold nspec
// values; the result is in the mechanism's order of elements.
std::vector<double> element_mass_fractions(const mx::Mechanism& m, const double* Y) {
    const ElementTable t = elements_of(m);
    std::vector<double> z(static_cast<std::size_t>(t.ne), 0.0);
    for (int k = 1; k <= m.nspec; ++k)
        for (int e = 0; e < t.ne; ++e)
            z[static_cast<std::size_t>(e)] += t.ncf[static_cast<std::size_t>((k - 1) * t.ne + e)] *
                                              t.awt[static_cast<std::size_t>(e)] * Y[k - 1] /
                                              t.wt[static_cast<std::size_t>(k - 1)];
    return z;
}

double stoichiometric_z(const mx::Mechanism& m, const std::vector<double>& y_fuel, const std::vector<double>& y_ox) {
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
    // The coupling function is linear in the mixture fraction and zero at the stoichiometric
    // mixture, so the root lies on the line from `bo` at Z = 0 to `bf` at Z = 1. For CH4 in air
    // with 0.233 of O2 by mass, bf is about 0.2494 and bo about -0.01456, which gives 0.01456 /
    // 0.264 = 0.055. Equal values give no finite result, which the range test in prepare refuses
    // when it becomes the anchor.
    const double bf = beta(y_fuel), bo = beta(y_ox);
    return -bo / (bf - bo);
}

// Finds a species by its atoms, using names only to choose between several of the same
// composition. Returns its number from 1, or 0 when the formula has an element the mechanism lacks
// or no species matches, so callers must test for k < 1 before they index.
int species_by_formula(const mx::Mechanism& m, const std::string& formula) {
    const ElementTable t = elements_of(m);
    std::vector<int> want(static_cast<std::size_t>(t.ne), 0);
    for (std::size_t i = 0; i < formula.size();) {
        std::size_t j = i + 1;
        while (j < formula.size() && std::islower(static_cast<unsigned char>(formula[j]))) ++j;
        // A symbol is one character and the lower-case letters after it, so case matters in
        // `formula`: "CO" is carbon and oxygen, "Co" a single symbol.
        const std::string symbol = upper(formula.substr(i, j - i));
        int count = 0;
        for (; j < formula.size() && std::isdigit(static_cast<unsigned char>(formula[j])); ++j)
            count = 10 * count + (formula[j] - '0');
        const auto e = std::find(t.names.begin(), t.names.end(), symbol);
        if (e == t.names.end()) return 0;
        // A symbol without a number counts once, and repeated symbols add up: "CH3OH" wants one C,
        // four H and one O.
        want[static_cast<std::size_t>(e - t.names.begin())] += std::max(count, 1);
        i = j;
    }
    int first = 0, caseless = 0;
    for (int k = 1; k <= m.nspec; ++k) {
        const auto row = t.ncf.begin() + static_cast<std::ptrdiff_t>((k - 1) * t.ne);
        if (!std::equal(want.begin(), want.end(), row)) continue;
        const std::string name = trim(m.species(k));
        // An exact name wins at once, then the first that differs only in case, then the first of
        // that composition. With CH2(S) listed before CH2, the formula "CH2" still finds CH2. A
        // species that bears the name but has other atoms was passed over above.
        if (name == formula) return k;
        if (caseless == 0 && upper(name) == upper(formula)) caseless = k;
        if (first == 0) first = k;
    }
    return caseless != 0 ? caseless : first;
}

namespace {

// One line naming the species taken for O2, N2 and the products where the
// mechanism spells them otherwise; `held` marks the species complete
// combustion holds.
void note_spellings(const mx::Mechanism& m, const std::vector<bool>& held, bool default_air,
                    const std::string& program) {
    std::string taken;
    for (const char* formula : {"O2", "N2", "H2O", "CO2", "CO", "H2"}) {
        const int k = species_by_formula(m, formula);
        if (k < 1 || !(held[static_cast<std::size_t>(k - 1)] || (default_air && std::string(formula) == "N2")))
            continue;
        const std::string name = trim(m.species(k));
        if (name != formula) taken += std::string(taken.empty() ? "" : ", ") + name + " for " + formula;
    }
    if (!taken.empty())
        mx::units::write_line(mx::units::kStderr, program + ": note: species taken by composition: " + taken);
}

}  // namespace

// Turns the species present in the streams into lists of reactions with O2, in the order they are
// to burn. `present` is indexed by k - 1. Burke-Schumann puts its species into one or two stages;
// the staged rule appends H2 and then CO, as fuels of their own.
std::vector<std::vector<mx::OxidisedSpecies>> combustion_stages(const mx::Mechanism& m,
                                                                const std::vector<bool>& present,
                                                                CompleteCombustion rule) {
    const ElementTable t = elements_of(m);
    const bool staged = rule == CompleteCombustion::staged;
    const int kh2 = species_by_formula(m, "H2"), kco = species_by_formula(m, "CO"),
              kh2o = species_by_formula(m, "H2O"), kco2 = species_by_formula(m, "CO2"),
              kn2 = species_by_formula(m, "N2");
    // Asked only where a product is really formed, so a mechanism without N2 passes as long as
    // nothing that burns contains nitrogen.
    auto need = [&](int k, const char* name, const std::string& why) {
        if (k < 1)
            throw UsageError("complete combustion needs " + std::string(name) + " (" + why +
                             "), which the mechanism lacks");
    };
    // The staged rule's intermediates burn in their own stages.
    auto burns_later = [&](int k) { return staged && (k == kh2 || k == kco); };
    std::vector<mx::OxidisedSpecies> first;
    bool h_present = false, c_present = false;
    for (int k = 1; k <= m.nspec; ++k) {
        if (!present[static_cast<std::size_t>(k - 1)]) continue;
        const int c = t.atoms(k, "C"), h = t.atoms(k, "H"), o = t.atoms(k, "O"), n = t.atoms(k, "N");
        // Noted before the species can be skipped below: under the staged rule H2 or CO in a
        // stream is left out of the first stage, yet must still open its own later one.
        h_present = h_present || h > 0;
        c_present = c_present || c > 0;
        // Left out are the final products and whatever has neither C nor H, such as O2, N2 or
        // argon. Under Burke-Schumann H2 and CO are ordinary fuels and go on.
        if (burns_later(k) || k == kh2o || k == kco2 || (c == 0 && h == 0)) continue;
        const std::string name = trim(m.species(k));
        const int kc = staged ? kco : kco2, kh = staged ? kh2 : kh2o;
        if (c > 0) need(kc, staged ? "CO" : "CO2", "for " + name);
        if (h > 0) need(kh, staged ? "H2" : "H2O", "for " + name);
        if (n > 0) need(kn2, "N2", "for " + name);
        // For CH4, Burke-Schumann takes 1 + 4/4 = 2 O2 to CO2 + 2 H2O. The staged rule takes 0.5
        // O2 to CO + 2 H2, then 2 * 0.5 for the H2 and 0.5 for the CO: the same 2 in total.
        mx::OxidisedSpecies s;
        s.k = k;
        // Staged:         CxHyOzNw + (x - z)/2 O2        -> x CO  + y/2 H2  + w/2 N2
        // Burke-Schumann: CxHyOzNw + (x + y/4 - z/2) O2  -> x CO2 + y/2 H2O + w/2 N2
        s.o2 = staged ? 0.5 * (c - o) : c + 0.25 * h - 0.5 * o;
        if (c > 0) s.products.push_back({kc, static_cast<double>(c)});
        if (h > 0) s.products.push_back({kh, 0.5 * h});
        if (n > 0) s.products.push_back({kn2, 0.5 * n});
        first.push_back(s);
    }
    std::vector<std::vector<mx::OxidisedSpecies>> stages;
    // Species that give O2 back burn before those that take it.
    std::vector<mx::OxidisedSpecies> giving;
    // Species that need no O2 at all belong here too, such as CH3OH under the staged rule with (1
    // - 1)/2 = 0. The copy and the erasure must use the same test, or a species would burn twice
    // or be lost.
    std::copy_if(first.begin(), first.end(), std::back_inserter(giving), [](auto& s) { return s.o2 <= 0.0; });
    std::erase_if(first, [](auto& s) { return s.o2 <= 0.0; });
    if (!giving.empty()) stages.push_back(giving);
    stages.push_back(first);
    if (!staged) return stages;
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

// Builds the problem in an order that matters: the mechanism first, then the streams in its
// species, the combustion stages from the species present, the anchor from the streams, and the
// grids last. Bad settings throw UsageError.
Problem prepare(const Settings& s) {
    if (s.mech.empty()) throw UsageError("option --mech is required");
    if (s.fuel.empty()) throw UsageError("option --fuel (or --fuel-Y) is required");

    Problem p;
    p.mech = load_mechanism(s.mech, s.thermo, p.mech_sha256, false, s.program);
    const mx::Mechanism& m = p.mech;
    mx::Workspace w(m);
    p.kk = m.nspec;
    mx::NameArray species = m.species;
    const mx::NameView names(species);
    for (int k = 1; k <= m.nspec; ++k) p.species.push_back(trim(names(k)));
    p.patm = m.patm;

    // Both kinds of input end as mass fractions: given ones are already normalised, mole fractions
    // are converted with the mechanism's weights.
    auto to_mass = [&](const std::string& text, const char* option, bool mass) {
        std::vector<double> f = stream_fractions(text, option, names, mass, s.program);
        if (mass) return f;
        std::vector<double> y(f.size());
        mx::MVXTY(mx::RView(f), w.i(), w.r(), mx::RView(y));
        return y;
    };
    p.fuel.Y = to_mass(s.fuel, s.fuel_mass ? "fuel-Y" : "fuel", s.fuel_mass);
    // The programs' air in this mechanism's spelling of O2 and N2.
    const bool default_air = s.oxidizer == kProgramsAir && !s.oxidizer_mass;
    std::string oxidizer = default_air ? "" : s.oxidizer;
    if (default_air)
        for (const auto& [formula, x] : mx::cli::pairs(kProgramsAir, "oxidizer")) {
            const int k = species_by_formula(m, formula);
            // A formula the mechanism cannot match is kept as it is, leaving the name lookup in
            // stream_fractions to deal with it. Full precision keeps the passage through text from
            // changing the fractions.
            oxidizer += (oxidizer.empty() ? "" : ",") + (k > 0 ? p.species[static_cast<std::size_t>(k - 1)] : formula) +
                        ":" + mx::cli::full_precision(x);
        }
    p.oxidizer.Y = to_mass(oxidizer, s.oxidizer_mass ? "oxidizer-Y" : "oxidizer", s.oxidizer_mass);
    p.fuel.T = s.T_fuel;
    p.oxidizer.T = s.T_oxidizer;

    p.ko2 = species_by_formula(m, "O2");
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
    // A layout chosen in the settings stands; the automatic one follows from whether a species in
    // the fuel holds carbon.
    p.layout = s.layout != FixedLayout::automatic ? s.layout
               : p.fuel_carbon                    ? FixedLayout::ostrel
                                                  : FixedLayout::dilmar;

    std::vector<bool> present(static_cast<std::size_t>(m.nspec));
    for (std::size_t k = 0; k < present.size(); ++k) present[k] = p.fuel.Y[k] > 0.0 || p.oxidizer.Y[k] > 0.0;
    p.stages = combustion_stages(m, present, s.complete_combustion);
    // The species complete combustion can hold: those in the streams, O2, and the products of the
    // stages. Methane in air of O2 and N2 gives CH4, O2, N2, CO2 and H2O; the staged rule adds CO
    // and H2. `cc_species` lists them in rising order of number.
    std::vector<bool> held = present;
    held[static_cast<std::size_t>(p.ko2 - 1)] = true;
    for (const auto& stage : p.stages)
        for (const mx::OxidisedSpecies& sp : stage)
            for (const auto& prod : sp.products) held[static_cast<std::size_t>(prod.k - 1)] = true;
    for (int k = 1; k <= m.nspec; ++k)
        if (held[static_cast<std::size_t>(k - 1)]) p.cc_species.push_back(k);

    note_spellings(m, held, default_air, s.program);
    auto warn = [&](const std::vector<double>& Y, double T, const char* what, const char* whose) {
        std::vector<bool> in(Y.size());
        for (std::size_t k = 0; k < Y.size(); ++k) in[k] = Y[k] > 0.0;
        mx::cli::warn_outside_fits(s.program.c_str(), w.i(), w.r(), m.nspec, in, {T}, what, whose);
    };
    warn(p.fuel.Y, s.T_fuel, "T-fuel", "the fuel species'");
    warn(p.oxidizer.Y, s.T_oxidizer, "T-oxidizer", "the oxidizer species'");
    // The flags become 0.0 and 1.0 so that `warn`, which asks only whether a value is above zero,
    // can take them as fractions.
    warn(std::vector<double>(held.begin(), held.end()), s.T_min, "T-min", "the products'");
    mx::MVHBMS(s.T_fuel, mx::RView(p.fuel.Y), w.i(), w.r(), p.fuel.h);
    mx::MVHBMS(s.T_oxidizer, mx::RView(p.oxidizer.Y), w.i(), w.r(), p.oxidizer.h);

    p.z_stoich = stoichiometric_z(m, p.fuel.Y, p.oxidizer.Y);
    // An anchor of 0 means none was given. `z_stoich` keeps the computed value even when another
    // anchor is used.
    p.anchor = s.anchor != 0.0 ? s.anchor : p.z_stoich;
    if (!(p.anchor > 0.0 && p.anchor < 1.0))
        throw UsageError("the stoichiometric mixture fraction of these streams lies outside (0, 1); give --anchor");

    if (s.pdf == Pdf::none && (s.mean_points > 0 || !s.mean_grid_file.empty()))
        throw UsageError(std::string("option --") + (s.mean_points > 0 ? "mean-points" : "mean-grid-file") +
                         " needs --pdf beta");
    // The files first: the size check counts their values.
    if (!s.grid_file.empty()) p.Z = mx::cli::fractions_from_file(s.grid_file, "grid-file", 2, "points");
    if (s.pdf != Pdf::none && !s.variance_file.empty()) p.S = variance_levels(0, s.variance_file);
    if (s.pdf != Pdf::none && !s.mean_grid_file.empty())
        p.Z_mean = mx::cli::fractions_from_file(s.mean_grid_file, "mean-grid-file", 1, "points");
    // Sizes are counted from the settings or the files read so far, so that check_size sees them
    // before the generated grids are allocated.
    const std::size_t nZ = s.grid_file.empty() ? to_size(s.points) : p.Z.size();
    // Without a PDF there are no variance levels. A selection of species is counted together with
    // the complete-combustion ones, so one in both counts twice. The mean grid's size is that of
    // its file, else `mean_points`, else the laminar grid's.
    check_size(p.kk, s.P_atm.size(), s.heat_loss.size(), nZ,
               s.pdf == Pdf::none ? 0 : s.variance_file.empty() ? to_size(s.variance_levels) : p.S.size(),
               s.species.empty() || !s.fixed_dir.empty() ? static_cast<std::size_t>(p.kk)
                                                          : s.species.size() + p.cc_species.size(),
               !p.Z_mean.empty() ? p.Z_mean.size() : s.mean_points > 0 ? to_size(s.mean_points) : nZ);
    if (s.grid_file.empty()) p.Z = rule_grid(s, s.points, p.anchor);
    check_grid(p.Z, p.anchor);
    if (s.pdf != Pdf::none && s.variance_file.empty()) p.S = variance_levels(s.variance_levels, "");
    // When `Z_mean` stays empty the averaged table uses the laminar grid, as write_averaged does.
    if (s.pdf != Pdf::none && s.mean_points > 0) {
        p.Z_mean = rule_grid(s, s.mean_points, p.anchor);
        check_grid(p.Z_mean, p.anchor);
    }
    // Pressures given in atmospheres are turned into the mechanism's own unit.
    for (double pa : s.P_atm) p.P.push_back(pa * p.patm);
    p.heat_loss = s.heat_loss;
    p.T_min = s.T_min;
    return p;
}

}  // namespace eqtable
