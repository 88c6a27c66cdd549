/*
 * Rewrites the text of one mechanism as another whose species carry new names. Source names are
 * read from the SPECIES section and paired with the names wanted; the writer then finds each
 * thermo entry by the source name and prints it under the new one. The thermo numbers are never
 * parsed, only carried over as characters, so a copy's data are exactly those of its source.
 */
#include "tests/support/species_mech.h"

#include <map>
#include <sstream>
#include <stdexcept>

namespace mxtest {

namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
}

std::string first_word(const std::string& line) {
    std::istringstream in(line);
    std::string w;
    in >> w;
    return w;
}

// The lines between a section's keyword line and its END.
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& keyword) {
    std::vector<std::string> out;
    bool in = false;
    for (const std::string& l : lines) {
        // Only the first word is compared, so THERMO also finds a THERMO ALL line.
        const std::string w = first_word(l);
        if (!in) {
            in = w == keyword;
            continue;
        }
        if (w == "END") return out;
        if (!w.empty() && w[0] != '!') out.push_back(l);
    }
    // Reached too when the section opens but no END line closes it.
    throw std::runtime_error("no " + keyword + " section");
}

}  // namespace

std::vector<std::string> species_of(const std::string& source_text) {
    std::vector<std::string> names;
    for (const std::string& l : section(lines_of(source_text), "SPECIES")) {
        std::istringstream in(l);
        for (std::string w; in >> w;) names.push_back(w);
    }
    return names;
}

SpeciesNames copies_of(const std::vector<std::string>& names, int copies, std::size_t limit) {
    SpeciesNames out;
    for (int c = 0; c < copies; ++c)
        for (const std::string& n : names) {
            // The limit may fall inside a round: 53 names, 3 copies and a limit of 156 give two
            // full rounds and 50 names of the third.
            if (limit > 0 && out.size() == limit) return out;
            out.emplace_back(n, c == 0 ? n : n + "_" + std::to_string(c));
        }
    return out;
}

std::string species_mechanism(const std::string& source_text, const SpeciesNames& species) {
    const std::vector<std::string> lines = lines_of(source_text);
    const std::vector<std::string> thermo = section(lines, "THERMO");
    // The temperature line, then four lines an entry; the name leads the first
    // in a field of 18 columns.
    std::map<std::string, std::vector<std::string>> entries;
    for (std::size_t i = 1; i + 3 < thermo.size(); i += 4)
        entries[first_word(thermo[i].substr(0, 18))] = {thermo.begin() + static_cast<std::ptrdiff_t>(i),
                                                        thermo.begin() + static_cast<std::ptrdiff_t>(i + 4)};
    std::ostringstream out;
    out << "ELEMENTS\n";
    for (const std::string& l : section(lines, "ELEMENTS")) out << l << '\n';
    out << "END\nSPECIES\n";
    for (const auto& [from, to] : species) out << to << '\n';
    out << "END\nTHERMO ALL\n" << thermo.front() << '\n';
    for (const auto& [from, to] : species) {
        const auto e = entries.find(from);
        if (e == entries.end()) throw std::runtime_error("no thermo entry for " + from);
        // Resizing to 18 columns keeps the fixed columns behind the name in place, however long
        // the new name is.
        std::string first = to;
        first.resize(18, ' ');
        out << first << e->second[0].substr(18) << '\n';
        for (std::size_t j = 1; j < 4; ++j) out << e->second[j] << '\n';
    }
    out << "END\nREACTIONS\nEND\n";
    return out.str();
}

}  // namespace mxtest
