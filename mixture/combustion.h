#pragma once
// Complete combustion as a chain of partial oxidations by O2, and the
// mixture-fraction grid the tables share.
#include <vector>

#include "io/view.h"

namespace mx {

// One fuel species of an oxidation stage: per mole of it, `o2` moles of O2
// are taken (negative: given back) and the products formed.
struct OxidisedSpecies {
    int k = 0;
    double o2 = 0.5;
    struct Product {
        int k;
        double n;
    };
    std::vector<Product> products;
};

// Oxidises the stage's species in the mole numbers X (unnormalised). When O2
// falls short of the stage's demand the species burn in proportion (a lone
// species by exactly the O2 there is), O2 ends at zero and false is
// returned: the chain stops there.
bool oxidise_stage(RView X, int ko2, const std::vector<OxidisedSpecies>& stage);

// Z_i = s_i^a, s_i = (i-1)/(n-1), a = ln(anchor)/(-ln2): the middle point
// lands on the anchor and the points crowd towards Z = 0. ln2 is a parameter
// because one program holds it in single precision.
std::vector<double> power_grid(int n, double anchor, double ln2);

}  // namespace mx
