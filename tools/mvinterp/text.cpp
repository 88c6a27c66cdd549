/*
 * Collects error messages, loads source files as lines, and turns words of text into numbers,
 * section kinds, energy units and atomic weights. A file goes through read_source first; the
 * parsers then work on one line or word at a time and keep no state between calls. Most of them
 * build on trim, split_ws, strip_comment and upper, so blanks, '!' comments and letter case are
 * handled alike throughout. Parsers that can fail return false and leave the reporting to their
 * caller, while Diagnostics stores messages as they arrive and orders them on request.
 */
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "tools/mvinterp/interp.h"

namespace mvinterp {

void Diagnostics::error(const std::string& file, int line, std::string message) {
    // files_ keeps each file once, in the order of its first error; sorted() uses that position as
    // the file's rank.
    if (std::find(files_.begin(), files_.end(), file) == files_.end()) files_.push_back(file);
    list_.push_back({file, line, std::move(message)});
}

void Diagnostics::reaction_error(const std::string& file, int line, std::string message) {
    error(file, line, std::move(message));
    // Relies on error() having just appended its entry, so back() is the message to mark.
    list_.back().reaction = true;
}

std::vector<Diagnostic> Diagnostics::sorted() const {
    std::vector<Diagnostic> out = list_;
    auto rank = [&](const std::string& f) { return std::find(files_.begin(), files_.end(), f) - files_.begin(); };
    // Files come in order of first error, then lines ascending. The sort is stable, so two
    // messages on the same line stay in the order they were reported.
    std::stable_sort(out.begin(), out.end(), [&](const Diagnostic& a, const Diagnostic& b) {
        auto ra = rank(a.file), rb = rank(b.file);
        if (ra != rb) return ra < rb;
        return a.line < b.line;
    });
    return out;
}

bool read_source(const std::string& path, Source& src) {
    // Binary mode passes line endings through untranslated, which is why a trailing '\r' is
    // removed below.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    src.file = path;
    src.lines.clear();
    std::string l;
    while (std::getline(in, l)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        src.lines.push_back(l);
    }
    // The loop ends with the stream in a failed state even at a normal end of file, so bad() is
    // tested to single out a real read error. In that case src holds the lines read so far.
    return !in.bad();
}

std::string upper(std::string_view s) {
    std::string r(s);
    // The cast matters: toupper has undefined behaviour for a negative char, which bytes above 127
    // can be.
    for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string trim(std::string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

std::string strip_comment(std::string_view s) {
    auto p = s.find('!');
    return std::string(p == std::string_view::npos ? s : s.substr(0, p));
}

std::vector<std::string> split_ws(std::string_view s) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j]))) ++j;
        if (j > i) out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// Accepts Fortran exponents by turning D into E, so "1.5D3" gives 1500. Blank text and text with a
// foreign character return false with v untouched, but a partial parse such as "1-2" returns false
// after v has been set to 1; use v only on true.
bool parse_number(std::string_view s, double& v) {
    std::string t = trim(s);
    if (t.empty()) return false;
    for (char& c : t)
        if (c == 'D' || c == 'd') c = 'E';
    // Digits, sign, point and exponent only: rejects inf, nan and hex forms.
    for (char c : t)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.' || c == 'E' ||
              c == 'e'))
            return false;
    char* end = nullptr;
    v = std::strtod(t.c_str(), &end);
    // The whole text must be consumed, and an overflow such as 1E999 is refused because strtod
    // yields infinity for it.
    return end == t.c_str() + t.size() && std::isfinite(v);
}

// Recognises keywords by prefix, at least four letters long: "REAC" and "reactions" both match
// REACTIONS, while "REA" and "REACTIONSX" give None. The five table words differ within their
// first four letters, so their order does not matter.
SectionWord section_word(std::string_view word) {
    std::string u = upper(word);
    // A surface section names its site at once: SITE/name/.
    if (u.rfind("SITE", 0) == 0 && (u.size() == 4 || u[4] == '/')) return SectionWord::Site;
    static const struct {
        std::string_view full;
        SectionWord w;
    } words[] = {{"ELEMENTS", SectionWord::Elements},   {"SPECIES", SectionWord::Species},
                 {"THERMO", SectionWord::Thermo},       {"REACTIONS", SectionWord::Reactions},
                 {"TRANSPORT", SectionWord::Transport}};
    if (u.size() < 4) return SectionWord::None;
    for (const auto& e : words)
        if (u.size() <= e.full.size() && e.full.substr(0, u.size()) == u) return e.w;
    return SectionWord::None;
}

