/*
 * Turns the text of a mechanism into the in-memory linking file. A single pass over the lines
 * sorts them by section: elements and species are stored as they are read, thermo entries go to a
 * table, and reactions are kept as raw text with their line numbers. After that pass each species
 * is joined to its thermo entry, which yields composition, weight and charge, and only then are
 * the reactions converted, since they need all of these. Problems are collected in one Diagnostics
 * object instead of stopping the run, so one call can list many of them.
 */
#include <algorithm>
#include <cctype>
#include <string_view>

#include "tools/mvinterp/interp.h"

namespace mvinterp {

namespace {

// State of the line scan. Thermo has no value here because its block is consumed in one call, and
// Skipped drops lines until END or the next section keyword.
enum class Section { None, Elements, Species, Reactions, Skipped };

// Applies to element and species names alike; the messages below spell the number out and have to
// change with it.
constexpr std::size_t kNameWidth = 16;

// What one pass over the input gathers. Reactions stay unparsed because SPECIES may come after
// REACTIONS in the file.
struct Scan {
    std::vector<ElementDef> elements;
    // Parallel to elements, index for index, for messages given after the scan.
    std::vector<int> element_lines;
    std::vector<SpeciesDef> species;
    ThermoTable thermo;
    std::vector<ReactionBlock> reactions;
    UnitChoice units;
    std::vector<Diagnostic> notes;
};

// Returns true when the section was closed by END on this text.
bool element_words(const std::string& text, int line, const std::string& file, Scan& sc, Diagnostics& d) {
    // Names are found by hand rather than split at blanks, because a weight may touch its element,
    // as in "H/1.008/O".
    std::size_t i = 0;
    bool last_new = false;  // the previous word declared an element that may take /weight/
    while (i < text.size()) {
        const char c = text[i];
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // The weight belongs to the element just before it on the same line. With no closing slash
        // the rest of the line is dropped and the section stays open.
        if (c == '/') {
            const std::size_t close = text.find('/', i + 1);
            if (close == std::string::npos) {
                d.error(file, line, "'/' of an atomic weight is not closed");
                return false;
            }
            const std::string w = text.substr(i + 1, close - i - 1);
            double v = 0.0;
            // False after a duplicate or overlong name and after a weight already taken, so in "H
            // /1/ /2/" the second value is reported instead of replacing the first.
            if (!last_new) {
                d.error(file, line, "atomic weight /" + w + "/ without its element");
            } else if (!parse_number(w, v) || !(v > 0.0)) {
                // Written as !(v > 0.0) so that a NaN is refused along with zero and negative
                // values.
                d.error(file, line, "malformed atomic weight /" + w + "/ of element " + sc.elements.back().name);
            } else {
                sc.elements.back().weight = v;
            }
            last_new = false;
            i = close + 1;
            continue;
        }
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])) && text[j] != '/') ++j;
        // Element names are compared and stored in upper case, unlike species names, which keep
        // their case.
        const std::string word = upper(text.substr(i, j - i));
        i = j;
        last_new = false;
        // Words after END on the same line are ignored.
        if (word == "END") return true;
        bool dup = false;
        for (const auto& e : sc.elements) dup = dup || e.name == word;
        if (dup) {
            d.error(file, line, "duplicate element " + word);
            continue;
        }
        if (word.size() > kNameWidth) {
            d.error(file, line, "element name " + word + " is longer than 16 characters");
            continue;
        }
        ElementDef e;
        e.name = word;
        standard_atomic_weight(word, e.weight);  // stays 0 when unknown; checked at the end
        sc.elements.push_back(e);
        sc.element_lines.push_back(line);
        last_new = true;
    }
    return false;
}

// Adds the names on one line and returns true at END, in any case. Species are told apart by exact
// spelling, so "CO" and "Co" are two species.
bool species_words(const std::string& text, int line, const std::string& file, Scan& sc, Diagnostics& d) {
    for (const auto& w : split_ws(text)) {
        if (upper(w) == "END") return true;
        if (w.size() > kNameWidth) {
            // Still declared, so that its uses draw no further messages.
            d.error(file, line, "species name " + w + " is longer than 16 characters");
        }
        bool dup = false;
        for (const auto& s : sc.species)
            if (s.name == w) {
                d.error(file, line, "duplicate species " + w + " (first declared on line " + std::to_string(s.line) +
                                        ")");
                dup = true;
                break;
            }
        // The first declaration stays; a second one would shift the numbers of the species after
        // it.
        if (dup) continue;
        SpeciesDef s;
        s.name = w;
        s.line = line;
        sc.species.push_back(s);
    }
    return false;
}

