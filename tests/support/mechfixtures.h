#pragma once
// Mechanisms built in code for tests: a small valid hydrogen/air set, a
// loader that puts any description into the three work arrays, and helpers
// that write damaged linking files.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "io/view.h"
#include "mvlib/linkfile.h"

namespace mxtest {

// Elements H, O, N; species H2, O2, N2, H2O, H, O, OH (in that order), each
// with two fit ranges 300/1000/5000 K (NHCAP 5: seven coefficients a range).
// Four reversible reactions; the last one has third-body efficiencies.
// The fits come from rigid-rotor / harmonic-oscillator heat capacities,
// with formation enthalpies and entropies at 298.15 K.
mx::LinkingFile h2_air_fixture();

// The fixture's element and species names, in mechanism order.
const std::vector<std::string>& h2_air_elements();
const std::vector<std::string>& h2_air_species();

// Heat-capacity, enthalpy and entropy from one coefficient set of the
// fixture's form (seven coefficients), for checks that are independent of
// the library.
double nasa_cp_r(const double* a, double T);
double nasa_h_rt(const double* a, double T);
double nasa_s_r(const double* a, double T);

// A mechanism in the three work arrays, sized at the lengths MVLEN returned.
struct LoadedMechanism {
    int leni = 0, lenr = 0, lenc = 0;
    std::vector<int> iwork;
    std::vector<double> rwork;
    mx::NameArray cwork;
    std::string log;  // what loading wrote on the output unit (banner ...)

    mx::IView i() { return mx::IView(iwork); }
    mx::RView r() { return mx::RView(rwork); }
    mx::NameView c() { return mx::NameView(cwork); }
};

// Writes the description to a temporary file, runs MVLEN and MVINIT on it
// (output unit captured) and returns the arrays. The shared blocks then
// describe this mechanism. Throws std::runtime_error with the loader's
// messages if loading stops. Unit 10 is used and closed again; the output
// unit 6 is captured meanwhile and released afterwards.
LoadedMechanism load_mechanism(const mx::LinkingFile& f);
// The same for an existing linking file.
LoadedMechanism load_file(const std::filesystem::path& path);

// ---- damaged files ----
// Frames records into file bytes, with pieces of at most piece_limit bytes.
std::vector<std::uint8_t> frame_records(const std::vector<std::vector<std::uint8_t>>& records,
                                        std::int64_t piece_limit = 2147483647);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Overwrites the 4-byte little-endian integer at byte offset `at` of a record's data.
void poke_i4(std::vector<std::uint8_t>& record, std::size_t at, std::int32_t v);

// Fixture files with one count or index out of its bounds, and the text
// after "Error in Molvane binary file FILE, " of the line that rejects each.
struct DamagedFile {
    const char* name;
    mx::LinkingFile file;
    std::string message;
};
std::vector<DamagedFile> damaged_files();

// Result of running a load in-process the way a program does
// (unit 10 on the file, messages on unit 6).
struct LoadRun {
    int status = 0;      // 0 when loading returned, else the stop's status
    std::string out;     // everything written on unit 6
};
// MVLEN, then MVINIT with the returned lengths plus the given adjustments
// (negative: shorter arrays) and the given name width.
LoadRun run_load(const std::filesystem::path& file, int di = 0, int dr = 0, int dc = 0, int width = 16);

}  // namespace mxtest