bool starts_section(const std::string& line) {
    // Just the first word counts, so a keyword later in the line does not start a section.
    const auto tok = split_ws(strip_comment(line));
    return !tok.empty() && section_word(tok[0]) != SectionWord::None;
}

// E/R with R = 8.314462618 J/(mol K), 1 cal = 4.184 J, e/k = 11604.51812 K/eV.
constexpr double kR = 8.314462618;
// The gas constant in cal/(mol K), about 1.987. Dividing an energy by it gives kelvins: 1000
// cal/mol becomes about 503.2 K.
constexpr double kRcal = kR / 4.184;

UnitChoice default_units() { return {1.0 / kRcal, false}; }

// Energy words set e_to_kelvin and quantity words set molecules, so calling this once per word
// lets one of each combine; a later word of the same kind replaces the earlier. An unknown word
// returns false and leaves units unchanged. For KJ/MOL the factor is 1000 / 8.314462618, about
// 120.27 K.
bool apply_unit(const std::string& word, UnitChoice& units) {
    const std::string u = upper(word);
    if (u == "CAL/MOLE" || u == "CAL/MOL")
        units.e_to_kelvin = 1.0 / kRcal;
    else if (u == "KCAL/MOLE" || u == "KCAL/MOL")
        units.e_to_kelvin = 1000.0 / kRcal;
    else if (u == "JOULES/MOLE" || u == "JOULE/MOLE" || u == "JOULES/MOL" || u == "JOULE/MOL" || u == "J/MOL" ||
             u == "J/MOLE")
        units.e_to_kelvin = 1.0 / kR;
    else if (u == "KJOULES/MOLE" || u == "KJOULE/MOLE" || u == "KJOULES/MOL" || u == "KJOULE/MOL" ||
             u == "KJ/MOL" || u == "KJ/MOLE")
        units.e_to_kelvin = 1000.0 / kR;
    else if (u == "KELVINS" || u == "KELVIN")
        units.e_to_kelvin = 1.0;
    else if (u == "EVOLTS" || u == "EVOLT")
        units.e_to_kelvin = 11604.51812;
    else if (u == "MOLES" || u == "MOLE" || u == "MOL")
        units.molecules = false;
    else if (u == "MOLECULES" || u == "MOLECULE")
        units.molecules = true;
    else
        return false;
    return true;
}

bool standard_atomic_weight(std::string_view symbol, double& w) {
    // IUPAC standard atomic weights (conventional values for ranges), D and the electron.
    static const struct {
        const char* sym;
        double w;
    } table[] = {
        {"H", 1.008},        {"HE", 4.002602},    {"LI", 6.94},         {"BE", 9.0121831},  {"B", 10.81},
        {"C", 12.011},       {"N", 14.007},       {"O", 15.999},        {"F", 18.998403163}, {"NE", 20.1797},
        {"NA", 22.98976928}, {"MG", 24.305},      {"AL", 26.9815385},   {"SI", 28.085},     {"P", 30.973761998},
        {"S", 32.06},        {"CL", 35.45},       {"AR", 39.948},       {"K", 39.0983},     {"CA", 40.078},
        {"SC", 44.955908},   {"TI", 47.867},      {"V", 50.9415},       {"CR", 51.9961},    {"MN", 54.938044},
        {"FE", 55.845},      {"CO", 58.933194},   {"NI", 58.6934},      {"CU", 63.546},     {"ZN", 65.38},
        {"GA", 69.723},      {"GE", 72.630},      {"AS", 74.921595},    {"SE", 78.971},     {"BR", 79.904},
        {"KR", 83.798},      {"RB", 85.4678},     {"SR", 87.62},        {"Y", 88.90584},    {"ZR", 91.224},
        {"NB", 92.90637},    {"MO", 95.95},       {"RU", 101.07},       {"RH", 102.90550},  {"PD", 106.42},
        {"AG", 107.8682},    {"CD", 112.414},     {"IN", 114.818},      {"SN", 118.710},    {"SB", 121.760},
        {"TE", 127.60},      {"I", 126.90447},    {"XE", 131.293},      {"CS", 132.90545196}, {"BA", 137.327},
        {"W", 183.84},       {"PT", 195.084},     {"AU", 196.966569},   {"HG", 200.592},    {"PB", 207.2},
        {"U", 238.02891},    {"D", 2.01410178},   {"E", 5.48579909e-4},
    };
    // Table symbols are upper case, so the input is trimmed and raised to match: " He" finds HE.
    // On a miss w keeps its old value.
    const std::string u = upper(trim(symbol));
    for (const auto& e : table)
        if (u == e.sym) {
            w = e.w;
            return true;
        }
    return false;
}

}  // namespace mvinterp
