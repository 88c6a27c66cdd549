/*
 * Builds a small hydrogen-air linking file in memory, makes variants of it with one field spoiled,
 * and loads linking files for the tests. The thermodynamic data come from a vibrational model of
 * the heat capacity, fitted over two temperature ranges, with the two integration constants set
 * from 298.15 K values. Both loaders ask MVLEN for the lengths, allocate, and then call MVINIT.
 * load_file turns a fatal stop into an exception that carries the log, while run_load hands back
 * status and output, so that a stop can itself be examined.
 */
#include "tests/support/mechfixtures.h"

#include <cmath>
#include <fstream>
#include <stdexcept>

#include "io/stop.h"
#include "io/units.h"
#include "mvlib/mvlib.h"
#include "tests/support/paths.h"

namespace mxtest {

namespace {

constexpr double kR = 8.314462618;  // J/(mol K), only to scale the formation data

// base is 2.5 for atoms, 3.5 for linear molecules (one more for two rotations) and 4.0 for bent
// H2O (1.5 more for three). Atoms have no theta, so their heat capacity is constant.
struct SpeciesData {
    const char* name;
    int h, o, n;
    double hf298;              // J/mol
    double s298;               // J/(mol K)
    double base;               // translational + rotational cp/R
    std::vector<double> theta; // vibrational temperatures, K
};

// The order gives the species their numbers, which the reactions and h2_air_species also use; a
// change here has to be made there too.
const std::vector<SpeciesData>& species_data() {
    static const std::vector<SpeciesData> d = {
        {"H2", 2, 0, 0, 0.0, 130.680, 3.5, {6332.0}},
        {"O2", 0, 2, 0, 0.0, 205.152, 3.5, {2274.0}},
        {"N2", 0, 0, 2, 0.0, 191.609, 3.5, {3393.0}},
        {"H2O", 2, 1, 0, -241826.0, 188.835, 4.0, {2295.0, 5255.0, 5400.0}},
        {"H", 1, 0, 0, 217998.0, 114.717, 2.5, {}},
        {"O", 0, 1, 0, 249175.0, 161.059, 2.5, {}},
        {"OH", 1, 1, 0, 37300.0, 183.740, 3.5, {5377.0}},
    };
    return d;
}

// Each vibration adds a harmonic-oscillator term that rises from 0 when cold towards 1 when hot.
// O2 at 1000 K has x = 2.274, the term is about 0.66, and cp/R comes to about 4.16.
double model_cp_r(const SpeciesData& s, double T) {
    double cp = s.base;
    for (double th : s.theta) {
        double x = th / T;
        double ex = std::exp(x);
        cp += x * x * ex / ((ex - 1.0) * (ex - 1.0));
    }
    return cp;
}

// Least-squares quartic in t = T/1000 over [ta, tb], returned as
// coefficients of powers of T.
std::vector<double> fit_quartic(const SpeciesData& s, double Ta, double Tb) {
    const int n = 5, npts = 400;
    // The normal equations with the right-hand side as sixth column: A[i][j] sums t^(i+j), and
    // A[i][5] sums t^i times the model value.
    double A[5][6] = {};
    for (int p = 0; p < npts; ++p) {
        // Both ends are included: p = 0 gives Ta and p = 399 gives Tb. The product with the double
        // comes first; p / (npts - 1) alone would be an integer division.
        double T = Ta + (Tb - Ta) * p / (npts - 1);
        // Scaling keeps the sums within reach of each other: at 5000 K the highest power, t^8, is
        // about 3.9e5, where T^8 would be about 3.9e29.
        double t = T / 1000.0;
        double pw[5] = {1, t, t * t, t * t * t, t * t * t * t};
        double y = model_cp_r(s, T);
        for (int i = 0; i < n; ++i) {
            for (int j = 0; j < n; ++j) A[i][j] += pw[i] * pw[j];
            A[i][n] += pw[i] * y;
        }
    }
    // Gauss-Jordan elimination with row pivoting. Each column is cleared above and below the
    // pivot, so the matrix ends up diagonal and needs no back substitution.
    for (int c = 0; c < n; ++c) {
        int piv = c;
        for (int r = c + 1; r < n; ++r)
            if (std::fabs(A[r][c]) > std::fabs(A[piv][c])) piv = r;
        for (int j = 0; j <= n; ++j) std::swap(A[c][j], A[piv][j]);
        for (int r = 0; r < n; ++r) {
            if (r == c) continue;
            // Taken before the row is changed, because the first step of the loop below overwrites
            // A[r][c].
            double f = A[r][c] / A[c][c];
            for (int j = c; j <= n; ++j) A[r][j] -= f * A[c][j];
        }
    }
    // Seven places: five coefficients, then the enthalpy and entropy constants, which stay zero
    // until make_species sets them.
    std::vector<double> a(7, 0.0);
    double scale = 1.0;
    for (int j = 0; j < n; ++j) {
        // Undoes the scaling by dividing coefficient j by 1000^j: 0.2 for t^2 becomes 2e-7 for
        // T^2.
        a[static_cast<std::size_t>(j)] = A[j][n] / A[j][j] / scale;
        scale *= 1000.0;
    }
    return a;
}

// Enthalpy / R and entropy / R of a set without its two constants.
double h_poly(const std::vector<double>& a, double T) {
    // The integral of cp/R over T from zero, in nested form.
    return T * (a[0] + T * (a[1] / 2 + T * (a[2] / 3 + T * (a[3] / 4 + T * a[4] / 5))));
}
double s_poly(const std::vector<double>& a, double T) {
    // The integral of cp/(R T), whose first term gives the logarithm; T must be above zero.
    return a[0] * std::log(T) + T * (a[1] + T * (a[2] / 2 + T * (a[3] / 3 + T * a[4] / 4)));
}

mx::LinkSpecies make_species(const SpeciesData& s, const std::vector<double>& awt) {
    mx::LinkSpecies k;
    k.name = s.name;
    k.composition = {s.h, s.o, s.n};
    k.phase = 0;
    k.charge = 0;
    // H2O gives 2 * 1.008 + 15.999 = 18.015.
    k.weight = s.h * awt[0] + s.o * awt[1] + s.n * awt[2];
    k.ntemps = 3;
    k.temps = {300.0, 1000.0, 5000.0};
    std::vector<double> lo = fit_quartic(s, 300.0, 1000.0);
    // The two ranges are fitted separately, so cp/R may differ slightly at 1000 K; only enthalpy
    // and entropy are made to meet.
    std::vector<double> hi = fit_quartic(s, 1000.0, 5000.0);
    // Chosen so that polynomial plus constant gives the tabulated value at 298.15 K. That is 1.85
    // K below the fitted range, so the lower polynomial is extended a little.
    lo[5] = s.hf298 / kR - h_poly(lo, 298.15);
    lo[6] = s.s298 / kR - s_poly(lo, 298.15);
    // Enthalpy and entropy continuous at the common temperature.
    hi[5] = h_poly(lo, 1000.0) + lo[5] - h_poly(hi, 1000.0);
    hi[6] = s_poly(lo, 1000.0) + lo[6] - s_poly(hi, 1000.0);
    k.coeffs = lo;
    // Fourteen numbers in all, the lower range first; the upper set starts at index 7.
    k.coeffs.insert(k.coeffs.end(), hi.begin(), hi.end());
    return k;
}

// rate takes three numbers, coef and species six slots each, matching nratep and limspr in the
// fixture. An unused slot has 0 in both lists.
mx::LinkReaction reaction(std::vector<double> rate, std::vector<int> coef, std::vector<int> species) {
    mx::LinkReaction r;
    r.reversibility = 1;
    r.aux = 0;
    r.rate = std::move(rate);
    r.coef = std::move(coef);
    r.species = std::move(species);
    return r;
}

}  // namespace

const std::vector<std::string>& h2_air_elements() {
    static const std::vector<std::string> e = {"H", "O", "N"};
    return e;
}

// Must list the same names in the same order as species_data.
const std::vector<std::string>& h2_air_species() {
    static const std::vector<std::string> s = {"H2", "O2", "N2", "H2O", "H", "O", "OH"};
    return s;
}

mx::LinkingFile h2_air_fixture() {
    mx::LinkingFile f;
    f.version = "3.6";
    f.precision = "DOUBLE PRECISION";
    // These limits fix the shape of the data below: six species slots per reaction, at most ten
    // enhanced species per third body, three fit temperatures, and five heat-capacity coefficients
    // to which each range adds two constants.
    f.limspr = 6;
    f.limtbs = 10;
    f.limtmp = 3;
    f.nhcap = 5;
    f.nratep = 3;
    f.nltpar = 2;
    f.nfopar = 8;
    f.limord = 10;
    // In the order H, O, N, which make_species assumes for both weights and composition.
    const std::vector<double> awt = {1.008, 15.999, 14.007};
    f.elements = {{"H", awt[0]}, {"O", awt[1]}, {"N", awt[2]}};
    for (const auto& s : species_data()) f.species.push_back(make_species(s, awt));
    // Species: 1 H2, 2 O2, 3 N2, 4 H2O, 5 H, 6 O, 7 OH. Reactants in slots
    // 1-3 with negative coefficients, products in slots 4-6.
    f.reactions.push_back(reaction({3.5e15, -0.4, 16600.0}, {-1, -1, 0, 1, 1, 0}, {5, 2, 0, 6, 7, 0}));
    // The reaction above is H + O2 = O + OH; this one is O + H2 = H + OH, and the next OH + H2 = H
    // + H2O.
    f.reactions.push_back(reaction({5.1e4, 2.67, 6290.0}, {-1, -1, 0, 1, 1, 0}, {6, 1, 0, 5, 7, 0}));
    f.reactions.push_back(reaction({2.2e8, 1.5, 3430.0}, {-1, -1, 0, 1, 1, 0}, {7, 1, 0, 5, 4, 0}));
    // H + OH = H2O, which takes the third body set below: H2 counts 2.5 and H2O 12.
    f.reactions.push_back(reaction({2.2e22, -2.0, 0.0}, {-1, -1, 0, 1, 0, 0}, {5, 7, 0, 4, 0, 0}));
    mx::LinkThirdBody tb;
    tb.reaction = 4;
    tb.count = 2;
    tb.species = {1, 4};
    tb.eff = {2.5, 12.0};
    f.thirdbody.push_back(tb);
    return f;
}

// a points at the seven coefficients of one range and the caller picks the range: for a fixture
// species above 1000 K that is coeffs.data() + 7.
double nasa_cp_r(const double* a, double T) { return a[0] + T * (a[1] + T * (a[2] + T * (a[3] + T * a[4]))); }
double nasa_h_rt(const double* a, double T) {
    // Dividing the enthalpy by R T takes one power of T off every term, so the constant a[5] is
    // the one left over T.
    return a[0] + T * (a[1] / 2 + T * (a[2] / 3 + T * (a[3] / 4 + T * a[4] / 5))) + a[5] / T;
}
double nasa_s_r(const double* a, double T) {
    return a[0] * std::log(T) + T * (a[1] + T * (a[2] / 2 + T * (a[3] / 3 + T * a[4] / 4))) + a[6];
}

std::vector<std::uint8_t> frame_records(const std::vector<std::vector<std::uint8_t>>& records,
                                        std::int64_t piece_limit) {
    std::vector<std::uint8_t> out;
    // The limit applies to each record separately, so a small one such as 64 splits long records
    // without joining neighbours.
    for (const auto& r : records) mx::append_record(out, r, piece_limit);
    return out;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this test catches that as well.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Writes the low byte first on any host: 258 becomes 02 01 00 00. The value is made unsigned so
// that -1 shifts cleanly to four ff bytes, and at() throws when the place lies outside the record.
void poke_i4(std::vector<std::uint8_t>& record, std::size_t at, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (std::size_t i = 0; i < 4; ++i) record.at(at + i) = static_cast<std::uint8_t>((u >> (8 * i)) & 0xffu);
}

std::vector<DamagedFile> damaged_files() {
    using F = mx::LinkingFile;
    // Every call starts from a new fixture, so the changes never add up and each file has a single
    // fault.
    auto with = [](auto change) {
        F f = h2_air_fixture();
        // One entry in every optional record, all valid until changed.
        f.reverse.push_back({2, {1.0e13, 0.0, 100.0}});
        mx::LinkFallOff fo;
        fo.reaction = 3;
        fo.form = 3;
        // Eight values, as nfopar says.
        fo.params = {1.0e16, 0.0, 0.0, 0.5, 100.0, 1000.0, 0.0, 0.0};
        f.falloff.push_back(fo);
        f.landau.push_back({1, {1.0, 2.0}});
        f.rlandau.push_back({1, {1.0, 2.0}});
        f.wavelength.push_back({2, {300.0}});
        // Repeats the whole-number coefficients of reaction 1, so the two records agree.
        f.realcoef.push_back({1, {-1.0, -1.0, 0.0, 1.0, 1.0, 0.0}});
        mx::LinkOrder o;
        o.reaction = 2;
        // Order species may carry a sign, within -7..7. Numbers 6 and 1 are O and H2, the
        // reactants of reaction 2.
        o.species = {-6, 1};
        o.order = {1.5, 0.5};
        f.orders.push_back(o);
        // Runs last, so that it can reach any of the entries added above.
        change(f);
        return f;
    };
    // Each entry has a label, the file and the message that belongs to it. Messages count from 1
    // while the changes count from 0, so species[2] is reported as species 3. In the overflow case
    // the magnitudes add up to 2147483647 + 1 + 1 + 1 = 2147483650, just past the largest int.
    return {
        {"fit temperatures above LIMTMP", with([](F& f) { f.species[2].ntemps = 4; }),
         "species data record, species 3: fit temperatures in use = 4 is outside 2..3."},
        {"one fit temperature", with([](F& f) { f.species[0].ntemps = 1; }),
         "species data record, species 1: fit temperatures in use = 1 is outside 2..3."},
        {"zero molecular weight", with([](F& f) { f.species[1].weight = 0.0; }),
         "species data record, species 2: molecular weight = 0 is not a positive number."},
        {"reaction species beyond NSPEC", with([](F& f) { f.reactions[1].species[3] = 8; }),
         "reaction data record, reaction 2: species index = 8 is outside 0..7."},
        {"negative reaction species", with([](F& f) { f.reactions[0].species[0] = -1; }),
         "reaction data record, reaction 1: species index = -1 is outside 0..7."},
        {"coefficients overflowing an int", with([](F& f) { f.reactions[2].coef = {-2147483647, -1, 0, 1, 1, 0}; }),
         "reaction data record, reaction 3: sum of stoichiometric coefficient magnitudes = 2147483650 is outside "
         "0..2147483647."},
        {"reverse parameters of reaction 0", with([](F& f) { f.reverse[0].reaction = 0; }),
         "reverse Arrhenius parameters record, entry 1: reaction index = 0 is outside 1..4."},
        {"fall-off of reaction 5", with([](F& f) { f.falloff[0].reaction = 5; }),
         "fall-off data record, entry 1: reaction index = 5 is outside 1..4."},
        {"fall-off form 5", with([](F& f) { f.falloff[0].form = 5; }),
         "fall-off data record, entry 1: fall-off form = 5 is outside 1..4."},
        {"fall-off partner beyond NSPEC", with([](F& f) { f.falloff[0].partner = 8; }),
         "fall-off data record, entry 1: collision partner = 8 is outside 0..7."},
        {"third body of reaction 9", with([](F& f) { f.thirdbody[0].reaction = 9; }),
         "third-body data record, entry 1: reaction index = 9 is outside 1..4."},
        {"more enhanced species than LIMTBS", with([](F& f) { f.thirdbody[0].count = 11; }),
         "third-body data record, entry 1: enhanced species listed = 11 is outside 0..10."},
        {"enhanced species 0", with([](F& f) { f.thirdbody[0].species[1] = 0; }),
         "third-body data record, entry 1: enhanced species index = 0 is outside 1..7."},
        {"Landau-Teller of reaction 6", with([](F& f) { f.landau[0].reaction = 6; }),
         "Landau-Teller data record, entry 1: reaction index = 6 is outside 1..4."},
        {"reverse Landau-Teller of reaction -1", with([](F& f) { f.rlandau[0].reaction = -1; }),
         "reverse Landau-Teller data record, entry 1: reaction index = -1 is outside 1..4."},
        {"wavelength of reaction 5", with([](F& f) { f.wavelength[0].reaction = 5; }),
         "wavelength data record, entry 1: reaction index = 5 is outside 1..4."},
        {"real coefficients of reaction 0", with([](F& f) { f.realcoef[0].reaction = 0; }),
         "real stoichiometric data record, entry 1: reaction index = 0 is outside 1..4."},
        {"orders of reaction 5", with([](F& f) { f.orders[0].reaction = 5; }),
         "order data record, entry 1: reaction index = 5 is outside 1..4."},
        {"order species beyond NSPEC", with([](F& f) { f.orders[0].species[1] = -8; }),
         "order data record, entry 1: order species index = -8 is outside -7..7."},
    };
}

LoadedMechanism load_file(const std::filesystem::path& path) {
    constexpr int kUnit = 10;
    LoadedMechanism m;
    // The log is caught in the result itself, so it is there on success as well as after a stop.
    mx::units::capture(mx::units::kStdout, &m.log);
    bool stopped = false;
    try {
        if (mx::units::open_record_input(kUnit, path.string()) != 0)
            throw std::runtime_error("cannot open " + path.string());
        mx::MVLEN(kUnit, mx::units::kStdout, m.leni, m.lenr, m.lenc);
        // A length of zero or less gives an empty array instead of a huge size.
        m.iwork.assign(static_cast<std::size_t>(m.leni > 0 ? m.leni : 0), 0);
        m.rwork.assign(static_cast<std::size_t>(m.lenr > 0 ? m.lenr : 0), 0.0);
        m.cwork = mx::NameArray(m.lenc, 16);
        mx::MVINIT(m.leni, m.lenr, m.lenc, kUnit, mx::units::kStdout, m.i(), m.r(), m.c());
    } catch (const mx::FatalStop&) {
        // Only noted here, so that a stop goes through the same clean-up as a normal end before it
        // is reported.
        stopped = true;
    } catch (...) {
        // Any other exception skips the clean-up further down, so it is done here before passing
        // the exception on.
        mx::units::capture(mx::units::kStdout, nullptr);
        mx::units::close(kUnit);
        throw;
    }
    // Has to come before the return, because the capture holds the address of m.log.
    mx::units::capture(mx::units::kStdout, nullptr);
    mx::units::close(kUnit);
    if (stopped) throw std::runtime_error("loading stopped:\n" + m.log);
    return m;
}

LoadedMechanism load_mechanism(const mx::LinkingFile& f) {
    // The file is needed only until load_file has filled the arrays, so a folder local to this
    // call is enough.
    TempDir dir;
    auto path = dir.path() / "chem.bin";
    std::string err;
    if (!mx::write_linking_file(path.string(), f, &err)) throw std::runtime_error(err);
    return load_file(path);
}

LoadRun run_load(const std::filesystem::path& file, int di, int dr, int dc, int width) {
    constexpr int kUnit = 10;
    LoadRun r;
    std::string out;
    mx::units::reset();
    mx::units::capture(mx::units::kStdout, &out);
    r.status = mx::run_program([&] {
        if (mx::units::open_record_input(kUnit, file.string()) != 0) throw std::runtime_error("cannot open");
        int li = 0, lr = 0, lc = 0;
        mx::MVLEN(kUnit, mx::units::kStdout, li, lr, lc);
        // The changes apply both to the arrays and to the lengths told to MVINIT. With di = -1 the
        // integer array is one entry short of what MVLEN asked for, and MVINIT is told so.
        li += di;
        lr += dr;
        lc += dc;
        std::vector<int> iw(static_cast<std::size_t>(li > 0 ? li : 0));
        std::vector<double> rw(static_cast<std::size_t>(lr > 0 ? lr : 0));
        // The name width is the caller's choice here, where load_file always uses 16.
        mx::NameArray cw(lc, width);
        mx::MVINIT(li, lr, lc, kUnit, mx::units::kStdout, mx::IView(iw), mx::RView(rw), mx::NameView(cw));
    });
    r.out = out;
    return r;
}

}  // namespace mxtest
