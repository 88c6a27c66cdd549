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

    IPAR.s.fill(0);

    int ip = NIWORK + 1;  // next free integer position
    auto iitem = [&](int slot, int len) {
        IPAR[slot] = ip;
        ip += len;
    };
    iitem(2, NS * NA);
    iitem(3, NS);
    iitem(18, NS);

    int rp = NRWORK + 1;  // next free real position
    auto ritem = [&](int slot, int len) {
        IPAR[slot] = rp;
        rp += len;
    };
    ritem(5, NS);
    ritem(6, 3 * NS);
    ritem(7, 14 * NS);
    for (int slot : {15, 16, 17, 20, 21, 22, 23}) ritem(slot, NS);
    for (int slot : {24, 25, 26, 27, 32, 33, 34, 35, 28, 29, 30, 31, 36, 37, 38, 39, 40, 41, 42}) ritem(slot, 1);

    IPAR[1] = NIWORK;
    IPAR[4] = NRWORK;
    IPAR[9] = 3;
    IPAR[10] = 5;
    IPAR[11] = 6;
    IPAR[12] = 7;
    IPAR[13] = 14;
    IPAR[14] = NP;
    IPAR[19] = NA;

    LENIEQ = ip - 1;
    LENREQ = IPAR[42];
    IPAR[8] = LENREQ - NRWORK;
}

}  // namespace mx
