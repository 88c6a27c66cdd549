#pragma once
// Text mechanisms made of another mechanism's species under new names: its
// elements and thermo entries, no reactions (an equilibrium needs none).
// Copies of a species under several names have an exact equilibrium: each
// copy holds an equal share, and n copies of every species give the
// original mechanism's state at 1/n of the pressure.
#include <string>
#include <utility>
#include <vector>

namespace mxtest {

// (species of the source, its name in the new mechanism), in the new order.
using SpeciesNames = std::vector<std::pair<std::string, std::string>>;

// The ELEMENTS, SPECIES and THERMO ALL sections of a mechanism in the
// common text format with the thermo embedded, for `species`. Throws
// std::runtime_error when a source species has no thermo entry.
std::string species_mechanism(const std::string& source_text, const SpeciesNames& species);

// The species of the source's SPECIES section, in order.
std::vector<std::string> species_of(const std::string& source_text);

// `copies` copies of `names`: the first under the names themselves, copy c
// (c >= 1) as NAME_c; at most `limit` species in all (0: no limit).
SpeciesNames copies_of(const std::vector<std::string>& names, int copies, std::size_t limit = 0);

}  // namespace mxtest
