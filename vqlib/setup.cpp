// Layout of the solver's work arrays: four layers, each set-up routine
// reserving its own share at the end and letting the next inner layer
// place itself first. Every layer checks that the lengths it received are
// exactly what it needs.
#include <algorithm>
#include <string>

#include "io/format.h"
#include "io/stop.h"
#include "io/units.h"
#include "vqlib/blocks.h"
#include "vqlib/vqlib.h"

namespace mx {

namespace {

// Consecutive placement of the items of one layer in one array.
struct Placer {
    int pos;  // last entry used so far
    // A scalar item: the slot is the entry itself.
    int scalar() { return ++pos; }
    // An array item: the slot is the entry before its first element.
    int array(int len) {
        int slot = pos;
        pos += len;
        return slot;
    }
    // A matrix item with leading dimension ld and ncol columns:
    // element (i, j) at slot + i + ld*j.
    int matrix(int ld, int ncol) {
        int slot = pos - ld;
        pos += ld * ncol;
        return slot;
    }
};

void dimension_error(int lout, const char* who, int NAMAX, int NPMAX, int NSMAX, const char* count_text,
                     int total) {
    std::string line = std::string(" ") + who + " dimensioning error for NAMAX =" + fmt::integer(NAMAX, 3) +
                       "  NPMAX =" + fmt::integer(NPMAX, 3) + "  NSMAX =" + fmt::integer(NSMAX, 3);
    units::write_line(lout, "");
    units::write_line(lout, line);
    units::write_line(lout, "");
    units::write_line(lout, std::string(count_text) + fmt::integer(total, 6));
    stop_run(1);
}

}  // namespace

void VQSPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT) {
    int niw = NIWORK - (5 + 3 * NSMAX + NAMAX * NSMAX);
    int nrw = NRWORK;
    VQRPTS(NAMAX, NPMAX, NSMAX, niw, nrw, NXWORK, RWORK, LOUT);

    Placer ip{niw};
    for (int n = 1; n <= 5; ++n) SP[n] = ip.scalar();
    SP[6] = ip.array(NSMAX);
    SP[7] = ip.matrix(NAMAX, NSMAX);
    SP[8] = NAMAX;
    SP[9] = ip.array(NSMAX);
    SP[10] = ip.array(NSMAX);
    if (ip.pos != NIWORK) dimension_error(LOUT, "VQSET", NAMAX, NPMAX, NSMAX, "  NIWORK should be", ip.pos);
}

void VQRPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT) {
    int niw = NIWORK - 8;
    int nrw = NRWORK - (9 + 3 * NSMAX);
    VQTPTS(NAMAX, NPMAX, NSMAX, niw, nrw, NXWORK, RWORK, LOUT);

    Placer ip{niw};
    for (int n = 1; n <= 8; ++n) RP[n] = ip.scalar();
    if (ip.pos != NIWORK) dimension_error(LOUT, "VQROP", NAMAX, NPMAX, NSMAX, "  NIWORK error: NIWX = ", ip.pos);

    Placer rp{nrw};
    for (int n = 9; n <= 17; ++n) RP[n] = rp.scalar();
    RP[20] = rp.array(NSMAX);
    RP[18] = rp.array(NSMAX);
    RP[19] = rp.array(NSMAX);
    if (rp.pos != NRWORK) dimension_error(LOUT, "VQROP", NAMAX, NPMAX, NSMAX, "  NRWORK should be = ", rp.pos);
}

void VQTPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int NXWORK, RView RWORK, int LOUT) {
    int niw = NIWORK - 1;
    int nrw = NRWORK - (10 + 2 * NPMAX + 7 * NSMAX);
    VQEPTS(NAMAX, NPMAX, NSMAX, niw, nrw, NXWORK, RWORK, LOUT);

    Placer ip{niw};
    TP[1] = ip.scalar();
    if (ip.pos != NIWORK) dimension_error(LOUT, "VQTP", NAMAX, NPMAX, NSMAX, "  NIWORK error; NIWX =", ip.pos);

    Placer rp{nrw};
    for (int n = 2; n <= 11; ++n) TP[n] = rp.scalar();
    TP[12] = rp.array(NPMAX);
    for (int n = 13; n <= 17; ++n) TP[n] = rp.array(NSMAX);
    TP[18] = rp.array(NPMAX);
    TP[19] = rp.array(NSMAX);
    TP[20] = rp.array(NSMAX);
    if (rp.pos != NRWORK) dimension_error(LOUT, "VQTP", NAMAX, NPMAX, NSMAX, "  NRWORK error; NRWX =", rp.pos);

    RWORK(TP[2]) = static_cast<double>(4.184f);     // J per cal
    RWORK(TP[3]) = 101325.0;                         // reference pressure, Pa
    RWORK(TP[4]) = static_cast<double>(1.987165f);  // gas constant, cal/(mol K)
}

