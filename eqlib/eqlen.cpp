// Lengths of the interface's work arrays and the positions of its items.
// IPAR holds 1-based indices of each item's first entry (the scalars' own
// entries), behind the solver's share of each array.
#include <algorithm>

#include "eqlib/blocks.h"
#include "eqlib/eqlib.h"

namespace mx {

void EQLEN(int NELEM, int NSPEC, int NCON, int& LENIEQ, int& LENREQ) {
    const int NA = NELEM + NCON;
    const int NP = 1;
    const int NS = NSPEC;
    const int M = std::max(NP + NA, 2 * NA);

    const int NIWORK = 22 + 14 * NA + 4 * NP + 8 * NS + 2 * NS * NA;
    const int NRWORK = 24 + 16 * NA + 12 * NA * NA + 3 * NP * NA + 6 * NP + 18 * NS + M * M + M;

    IPAR->s.fill(0);

    int ip = NIWORK + 1;  // next free integer position
    auto iitem = [&](int slot, int len) {
        IPAR[slot] = ip;
        ip += len;
    };
    iitem(ipar::kComposition, NS * NA);
    iitem(ipar::kRangeCounts, NS);
    iitem(ipar::kConSpecies, NS);

    int rp = NRWORK + 1;  // next free real position
    auto ritem = [&](int slot, int len) {
        IPAR[slot] = rp;
        rp += len;
    };
    ritem(ipar::kRangeCountsReal, NS);
    ritem(ipar::kRangeBounds, 3 * NS);
    ritem(ipar::kFitCoefficients, 14 * NS);
    {
        using namespace ipar;
        for (int slot : {kEntropy0, kMolarMass, kConValues, kX0, kXEq, kY0, kYEq}) ritem(slot, NS);
        for (int slot : {kT0, kTEq, kP0, kPEq, kS0, kSEq, kU0, kUEq, kV0, kVEq, kW0, kWEq, kH0, kHEq, kC0, kCEq,
                         kDetonationSpeed, kTEst, kPEst})
            ritem(slot, 1);
    }

    IPAR[ipar::kNIWORK] = NIWORK;
    IPAR[ipar::kNRWORK] = NRWORK;
    IPAR[ipar::kBoundsPerSpecies] = 3;
    IPAR[ipar::kCpTerms] = 5;
    IPAR[ipar::kEnthalpyTerm] = 6;
    IPAR[ipar::kCoefsPerRange] = 7;
    IPAR[ipar::kCoefsPerSpecies] = 14;
    IPAR[ipar::kNP] = NP;
    IPAR[ipar::kNA] = NA;

    LENIEQ = ip - 1;
    LENREQ = IPAR[ipar::kPEst];
    IPAR[ipar::kNXWORK] = LENREQ - NRWORK;
}

}  // namespace mx
