#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eqlib/eqlib.h"
#include "io/stop.h"
#include "io/units.h"
#include "vqlib/vqlib.h"
#include "vqlib/state.h"

using namespace mx;

namespace {

constexpr int kUnit = 14;

class VqLayout : public ::testing::Test {
protected:
    void SetUp() override {
        units::reset();
        reset_solver_state();
        units::capture(kUnit, &log);
    }
    void TearDown() override { units::reset(); }

    // Runs the outer set-up; returns true when it stopped the run.
    bool setup(int na, int np, int ns, int niw, int nrw, double huge = 1.0e33) {
        rw.assign(static_cast<std::size_t>(nrw > 0 ? nrw : 1), 0.0);
        rw[1] = huge;  // RWORK(2)
        try {
            VQSPTS(na, np, ns, niw, nrw, 0, RView(rw), kUnit);
        } catch (const FatalStop& s) {
            EXPECT_NE(s.status, 0);
            return true;
        }
        return false;
    }

    std::string log;
    std::vector<double> rw;
};

int niwork(int na, int np, int ns) { return 22 + 14 * na + 4 * np + 8 * ns + 2 * na * ns; }
int nrwork(int na, int np, int ns) {
    int m = na + std::max(na, np);
    return 24 + 16 * na + 6 * np + 18 * ns + 12 * na * na + 3 * na * np + m * m + m;
}

}  // namespace

TEST_F(VqLayout, WorkedExample) {
    ASSERT_EQ(niwork(3, 1, 8), 180);
    ASSERT_EQ(nrwork(3, 1, 8), 381);
    ASSERT_FALSE(setup(3, 1, 8, 180, 381)) << log;
    EXPECT_EQ(log, "");
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(EP[n], n);
    EXPECT_EQ(EP[9], 8);
    EXPECT_EQ(EP[31], 1);
    EXPECT_EQ(EP[32], 2);
    EXPECT_EQ(EP[37], 6);
    EXPECT_EQ(EP[36] + 1 + EP[37], 6);            // matrix (1,1) at RWORK(6)
    EXPECT_EQ(EP[29], 3);
    EXPECT_EQ(EP[28] + 1 + EP[29], EP[27] + 9);   // atom counts follow the phase list
    EXPECT_EQ(EP[30] + 1, 118);                   // core layer ends at IWORK(118)
    EXPECT_EQ(EP[80] + 1, 280);                   // and at RWORK(280)
    EXPECT_EQ(EP[41] + 1 + EP[42], EP[40] + 4);   // T right after the partner coefficients
    EXPECT_EQ(EP[39], 6);
    EXPECT_EQ(EP[64], 6);
    EXPECT_EQ(EP[68], 3);
    EXPECT_EQ(EP[67] + 1 + EP[68], EP[65] + 1 + 3 + 9);
    EXPECT_EQ(EP[69], EP[67] + 1 + 3 + 3 * 6 - 1);
    // Outer layers follow the core in the order TP, RP, SP.
    EXPECT_EQ(TP[1], 119);
    EXPECT_EQ(TP[2], 281);
    EXPECT_EQ(RP[1], 120);
    EXPECT_EQ(RP[8], 127);
    EXPECT_EQ(SP[1], 128);
    EXPECT_EQ(SP[10] + 8, 180);
    EXPECT_EQ(RP[9], TP[20] + 9);
    EXPECT_EQ(RP[20], RP[17]);
    EXPECT_EQ(RP[18], RP[20] + 8);
    EXPECT_EQ(RP[19] + 8, 381);
    EXPECT_EQ(rw[0], 9.999999960041972e-13);
    EXPECT_EQ(rw[TP[2] - 1], 4.184000015258789);
    EXPECT_EQ(rw[TP[3] - 1], 101325.0);
    EXPECT_EQ(rw[TP[4] - 1], 1.9871649742126465);
}

TEST_F(VqLayout, MatrixGrowsWhenPhasesOutnumberElements) {
    ASSERT_FALSE(setup(2, 3, 4, niwork(2, 3, 4), nrwork(2, 3, 4))) << log;
    EXPECT_EQ(EP[37], 5);
    EXPECT_EQ(EP[38] + 1 + EP[39], 6 + 25);
    ASSERT_FALSE(setup(3, 2, 4, niwork(3, 2, 4), nrwork(3, 2, 4))) << log;
    EXPECT_EQ(EP[37], 6);
}

