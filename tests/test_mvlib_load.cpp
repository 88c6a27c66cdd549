#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "io/units.h"
#include "mvlib/blocks.h"
#include "mvlib/linkfile.h"
#include "mvlib/mvlib.h"
#include "tests/support/mechfixtures.h"
#include "tests/support/paths.h"

using namespace mx;

namespace {

std::vector<std::string> lines_of(const std::string& s) {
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

// Banner: an empty line and three lines.
constexpr int kBannerLines = 4;

std::vector<std::string> after_banner(const std::string& out) {
    auto v = lines_of(out);
    EXPECT_GE(v.size(), static_cast<std::size_t>(kBannerLines));
    if (v.size() >= kBannerLines) {
        EXPECT_EQ(v[0], "");
        EXPECT_EQ(v[1], "  MVLIB:  Chemical Kinetics Library");
        EXPECT_EQ(v[3], "          DOUBLE PRECISION");
        v.erase(v.begin(), v.begin() + kBannerLines);
    }
    return v;
}

class LoadFile : public ::testing::Test {
protected:
    void TearDown() override { units::reset(); }
    std::filesystem::path path() const { return dir.path() / "chem.bin"; }
    void write(const std::vector<std::vector<std::uint8_t>>& recs, std::int64_t piece = 2147483647) {
        mxtest::write_bytes(path(), mxtest::frame_records(recs, piece));
    }
    mxtest::TempDir dir;
};

}  // namespace

TEST(MechanismLoad, FixtureTablesLandWhereTheLayoutSays) {
    LinkingFile f = mxtest::h2_air_fixture();
    auto m = mxtest::load_mechanism(f);
    const WorkLengths d = derived_lengths(f);
    EXPECT_EQ(m.leni, d.ints);
    EXPECT_EQ(m.lenr, d.reals);
    EXPECT_EQ(m.lenc, d.names);
    EXPECT_EQ(m.iwork[0], 1);

    const int ne = 3, ns = 7, nr = 4;
    EXPECT_EQ(MVSTRT[NELEM], ne);
    EXPECT_EQ(MVSTRT[NSPEC], ns);
    EXPECT_EQ(MVSTRT[NREAC], nr);
    EXPECT_EQ(MVSTRT[NCOFRG], 7);
    EXPECT_EQ(MVSTRT[NCOFSP], 14);
    EXPECT_EQ(MVSTRT[NHCAP1], 6);
    // The last tables end exactly at the lengths the file records.
    EXPECT_EQ(MVSTRT[IPORSP] + MVSTRT[LIMORD] * MVSTRT[NORRXN] - 1, m.leni);
    EXPECT_EQ(MVSTRT[RPRXW6] + nr - 1, m.lenr);

    auto I = m.i();
    auto R = m.r();
    auto C = m.c();
    for (int k = 1; k <= ns; ++k) {
        const LinkSpecies& s = f.species[static_cast<std::size_t>(k - 1)];
        EXPECT_EQ(trimmed(C(MVSTRT[CPSNAM] + k - 1)), s.name);
        for (int mm = 1; mm <= ne; ++mm)
            EXPECT_EQ(I(MVSTRT[IPCOMP] + (k - 1) * ne + mm - 1), s.composition[static_cast<std::size_t>(mm - 1)]);
        EXPECT_EQ(I(MVSTRT[IPNTMP] + k - 1), 3);
        EXPECT_EQ(R(MVSTRT[RPWT] + k - 1), s.weight);
        for (int n = 1; n <= 3; ++n)
            EXPECT_EQ(R(MVSTRT[RPTMP] + (k - 1) * 3 + n - 1), s.temps[static_cast<std::size_t>(n - 1)]);
        for (int j = 1; j <= 14; ++j)
            EXPECT_EQ(R(MVSTRT[RPTHCO] + (k - 1) * 14 + j - 1), s.coeffs[static_cast<std::size_t>(j - 1)]);
    }
    for (int mm = 1; mm <= ne; ++mm) {
        EXPECT_EQ(trimmed(C(MVSTRT[CPENAM] + mm - 1)), f.elements[static_cast<std::size_t>(mm - 1)].name);
        EXPECT_EQ(R(MVSTRT[RPAWT] + mm - 1), f.elements[static_cast<std::size_t>(mm - 1)].weight);
    }
    for (int i = 1; i <= nr; ++i) {
        const LinkReaction& r = f.reactions[static_cast<std::size_t>(i - 1)];
        EXPECT_EQ(I(MVSTRT[IPRREV] + i - 1), r.reversibility);
        for (int j = 1; j <= 3; ++j) EXPECT_EQ(R(MVSTRT[RPRATE] + (i - 1) * 4 + j - 1), r.rate[static_cast<std::size_t>(j - 1)]);
        EXPECT_EQ(R(MVSTRT[RPRATE] + (i - 1) * 4 + 3), 1.0);
        for (int n = 1; n <= 6; ++n) {
            EXPECT_EQ(I(MVSTRT[IPRCOF] + (i - 1) * 6 + n - 1), r.coef[static_cast<std::size_t>(n - 1)]);
            EXPECT_EQ(I(MVSTRT[IPRSPC] + (i - 1) * 6 + n - 1), r.species[static_cast<std::size_t>(n - 1)]);
        }
    }
    EXPECT_EQ(I(MVSTRT[IPTBRX]), 4);
    EXPECT_EQ(I(MVSTRT[IPTBNE]), 2);
    EXPECT_EQ(I(MVSTRT[IPTBSP] + 1), 4);
    EXPECT_EQ(R(MVSTRT[RPTBEF] + 1), 12.0);
    EXPECT_EQ(R(MVSTRT[RPRGAS]), 83140000.0);
    EXPECT_EQ(R(MVSTRT[RPRCAL]), 1.9869999885559082);
    EXPECT_EQ(R(MVSTRT[RPPATM]), 1013250.0);
    EXPECT_EQ(MACH.VSMALL, 1.0000000000000324e-300);
    EXPECT_EQ(MACH.VLARGE, 1.0000000000000006e+300);
    EXPECT_NEAR(MACH.VLNMAX, 690.7755, 1e-4);
    EXPECT_EQ(CMIN.MINCOF, f.mincof);
}

TEST(MechanismLoad, FixtureFitsAreContinuousAndPhysical) {
    LinkingFile f = mxtest::h2_air_fixture();
    for (const auto& s : f.species) {
        const double* lo = s.coeffs.data();
        const double* hi = lo + 7;
        EXPECT_NEAR(mxtest::nasa_cp_r(lo, 1000.0), mxtest::nasa_cp_r(hi, 1000.0), 0.02) << s.name;
        EXPECT_NEAR(mxtest::nasa_h_rt(lo, 1000.0), mxtest::nasa_h_rt(hi, 1000.0), 1e-9) << s.name;
        EXPECT_NEAR(mxtest::nasa_s_r(lo, 1000.0), mxtest::nasa_s_r(hi, 1000.0), 1e-9) << s.name;
        EXPECT_GE(mxtest::nasa_cp_r(lo, 300.0), 2.5 - 1e-9) << s.name;
        EXPECT_LE(mxtest::nasa_cp_r(hi, 5000.0), 12.0) << s.name;
    }
    // Water's formation enthalpy at 298.15 K survives the fit: -241.826 kJ/mol.
    const double* w = f.species[3].coeffs.data();
    EXPECT_NEAR(mxtest::nasa_h_rt(w, 298.15) * 8.314462618 * 298.15, -241826.0, 1e-6);
}