void VQEPTS(int NAMAX, int NPMAX, int NSMAX, int NIWORK, int NRWORK, int /*NXWORK*/, RView RWORK, int LOUT) {
    const int M = NAMAX + std::max(NAMAX, NPMAX);

    Placer ip{0};
    for (int n = 1; n <= 8; ++n) EP[n] = ip.scalar();
    for (int n = 9; n <= 16; ++n) EP[n] = ip.array(NAMAX);
    EP[17] = ip.array(2 * NAMAX);
    EP[18] = ip.array(NSMAX + NAMAX);
    EP[19] = ip.array(2 * NAMAX);
    for (int n = 20; n <= 22; ++n) EP[n] = ip.array(NSMAX);
    EP[23] = ip.array(NPMAX);
    EP[24] = ip.array(NPMAX);
    EP[25] = ip.array(NAMAX);
    EP[26] = ip.array(NPMAX);
    EP[27] = ip.array(NSMAX);
    EP[28] = ip.matrix(NAMAX, NSMAX);
    EP[29] = NAMAX;
    EP[30] = ip.array(NPMAX);
    if (ip.pos != NIWORK) dimension_error(LOUT, "VQEQLB", NAMAX, NPMAX, NSMAX, "  NIWORK error; NIWX =", ip.pos);

    Placer rp{0};
    for (int n = 31; n <= 35; ++n) EP[n] = rp.scalar();
    EP[36] = rp.matrix(M, M);
    EP[37] = M;
    EP[38] = rp.matrix(2 * NAMAX, 2 * NAMAX);
    EP[39] = 2 * NAMAX;
    EP[40] = rp.array(NAMAX);
    EP[41] = rp.matrix(NAMAX, NAMAX);
    EP[42] = NAMAX;
    EP[43] = rp.matrix(NAMAX, NPMAX);
    EP[44] = NAMAX;
    EP[45] = rp.matrix(NAMAX, NPMAX);
    EP[46] = NAMAX;
    EP[47] = rp.array(NPMAX);
    EP[48] = rp.array(NAMAX);
    EP[49] = rp.array(NAMAX);
    EP[50] = rp.matrix(NAMAX, NPMAX);
    EP[51] = NAMAX;
    EP[52] = rp.array(NAMAX);
    EP[53] = rp.array(NAMAX);
    EP[54] = rp.array(NAMAX);
    EP[55] = rp.array(NAMAX);
    EP[56] = rp.array(NSMAX);
    EP[57] = rp.array(NSMAX);
    EP[58] = rp.array(NAMAX);
    EP[59] = rp.array(NAMAX);
    EP[60] = rp.array(NAMAX);
    EP[61] = rp.array(NAMAX);
    EP[62] = rp.array(NPMAX);
    EP[63] = rp.matrix(2 * NAMAX, 2 * NAMAX);
    EP[64] = 2 * NAMAX;
    EP[65] = rp.matrix(NAMAX, NAMAX);
    EP[66] = NAMAX;
    EP[67] = rp.matrix(NAMAX, 2 * NAMAX);
    EP[68] = NAMAX;
    EP[69] = rp.array(NAMAX);
    EP[70] = rp.array(NPMAX);
    EP[71] = rp.array(NSMAX);
    EP[72] = rp.array(NSMAX);
    EP[73] = rp.array(NSMAX);
    EP[74] = rp.array(NSMAX + NAMAX);
    EP[75] = rp.array(NAMAX);
    EP[76] = rp.array(M);
    EP[77] = rp.array(NSMAX);
    EP[78] = rp.array(NSMAX);
    EP[79] = rp.array(2 * NAMAX);
    EP[80] = rp.array(NPMAX);
    if (rp.pos != NRWORK) dimension_error(LOUT, "VQEQLB", NAMAX, NPMAX, NSMAX, "  NRWORK error; NRWX =", rp.pos);

    RWORK(EP[31]) = static_cast<double>(1.0e-12f);

    double huge = RWORK(EP[32]);
    if (VQUEXP(huge) != huge) {
        units::write_line(LOUT, "");
        units::write_line(LOUT, " Error setting HUGE in VQUEXP");
        stop_run(1);
    }
}

void VQDERR() {
    units::write_line(VQTERM.terminal, "");
    units::write_line(VQTERM.terminal, " Data input error; try again.");
}

}  // namespace mx
