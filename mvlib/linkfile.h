#pragma once
// The mechanism linking file as data, and its writer (the interpreter and
// the tests produce files with it; the library only reads them).
#include <cstdint>
#include <string>
#include <vector>

namespace mx {

struct LinkElement {
    std::string name;
    double weight = 0.0;
};

struct LinkSpecies {
    std::string name;
    std::vector<int> composition;  // NELEM entries
    int phase = 0;
    int charge = 0;
    double weight = 0.0;
    int ntemps = 0;                 // fit temperatures in use
    std::vector<double> temps;      // LIMTMP entries
    std::vector<double> coeffs;     // (LIMTMP - 1) * (NHCAP + 2), range after range
};

struct LinkReaction {
    int reversibility = 0;          // > 0 reversible
    int aux = 0;                    // second integer
    std::vector<double> rate;       // NRATEP
    std::vector<int> coef;          // LIMSPR stoichiometric coefficients
    std::vector<int> species;       // LIMSPR species indices (0 = empty)
};

struct LinkIndexed {                // records 6, 9, 10, 11, 12: index then reals
    int reaction = 0;
    std::vector<double> values;
};

struct LinkFallOff {
    int reaction = 0;
    int form = 1;
    int partner = 0;
    std::vector<double> params;     // NFOPAR
};

struct LinkThirdBody {
    int reaction = 0;
    int count = 0;                  // enhanced species actually listed
    std::vector<int> species;       // LIMTBS
    std::vector<double> eff;        // LIMTBS
};

struct LinkOrder {
    int reaction = 0;
    std::vector<int> species;       // LIMORD signed indices
    std::vector<double> order;      // LIMORD
};

struct LinkingFile {
    std::string version = "3.6";
    std::string precision = "DOUBLE PRECISION";
    bool file_error = false;
    int needi = 0, needr = 0, needc = 0;  // 0: computed from the layout
    int limspr = 6, limtbs = 10, limtmp = 3, nhcap = 5, nratep = 3, nltpar = 2, nfopar = 8, limord = 10;
    int ignored20 = 0;
    double mincof = 1.0e-3;
    std::vector<LinkElement> elements;
    std::vector<LinkSpecies> species;
    std::vector<LinkReaction> reactions;
    std::vector<LinkIndexed> reverse;       // record 6
    std::vector<LinkFallOff> falloff;       // record 7
    std::vector<LinkThirdBody> thirdbody;   // record 8
    std::vector<LinkIndexed> landau;        // record 9
    std::vector<LinkIndexed> rlandau;       // record 10
    std::vector<LinkIndexed> wavelength;    // record 11
    std::vector<LinkIndexed> realcoef;      // record 12
    std::vector<LinkOrder> orders;          // record 13
};

// The work-array lengths the library's layout derives from the counts.
struct WorkLengths {
    long long ints = 0, reals = 0, names = 0;
};
WorkLengths derived_lengths(const LinkingFile& f);

// The data of each record, in file order (absent records omitted).
std::vector<std::vector<std::uint8_t>> linking_records(const LinkingFile& f, int name_width = 16);
// The framed file bytes.
std::vector<std::uint8_t> encode_linking_file(const LinkingFile& f, int name_width = 16);
// Writes to path through replace_file (io/replace.h); false on failure.
bool write_linking_file(const std::string& path, const LinkingFile& f, std::string* error = nullptr);

}  // namespace mx
