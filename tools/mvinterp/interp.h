#pragma once
// Text mechanism (elements, species, thermo, reactions) -> linking file data.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "mvlib/linkfile.h"

namespace mvinterp {

struct Diagnostic {
    std::string file;
    int line = 0;  // 0: the file as a whole
    std::string message;
    bool reaction = false;  // of the REACTIONS section: a file of species and thermo alone does without it
};

class Diagnostics {
public:
    void error(const std::string& file, int line, std::string message);
    void reaction_error(const std::string& file, int line, std::string message);
    bool empty() const { return list_.empty(); }
    // In file order (first file seen first), then by line; discovery order otherwise.
    std::vector<Diagnostic> sorted() const;

private:
    std::vector<Diagnostic> list_;
    std::vector<std::string> files_;
};

struct Source {
    std::string file;
    std::vector<std::string> lines;  // line n is lines[n - 1]
};
bool read_source(const std::string& path, Source& src);

// Helpers shared by the readers.
std::string upper(std::string_view s);
std::string trim(std::string_view s);
std::string strip_comment(std::string_view s);
std::vector<std::string> split_ws(std::string_view s);
// A whole field as one number: blanks around it allowed, D exponents too.
bool parse_number(std::string_view s, double& v);

// Words that open a section: the full keyword or any cut of it to four letters or more, in any case.
enum class SectionWord { None, Elements, Species, Thermo, Reactions, Transport, Site };
SectionWord section_word(std::string_view word);
// The first word of the line (comment stripped) opens a section.
bool starts_section(const std::string& line);

// Standard atomic weight of a built-in element symbol (case-insensitive); false when unknown.
bool standard_atomic_weight(std::string_view symbol, double& w);

// One four-line fixed-column thermo entry, kept raw until a declared species needs it.
struct ThermoEntry {
    std::string file;
    int line = 0;
    std::string name;
    std::string lines[4];
    bool have_default_common = false;
    double default_common = 0.0;
    std::string refused;  // why the entry's form is not read, reported when a species needs it
};
struct ThermoTable {
    std::map<std::string, ThermoEntry> entries;
    bool refused_block = false;       // a block in a refused form was reported: its species need no message
    std::set<std::string> reported;  // names of entries reported as broken
};

// Reads entries starting at line index `i` (0-based) up to an END line, a line that opens
// another section or the end of the file; returns the index after the END line or that of
// the section line. The first entry of a name wins.
std::size_t read_thermo_block(const Source& src, std::size_t i, ThermoTable& table, Diagnostics& d);
// A whole separate thermo file (optionally opened by a THERMO line).
void read_thermo_file(const Source& src, ThermoTable& table, Diagnostics& d);

struct ElementDef {
    std::string name;
    double weight = 0.0;
};

struct SpeciesDef {
    std::string name;
    int line = 0;
    bool have_thermo = false;
    std::vector<int> comp;  // per element
    int phase = 0;
    int charge = 0;
    double weight = 0.0;
    double temps[3] = {0, 0, 0};  // low, common, high
    double low[7] = {};
    double high[7] = {};
};

// Decodes the entry into sp (composition, phase, temperatures, coefficients).
bool decode_thermo(const ThermoEntry& e, const std::vector<ElementDef>& elements, SpeciesDef& sp, Diagnostics& d);

struct ReactionLine {
    int line = 0;
    std::string text;  // comment stripped
};
struct ReactionBlock {
    ReactionLine head;
    std::vector<ReactionLine> aux;
};

struct UnitChoice {
    double e_to_kelvin = 0.0;  // multiplies E
    bool molecules = false;
};
UnitChoice default_units();
// Applies one unit word (energy or quantity) to u; false when the word is not a unit.
bool apply_unit(const std::string& word, UnitChoice& u);

// Fills the reaction records of `link` (elements and species already set), all of them or
// none. Returns the kind of each reaction that cannot be converted, in file order: the keyword
// of a form the linking file cannot hold (PLOG, CHEB, ...), "with more than 3 reactants" or
// "with more than 3 products", else "in error".
std::vector<std::string> build_reactions(const std::string& file, const std::vector<ReactionBlock>& blocks,
                                         const UnitChoice& units, const std::vector<ElementDef>& elements,
                                         const std::vector<SpeciesDef>& species, mx::LinkingFile& link,
                                         Diagnostics& d);

struct Result {
    mx::LinkingFile link;
    std::vector<Diagnostic> errors;
    std::vector<Diagnostic> notes;  // skipped input that loses nothing the linking file holds
    int reactions = 0;              // in the input
    std::vector<std::string> unconverted;  // kinds, as build_reactions gives them
};
enum class Scope { Full, SpeciesOnly };  // SpeciesOnly: the reactions are neither read nor written
Result interpret(const std::string& input, const std::string& thermo_file, Scope scope = Scope::Full);

// What an equilibrium needs: the whole mechanism when it converts; when only its reactions
// are in error, the species and thermo alone, with one note (line 0) naming how many
// reactions were left out and of which kinds. Other errors refuse it as interpret does.
Result interpret_for_equilibrium(const std::string& input, const std::string& thermo_file);

// For a program that takes a mechanism in either form: when `path` holds text (a linking file
// opens with a binary record length), it is converted by interpret_for_equilibrium and opened
// on the record input `unit`; its errors and notes go to standard error led by `program`, and
// errors stop the run. False, with nothing done, for any other file. `thermo` as for interpret.
bool open_text_mechanism(const std::string& path, int unit, std::string_view program,
                         const std::string& thermo = "");

}  // namespace mvinterp
