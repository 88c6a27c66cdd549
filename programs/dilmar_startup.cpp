/*
 * Takes the hydrogen/air program from an unopened chem.bin to a state the sweep can use. The order
 * matters: the file gives the work array lengths, the sized arrays are loaded from it, and
 * constants, counts and species names are then read out of them. The failures detected here print
 * to standard output and stop with code 1, so a normal return means all four species have
 * positions.
 */
#include <algorithm>
#include <cerrno>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "mvlib/mvlib.h"
#include "programs/dilmar.h"

namespace dilmar {

namespace {
[[noreturn]] void fail(const char* text) {
    mx::units::write_line(kOut, mx::fmt::FreeLine().text(text).str());
    mx::stop_run(1);
}
}  // namespace

void dilmar_startup(DilmarState& st) {
    // Opened for reading only: a missing file is reported, never created.
    // A file that is there but unusable says why.
    if (const int e = mx::units::open_record_input(kChemUnit, "chem.bin"); e > 0) {
        if (e == ENOENT) fail("dilmar: error opening chem.bin");
        mx::units::write_line(kOut, mx::fmt::FreeLine().text("dilmar: error opening chem.bin").str());
        // The joined string is a temporary, but it lives until the full expression ends, so the
        // pointer stays valid throughout fail.
        fail(("dilmar: chem.bin: " + mx::units::open_error(e)).c_str());
    }

    mx::MVLEN(kChemUnit, kOut, st.leni, st.lenr, st.lenc);
    // Clamped before the cast: a negative length turned into size_t would request a huge
    // allocation.
    st.IMVWRK.assign(static_cast<std::size_t>(std::max(st.leni, 0)), 0);
    st.RMVWRK.assign(static_cast<std::size_t>(std::max(st.lenr, 0)), 0.0);
    st.CMVWRK = mx::NameArray(st.lenc, 16);
    mx::MVINIT(st.leni, st.lenr, st.lenc, kChemUnit, kOut, st.iw(), st.rw(), st.cw());

    mx::MVRP(st.iw(), st.rw(), st.RU, st.RUC, st.PATM);
    mx::MVINDX(st.iw(), st.rw(), st.NELEM, st.NSPEC, st.NREAC, st.NFIT);

    const std::size_t ns = static_cast<std::size_t>(std::max(st.NSPEC, 0));
    st.KSYM = mx::NameArray(st.NSPEC, 16);
    for (auto* v : {&st.y_air, &st.y_fuel, &st.y_mix, &st.y_cc, &st.y_eq, &st.x_air, &st.x_fuel, &st.x_mix, &st.x_cc})
        v->assign(ns, 0.0);

    bool kerr = false;
    mx::NameView names(st.KSYM);
    mx::MVSYMS(st.cw(), kOut, names, kerr);
    if (kerr) fail("dilmar: error in call to mvsyms");

    mx::MVCOMP("H2", names, st.NSPEC, st.kh2);
    mx::MVCOMP("O2", names, st.NSPEC, st.ko2);
    mx::MVCOMP("N2", names, st.NSPEC, st.kn2);
    mx::MVCOMP("H2O", names, st.NSPEC, st.kh2o);
    // Positions start at 1, so one smallest value tests all four: 1, 4, 0, 6 gives 0 and stops the
    // run.
    if (std::min({st.kh2, st.ko2, st.kn2, st.kh2o}) < 1) {
        mx::units::write_line(kOut, mx::fmt::FreeLine().text("dilmar: error obtaining indexes").str());
        mx::units::write_line(kOut, mx::fmt::FreeLine()
                                        .text("dilmar: kh2, ko2, kn2, kh2o = ")
                                        .num(st.kh2)
                                        .num(st.ko2)
                                        .num(st.kn2)
                                        .num(st.kh2o)
                                        .str());
        mx::stop_run(1);
    }
}

}  // namespace dilmar
