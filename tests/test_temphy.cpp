// Temperature from enthalpy: solutions, bracket ends and both failures.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "hand_mech.h"
#include "io/stop.h"
#include "io/units.h"
#include "mixture/mixture.h"
#include "mvlib/mvlib.h"

namespace {

using mx::RView;
using mxtest::HandMech;

// Two species with two-range fits (a kink in cp at 1000 K makes the
// false position work for its answer).
HandMech make_mech() {
    HandMech m(2, 5, 3);
    m.species(1, 28.0, {200.0, 1000.0, 6000.0},
              {{3.3, 1.4e-3, -3.9e-7, 0, 0, -1020.0, 4.0}, {2.9, 1.5e-3, -5.7e-7, 1.0e-10, -6.5e-15, -920.0, 6.0}});
    m.species(2, 18.0, {200.0, 1000.0, 6000.0},
              {{4.2, -2.0e-3, 6.5e-6, -5.5e-9, 1.8e-12, -30290.0, -0.8}, {3.0, 2.7e-3, -7.7e-7, 9.4e-11, -4.3e-15, -29890.0, 6.9}});
    // Choose the upper enthalpy constants so that h is continuous at 1000 K.
    for (int k = 1; k <= 2; ++k) {
        // The first five coefficients give cp as a polynomial in T, so its integral has the terms
        // a_j T^j / j. d is the lower range's integral at 1000 K minus the upper one's. For
        // species 1 that is 3870 - 3483.7 = 386.3, which makes the upper constant -1020 + 386.3 =
        // -633.7 in place of the -920 given above.
        double d = 0;
        for (int j = 1; j <= 5; ++j) d += (m.coef(k, 1, j) - m.coef(k, 2, j)) * std::pow(1000.0, j) / j;
        m.coef(k, 2, 6) = m.coef(k, 1, 6) + d;
    }
    return m;
}

// Sends both output units into strings for the life of the object. The units are given the
// addresses of its members, so the destructor resets them before the strings go away.
struct Captured {
    std::string out, err;
    Captured() {
        mx::units::reset();
        mx::units::capture(mx::units::kStdout, &out);
        mx::units::capture(mx::units::kStderr, &err);
    }
    ~Captured() { mx::units::reset(); }
};

// Splits at newlines. A final newline adds no empty line, so "a\nb" and "a\nb\n" both give two;
// empty lines in between are kept, and empty text gives none.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::size_t a = 0;
    while (a < s.size()) {
        std::size_t b = s.find('\n', a);
        if (b == std::string::npos) b = s.size();
        v.push_back(s.substr(a, b - a));
        a = b + 1;
    }
    return v;
}

TEST(Temphy, RecoversTheTemperatureOfAnEnthalpy) {
    HandMech m = make_mech();
    Captured cap;
    struct Case {
        std::vector<double> y;
        double T;
    };
    // 999 and 1000.5 K lie on either side of the change of range at 1000 K.
    const Case cases[] = {{{1.0, 0.0}, 300.0},   {{0.7, 0.3}, 999.0},  {{0.7, 0.3}, 1000.5},
                          {{0.2, 0.8}, 2390.34}, {{0.5, 0.5}, 4999.0}, {{1.4, 0.6}, 1800.0}};  // last: sum 2, used as is
    for (const Case& c : cases) {
        std::vector<double> y = c.y;
        double h = 0, T = -1;
        // The enthalpy comes from the known temperature and the same mechanism, so the test is a
        // round trip and needs no reference values.
        mx::MVHBMS(c.T, RView(y), m.I(), m.R(), h);
        mx::TEMPHY(2, h, RView(y), m.I(), m.R(), T);
        // Converged means the temperature error estimate is below 1e-6 K.
        EXPECT_NEAR(T, c.T, 1e-5) << c.T;
    }
    EXPECT_EQ(cap.out, "");
    EXPECT_EQ(cap.err, "");
}

TEST(Temphy, BracketEndsAreAccepted) {
    HandMech m = make_mech();
    Captured cap;
    std::vector<double> y = {0.6, 0.4};
    double hlo = 0, hhi = 0, T = -1;
    mx::MVHBMS(280.0, RView(y), m.I(), m.R(), hlo);
    mx::MVHBMS(5000.0, RView(y), m.I(), m.R(), hhi);
    mx::TEMPHY(2, hlo, RView(y), m.I(), m.R(), T);
    // The lower end must come back exactly, while the upper one is allowed rounding.
    EXPECT_EQ(T, 280.0);
    mx::TEMPHY(2, hhi, RView(y), m.I(), m.R(), T);
    EXPECT_NEAR(T, 5000.0, 1e-9);
    EXPECT_EQ(cap.err, "");
}

TEST(Temphy, OutOfRangeStopsWithThreeLines) {
    HandMech m = make_mech();
    std::vector<double> y = {0.6, 0.4};
    double hlo = 0, hhi = 0;
    mx::MVHBMS(280.0, RView(y), m.I(), m.R(), hlo);
    mx::MVHBMS(5000.0, RView(y), m.I(), m.R(), hhi);
    // One target lies just below the bracket and one just above. The upper margin is relative, and
    // fabs keeps it pointing upward when the enthalpy is negative.
    for (double target : {hlo - 1.0, hhi + 1.0e-4 * std::fabs(hhi)}) {
        // Made anew for each target, so the count of three lines below covers one stop only.
        Captured cap;
        double T = -1;
        try {
            mx::TEMPHY(2, target, RView(y), m.I(), m.R(), T);
            ADD_FAILURE() << "no stop for " << target;
        } catch (const mx::FatalStop& s) {
            EXPECT_NE(s.status, 0);
        }
        EXPECT_EQ(cap.out, "");
        auto l = lines(cap.err);
        ASSERT_EQ(l.size(), 3u) << cap.err;
        EXPECT_EQ(l[0], " temphy: temperature out of range");
        // rfind with position 0 matches only at the start of the line, so this is a prefix test.
        EXPECT_EQ(l[1].rfind(" temphy: tbadlo, tbadhi", 0), 0u);
        EXPECT_NE(l[1].find("280"), std::string::npos);
        EXPECT_NE(l[1].find("5000"), std::string::npos);
        EXPECT_EQ(l[2].rfind(" temphy: h, hlo, hhi", 0), 0u);
        // The three values follow in order: target, hlo, hhi.
        std::istringstream rest(l[2].substr(std::string(" temphy: h, hlo, hhi").size()));
        double a = 0, b = 0, c = 0;
        rest >> a >> b >> c;
        // Exact equality requires the message to print enough digits for each double to read back
        // unchanged.
        EXPECT_EQ(a, target);
        EXPECT_EQ(b, hlo);
        EXPECT_EQ(c, hhi);
    }
}

TEST(Temphy, NotANumberRunsIntoTheIterationLimit) {
    HandMech m = make_mech();
    Captured cap;
    std::vector<double> y = {0.6, 0.4};
    double T = -1;
    // Comparisons with NaN are false, so the range test does not catch it and the search runs
    // until its iteration count stops it.
    EXPECT_THROW(mx::TEMPHY(2, std::numeric_limits<double>::quiet_NaN(), RView(y), m.I(), m.R(), T), mx::FatalStop);
    auto l = lines(cap.err);
    ASSERT_EQ(l.size(), 1u) << cap.err;
    const std::string head = " temphy: too many iterations";
    ASSERT_EQ(l[0].rfind(head, 0), 0u) << l[0];
    std::istringstream rest(l[0].substr(head.size()));
    int n = 0;
    rest >> n;
    EXPECT_EQ(n, 101);
    EXPECT_EQ(cap.out, "");
}

}  // namespace