TEST_F(VqLayout, WrongLengthsStopWithTheCoreLayerMessage) {
    const std::string head = "\n VQEQLB dimensioning error for NAMAX =  3  NPMAX =  1  NSMAX =  8\n\n";
    EXPECT_TRUE(setup(3, 1, 8, 181, 381));
    EXPECT_EQ(log, head + "  NIWORK error; NIWX =   118\n");
    log.clear();
    EXPECT_TRUE(setup(3, 1, 8, 179, 381));
    EXPECT_EQ(log, head + "  NIWORK error; NIWX =   118\n");
    log.clear();
    EXPECT_TRUE(setup(3, 1, 8, 180, 380));
    EXPECT_EQ(log, head + "  NRWORK error; NRWX =   280\n");
}

TEST_F(VqLayout, SecondSetUpChecksHuge) {
    ASSERT_FALSE(setup(3, 1, 8, 180, 381, 1.0e33));
    ASSERT_FALSE(setup(3, 1, 8, 180, 381, 1.0e33));
    EXPECT_EQ(log, "");
    EXPECT_TRUE(setup(3, 1, 8, 180, 381, 1.0e30));
    EXPECT_EQ(log, "\n Error setting HUGE in VQUEXP\n");
}

TEST(VqDerr, WritesOnTerminalUnit) {
    units::reset();
    std::string out;
    units::capture(VQTERM.terminal, &out);
    VQDERR();
    units::reset();
    EXPECT_EQ(out, "\n Data input error; try again.\n");
}

TEST(EqLen, WorkedExampleAndConstraint) {
    int li = 0, lr = 0;
    EQLEN(3, 9, 0, li, lr);
    EXPECT_EQ(IPAR[1], 194);
    EXPECT_EQ(IPAR[4], 399);
    EXPECT_EQ(li, 239);
    EXPECT_EQ(lr, 643);
    EXPECT_EQ(IPAR[2], 195);
    EXPECT_EQ(IPAR[3], 195 + 27);
    EXPECT_EQ(IPAR[18], 195 + 27 + 9);
    EXPECT_EQ(IPAR[5], 400);
    EXPECT_EQ(IPAR[6], 409);
    EXPECT_EQ(IPAR[7], 436);
    EXPECT_EQ(IPAR[15], 436 + 126);
    EXPECT_EQ(IPAR[23], 436 + 126 + 54);
    const int scalars[] = {24, 25, 26, 27, 32, 33, 34, 35, 28, 29, 30, 31, 36, 37, 38, 39, 40, 41, 42};
    for (int k = 0; k < 19; ++k) EXPECT_EQ(IPAR[scalars[k]], 625 + k) << scalars[k];
    EXPECT_EQ(IPAR[8], 643 - 399);
    EXPECT_EQ(IPAR[9], 3);
    EXPECT_EQ(IPAR[10], 5);
    EXPECT_EQ(IPAR[11], 6);
    EXPECT_EQ(IPAR[12], 7);
    EXPECT_EQ(IPAR[13], 14);
    EXPECT_EQ(IPAR[14], 1);
    EXPECT_EQ(IPAR[19], 3);

    EQLEN(3, 9, 1, li, lr);
    EXPECT_EQ(IPAR[19], 4);
    EXPECT_EQ(IPAR[1], niwork(4, 1, 9));
    EXPECT_EQ(IPAR[4], nrwork(4, 1, 9));
    EXPECT_EQ(li, IPAR[1] + 36 + 18);
    EXPECT_EQ(lr, IPAR[4] + 225 + 19);
    EXPECT_EQ(IPAR[3] - IPAR[2], 36);
}

TEST_F(VqLayout, InterfaceLengthsAreWhatTheSolverDemands) {
    int li = 0, lr = 0;
    for (int ne : {1, 3, 6}) {
        for (int nc : {0, 2}) {
            EQLEN(ne, 11, nc, li, lr);
            EXPECT_FALSE(setup(ne + nc, 1, 11, IPAR[1], IPAR[4])) << ne << " " << nc << log;
        }
    }
}