// Starts again from the defaults on each call, so the units of a later REACTIONS line replace the
// earlier ones for the whole mechanism. Errors are marked as reaction errors, which lets a
// species-only run drop them.
void units_words(const std::vector<std::string>& words, int line, const std::string& file, Scan& sc,
                 Diagnostics& d) {
    sc.units = default_units();
    for (const auto& w : words)
        if (!apply_unit(w, sc.units)) d.reaction_error(file, line, "unknown unit " + w + " on the REACTIONS line");
}

void scan(const Source& src, Scan& sc, Diagnostics& d) {
    Section sec = Section::None;
    bool reactions_seen = false;
    bool outside_reported = false;
    // Sets the default units for an input that has no REACTIONS line.
    units_words({}, 0, src.file, sc, d);
    std::size_t i = 0;
    while (i < src.lines.size()) {
        const int line = static_cast<int>(i) + 1;
        const std::string text = strip_comment(src.lines[i]);
        const auto words = split_ws(text);
        if (words.empty()) {
            ++i;
            continue;
        }
        const SectionWord kw = section_word(words[0]);
        std::string rest = text;
        if (kw != SectionWord::None) {
            outside_reported = false;
            // Content may begin on the keyword's own line, as in "SPECIES H2 O2 END", so the text
            // after the keyword is passed on.
            rest = text.substr(text.find(words[0]) + words[0].size());
            // The block reader returns the index at which the scan goes on, hence the continue
            // without stepping i.
            if (kw == SectionWord::Thermo) {
                // THERMO or THERMO ALL; the entries follow on the next lines.
                i = read_thermo_block(src, i + 1, sc.thermo, d);
                sec = Section::None;
                continue;
            }
            if (kw == SectionWord::Reactions) {
                // The second section is still read and its reactions appended, so that their
                // errors are listed too.
                if (reactions_seen) d.reaction_error(src.file, line, "a second REACTIONS section");
                reactions_seen = true;
                auto u = split_ws(rest);
                // A closing END has to come off before the other words are taken as units.
                bool end = !u.empty() && upper(u.back()) == "END";
                if (end) u.pop_back();
                units_words(u, line, src.file, sc, d);
                sec = end ? Section::None : Section::Reactions;
                ++i;
                continue;
            }
            if (kw == SectionWord::Transport || kw == SectionWord::Site) {
                // Transport data only earns a note, while a surface section is an error; the lines
                // of both are then passed over.
                if (kw == SectionWord::Transport)
                    sc.notes.push_back({src.file, line, "TRANSPORT section skipped (the linking file holds no transport data)"});
                else
                    d.error(src.file, line, "surface (SITE) sections are not supported");
                sec = Section::Skipped;
                ++i;
                continue;
            }
            // A keyword ends the section before it even without END. Control falls into the switch
            // so that the rest of this line is read as content.
            sec = kw == SectionWord::Elements ? Section::Elements : Section::Species;
        }
        switch (sec) {
            case Section::None:
                // One message for a run of such lines.
                if (upper(words[0]) != "END" && !outside_reported)
                    d.error(src.file, line, "text outside any section: " + trim(text));
                // Cleared by a stray END, which is accepted silently, so text after it starts a
                // new run and a new message.
                outside_reported = upper(words[0]) != "END";
                break;
            case Section::Elements:
                if (element_words(rest, line, src.file, sc, d)) sec = Section::None;
                break;
            case Section::Species:
                if (species_words(rest, line, src.file, sc, d)) sec = Section::None;
                break;
            case Section::Reactions:
                if (upper(words[0]) == "END") {
                    sec = Section::None;
                } else if (text.find('=') != std::string::npos) {
                    // A '=' anywhere in the line starts a new reaction; other lines are attached
                    // to the latest one. Each keeps its own line number for messages.
                    ReactionBlock b;
                    b.head = {line, text};
                    sc.reactions.push_back(b);
                } else if (sc.reactions.empty()) {
                    d.reaction_error(src.file, line, "auxiliary data before the first reaction: " + trim(text));
                } else {
                    sc.reactions.back().aux.push_back({line, text});
                }
                break;
            case Section::Skipped:
                if (upper(words[0]) == "END") sec = Section::None;
                break;
        }
        ++i;
    }
}

}  // namespace

