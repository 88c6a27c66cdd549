// Re-selection of the basis when the set of present phases changes during
// the iteration; the old basis comes back when no equivalent one is found.
#include "vqlib/init_shared.h"
#include "vqlib/vqlib.h"

namespace mx {

// Excludes the species of each phase whose stepped_present flag is 0, makes the other species
// ordinary unless they were already excluded, and lets VQISMP choose a basis from that marking.
// The element order, basis species and status codes are copied first, because the marking and the
// new choice overwrite the same IWORK slots. The new basis is accepted only with a kOk status and
// as many species as before; VQICPC then runs on it.
void VQERB(int NAMAX, int NSMAX, int NIWORK, int NRWORK, NameView ANAMES, NameView SNAMES, IView IWORK,
           RView RWORK) {
    const int na = IWORK(EP[ep::n_elements]);
    const int np = IWORK(EP[ep::n_phases]);
    const int ns = IWORK(EP[ep::n_species]);
    const int nb_saved = IWORK(EP[ep::n_basis]);

    for (int i = 1; i <= na; ++i) IWORK(EP[ep::saved_elements] + i) = IWORK(EP[ep::basis_elements] + i);
    for (int m = 1; m <= nb_saved; ++m) IWORK(EP[ep::saved_basis] + m) = IWORK(EP[ep::basis_species] + m);
    for (int j = 1; j <= ns; ++j) IWORK(EP[ep::saved_status] + j) = IWORK(EP[ep::species_status] + j);

    // j0 counts the species of the phases already passed. Species are numbered phase by phase, so
    // with counts 5 and 3 the second phase holds species 6 to 8.
    int j0 = 0;
    for (int k = 1; k <= np; ++k) {
        const int count = IWORK(EP[ep::phase_species] + k);
        const bool gone = IWORK(EP[ep::stepped_present] + k) == 0;
        for (int i = 1; i <= count; ++i) {
            int& st = IWORK(EP[ep::species_status] + j0 + i);
            if (gone) st = species_status::kExcluded;
            else if (st != species_status::kExcluded) st = species_status::kOrdinary;
        }
        j0 += count;
    }

    VQISMP(NAMAX, NSMAX, NIWORK, NRWORK, ANAMES, SNAMES, IWORK, RWORK, 1);
    const int err = IWORK(EP[ep::status]);
    if (err != kerr::kOk || IWORK(EP[ep::n_basis]) != nb_saved) {
        IWORK(EP[ep::n_basis]) = nb_saved;
        for (int i = 1; i <= na; ++i) IWORK(EP[ep::basis_elements] + i) = IWORK(EP[ep::saved_elements] + i);
        for (int m = 1; m <= nb_saved; ++m) IWORK(EP[ep::basis_species] + m) = IWORK(EP[ep::saved_basis] + m);
        for (int j = 1; j <= ns; ++j) IWORK(EP[ep::species_status] + j) = IWORK(EP[ep::saved_status] + j);
        // A basis of another size is rejected even when VQISMP reported kOk, so the caller must
        // see kFailed here.
        IWORK(EP[ep::status]) = err != kerr::kOk ? err : kerr::kFailed;
        return;
    }

    // Species of a vanished phase stay in play so that the phase can return.
    for (int j = 1; j <= ns; ++j)
        if (IWORK(EP[ep::species_status] + j) == species_status::kExcluded &&
            IWORK(EP[ep::saved_status] + j) != species_status::kExcluded)
            IWORK(EP[ep::species_status] + j) = species_status::kOrdinary;
    VQICPC(NIWORK, NRWORK, IWORK, RWORK, 0);
}

}  // namespace mx
