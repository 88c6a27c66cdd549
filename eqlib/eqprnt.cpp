// EQPRNT: initial and equilibrium state side by side, optionally as one
// record on a save unit, optionally followed by the next-problem banner.
#include <string>
#include <string_view>

#include "eqlib/blocks.h"
#include "eqlib/eqlib.h"
#include "io/format.h"
#include "io/records.h"
#include "io/units.h"
#include "vqlib/codes.h"

namespace mx {

namespace {

// Pads a line with blanks so that the next text starts at 1-based column `col`.
void to_column(std::string& line, int col) {
    // A line that already reaches the column stays as it is, so a long text pushes the next one to
    // the right and is never cut. For column 20 a shorter line grows to 19 characters.
    if (static_cast<int>(line.size()) < col - 1) line.resize(static_cast<std::size_t>(col - 1), ' ');
}

// The numbers start at columns 20 and 40, under the headings EQPRNT writes. A label of up to 18
// characters keeps this alignment; one of 19 makes the first number start at column 21.
std::string two_column(std::string_view label, double initial, double equilibrium) {
    std::string line = " ";
    line += label;
    to_column(line, 20);
    line += fmt::sci(initial, 14, 4);
    to_column(line, 40);
    line += fmt::sci(equilibrium, 14, 4);
    return line;
}

}  // namespace

void EQPRNT(int LOUT, int LSAVE, bool LCONT, int NOP, int NSPEC, NameView KNAME, RView REQWRK) {
    // IPAR must still hold the layout EQLEN gave these work arrays. EQUIL has already converted
    // the items to CGS and atm when it calls here, so they are printed unscaled.
    auto S = [&](int n) { return REQWRK(IPAR[n]); };
    // The positions are 1-based and sub takes an offset, hence the minus one: X0(1) is then the
    // item's first entry.
    RView X0 = REQWRK.sub(IPAR[ipar::kX0] - 1), XEQ = REQWRK.sub(IPAR[ipar::kXEq] - 1);

    units::write_line(LOUT, "");
    std::string head;
    to_column(head, 20);
    head += "INITIAL STATE:";
    to_column(head, 40);
    head += "EQUILIBRIUM STATE:";
    units::write_line(LOUT, head);

    struct Row {
        const char* label;
        int initial, equilibrium;
    };
    static constexpr Row rows[] = {
        {"P (atm)       ", ipar::kP0, ipar::kPEq}, {"T (K)         ", ipar::kT0, ipar::kTEq},
        {"V (cm3/gm)    ", ipar::kV0, ipar::kVEq}, {"H (erg/gm)    ", ipar::kH0, ipar::kHEq},
        {"U (erg/gm)    ", ipar::kU0, ipar::kUEq}, {"S (erg/gm-K)  ", ipar::kS0, ipar::kSEq},
        {"W (gm/mole)   ", ipar::kW0, ipar::kWEq},
    };
    for (const Row& r : rows) units::write_line(LOUT, two_column(r.label, S(r.initial), S(r.equilibrium)));

    units::write_line(LOUT, "");
    units::write_line(LOUT, "");
    units::write_line(LOUT, " Mole Fractions");
    for (int k = 1; k <= NSPEC; ++k) units::write_line(LOUT, two_column(KNAME(k), X0(k), XEQ(k)));

    if (NOP == kprob::kDetonation) {
        units::write_line(LOUT, "");
        units::write_line(LOUT, " C-J DETONATION PROPERTIES");
        units::write_line(LOUT, two_column("C (cm/s)      ", S(ipar::kC0), S(ipar::kCEq)));
        std::string line = " CDET (cm/s) ";
        to_column(line, 40);
        line += fmt::sci(S(ipar::kDetonationSpeed), 14, 4);
        units::write_line(LOUT, line);
        line = " MACH ";
        to_column(line, 40);
        // Both speeds are in cm/s, so the ratio has no unit: 180000 / 36000 gives 5. EQUIL sets
        // the initial sound speed to zero for other problem codes, so this division must stay
        // inside the detonation branch.
        line += fmt::fixed(S(ipar::kDetonationSpeed) / S(ipar::kC0), 10, 6);
        units::write_line(LOUT, line);
    }

    if (LSAVE > 0) {
        RecordBuilder rec;
        // The record's order differs from the printed one, and a reader must follow it: seven
        // scalars and NSPEC mole fractions of the initial state, then the same for equilibrium.
        // That makes 2 * (7 + NSPEC) reals, or 34 for 10 species.
        for (int n : {ipar::kT0, ipar::kP0, ipar::kU0, ipar::kH0, ipar::kS0, ipar::kV0, ipar::kC0}) rec.r8(S(n));
        for (int k = 1; k <= NSPEC; ++k) rec.r8(X0(k));
        for (int n : {ipar::kTEq, ipar::kPEq, ipar::kUEq, ipar::kHEq, ipar::kSEq, ipar::kVEq, ipar::kCEq}) rec.r8(S(n));
        for (int k = 1; k <= NSPEC; ++k) rec.r8(XEQ(k));
        units::write_record(LSAVE, rec.bytes());
    }

    if (LCONT) {
        units::write_line(LOUT, fmt::FreeLine().str());
        units::write_line(LOUT, fmt::FreeLine()
                                    .text("*************************")
                                    .text(" CONTINUING TO NEW PROBLEM ")
                                    .text("*************************")
                                    .str());
        units::write_line(LOUT, fmt::FreeLine().str());
    }
}

}  // namespace mx