// The link is filled as far as possible even when errors were found, so a caller must look at
// errors before using it.
Result interpret(const std::string& input, const std::string& thermo_file, Scope scope) {
    Diagnostics d;
    Result res;
    Source src;
    if (!read_source(input, src)) {
        d.error(input, 0, "cannot read the file");
        res.errors = d.sorted();
        return res;
    }
    Scan sc;
    scan(src, sc, d);
    // Kept apart from the entries of the input so that those can be looked up first and win.
    ThermoTable extra;
    if (!thermo_file.empty()) {
        Source ts;
        if (!read_source(thermo_file, ts))
            d.error(thermo_file, 0, "cannot read the file");
        else
            read_thermo_file(ts, extra, d);
    }
    if (sc.elements.empty()) d.error(input, 0, "no elements declared (ELEMENTS section)");
    if (sc.species.empty()) d.error(input, 0, "no species declared (SPECIES section)");
    // Done after the scan because a /weight/ may follow the name; an element still at zero has
    // neither a known nor a given weight.
    for (std::size_t m = 0; m < sc.elements.size(); ++m)
        if (!(sc.elements[m].weight > 0.0))
            d.error(input, sc.element_lines[m],
                    "unknown element " + sc.elements[m].name + ": give its atomic weight as " +
                        sc.elements[m].name + "/weight/");

    int electron = -1;
    for (std::size_t m = 0; m < sc.elements.size(); ++m)
        if (sc.elements[m].name == "E") electron = static_cast<int>(m);
    for (auto& sp : sc.species) {
        auto it = sc.thermo.entries.find(sp.name);
        const ThermoEntry* e = it != sc.thermo.entries.end() ? &it->second : nullptr;
        if (!e) {
            auto jt = extra.entries.find(sp.name);
            if (jt != extra.entries.end()) e = &jt->second;
        }
        if (!e) {
            // A refused block, or a name noted by either reader, silences the message, as the
            // absence then follows from an earlier one.
            const bool reported = sc.thermo.refused_block || extra.refused_block ||
                                  sc.thermo.reported.count(sp.name) || extra.reported.count(sp.name);
            if (!reported)
                d.error(input, sp.line, "no thermo data for species " + sp.name);
            // Zeros keep the composition as long as the element list, so indexing it by element
            // stays in range.
            sp.comp.assign(sc.elements.size(), 0);
            continue;
        }
        sp.have_thermo = decode_thermo(*e, sc.elements, sp, d);
        if (!sp.have_thermo) continue;
        sp.weight = 0.0;
        // Sum of atom counts times atomic weights: with H 1.008 and O 15.999, H2O gives 2 * 1.008
        // + 15.999 = 18.015.
        for (std::size_t m = 0; m < sc.elements.size(); ++m) sp.weight += sp.comp[m] * sc.elements[m].weight;
        // The composition counts electrons, so an ion with -1 of E gets charge +1; without an
        // element E every charge is 0.
        sp.charge = electron >= 0 ? -sp.comp[static_cast<std::size_t>(electron)] : 0;
        bool any = false;
        // E counts as an atom here, so a species made of electrons alone passes. Clearing
        // have_thermo keeps such an empty entry out of the element balance of reactions.
        for (int c : sp.comp) any = any || c != 0;
        if (!any) {
            d.error(e->file, e->line, "thermo entry " + sp.name + " lists no atoms");
            sp.have_thermo = false;
        }
    }

    // Order matters: reactions refer to species by position, counted from 1, in this same
    // sequence.
    mx::LinkingFile& link = res.link;
    for (const auto& e : sc.elements) link.elements.push_back({e.name, e.weight});
    for (const auto& sp : sc.species) {
        mx::LinkSpecies ls;
        ls.name = sp.name;
        ls.composition = sp.comp;
        ls.phase = sp.phase;
        ls.charge = sp.charge;
        ls.weight = sp.weight;
        ls.ntemps = 3;
        ls.temps = {sp.temps[0], sp.temps[1], sp.temps[2]};
        // Fourteen numbers in a row, the seven of the low range first.
        ls.coeffs.assign(sp.low, sp.low + 7);
        ls.coeffs.insert(ls.coeffs.end(), sp.high, sp.high + 7);
        link.species.push_back(ls);
    }
    // Counted in either scope, for the summary of a species-only run.
    res.reactions = static_cast<int>(sc.reactions.size());
    // Runs after the species loop because the balance check reads comp and have_thermo.
    if (scope == Scope::Full)
        res.unconverted = build_reactions(input, sc.reactions, sc.units, sc.elements, sc.species, link, d);
    res.errors = d.sorted();
    // Reaction errors can arise in the scan as well, from units or stray auxiliary lines, so they
    // are filtered here and not merely avoided by skipping the conversion.
    if (scope == Scope::SpeciesOnly)
        std::erase_if(res.errors, [](const Diagnostic& e) { return e.reaction; });
    res.notes = std::move(sc.notes);
    return res;
}

}  // namespace mvinterp
