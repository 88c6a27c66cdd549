#pragma once
// Text mechanism (elements, species, thermo, reactions) -> linking file data.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "mvlib/linkfile.h"

namespace mvinterp {

struct Diagnostic {
    std::string file;
    int line = 0;  // 0: the file as a whole
    std::string message;
};

class Diagnostics {
public:
    void error(const std::string& file, int line, std::string message);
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
};
using ThermoTable = std::map<std::string, ThermoEntry>;

// Reads entries starting at line index `i` (0-based) up to an END line or the end of the
// file; returns the index after the END line. The first entry of a name wins.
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

// Fills the reaction records of `link` (elements and species already set).
void build_reactions(const std::string& file, const std::vector<ReactionBlock>& blocks, const UnitChoice& units,
                     const std::vector<ElementDef>& elements, const std::vector<SpeciesDef>& species,
                     mx::LinkingFile& link, Diagnostics& d);

struct Result {
    mx::LinkingFile link;
    std::vector<Diagnostic> errors;
};
Result interpret(const std::string& input, const std::string& thermo_file);

}  // namespace mvinterp
