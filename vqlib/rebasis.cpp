// Re-selection of the basis when the set of present phases changes during
// the iteration; the old basis comes back when no equivalent one is found.
#include "vqlib/init_shared.h"
#include "vqlib/vqlib.h"

namespace mx {

void VQERB(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
           RView RWORK) {
    const int na = IWORK(EP[5]);
    const int np = IWORK(EP[7]);
    const int ns = IWORK(EP[8]);
    const int nb_saved = IWORK(EP[6]);

    for (int i = 1; i <= na; ++i) IWORK(EP[10] + i) = IWORK(EP[9] + i);
    for (int m = 1; m <= nb_saved; ++m) IWORK(EP[15] + m) = IWORK(EP[11] + m);
    for (int j = 1; j <= ns; ++j) IWORK(EP[22] + j) = IWORK(EP[18] + j);

    int j0 = 0;
    for (int k = 1; k <= np; ++k) {
        const int count = IWORK(EP[30] + k);
        const bool gone = IWORK(EP[24] + k) == 0;
        for (int i = 1; i <= count; ++i) {
            int& st = IWORK(EP[18] + j0 + i);
            if (gone) st = species_status::kExcluded;
            else if (st != species_status::kExcluded) st = species_status::kOrdinary;
        }
        j0 += count;
    }

    VQISMP(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 1);
    const int err = IWORK(EP[1]);
    if (err != kerr::kOk || IWORK(EP[6]) != nb_saved) {
        IWORK(EP[6]) = nb_saved;
        for (int i = 1; i <= na; ++i) IWORK(EP[9] + i) = IWORK(EP[10] + i);
        for (int m = 1; m <= nb_saved; ++m) IWORK(EP[11] + m) = IWORK(EP[15] + m);
        for (int j = 1; j <= ns; ++j) IWORK(EP[18] + j) = IWORK(EP[22] + j);
        IWORK(EP[1]) = err != kerr::kOk ? err : kerr::kFailed;
        return;
    }

    // Species of a vanished phase stay in play so that the phase can return.
    for (int j = 1; j <= ns; ++j)
        if (IWORK(EP[18] + j) == species_status::kExcluded && IWORK(EP[22] + j) != species_status::kExcluded)
            IWORK(EP[18] + j) = species_status::kOrdinary;
    VQICPC(NIWORK, NRWORK, IWORK, RWORK, 0);
}

}  // namespace mx
