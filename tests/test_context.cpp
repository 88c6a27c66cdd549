// Contexts: each holds a whole library state, so both table programs can run
// at the same time on two threads and still write exactly what they write
// alone; a context in use is the thread's state and nothing leaks between them.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <sstream>
#include <thread>

#include "io/stop.h"
#include "io/unit_state.h"
#include "io/units.h"
#include "mixture/context.h"
#include "programs/dilmar.h"
#include "programs/ostrel.h"
#include "tests/support/paths.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace {

namespace fs = std::filesystem;

// Everything a run leaves: its files (chem.bin aside), streams and status.
using Outputs = std::map<std::string, std::string>;

Outputs files_of(const fs::path& dir) {
    Outputs o;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename() != "chem.bin") o[e.path().filename().string()] = mxtest::read_file(e.path());
    return o;
}

struct Program {
    const char* name;
    const char* mechanism;  // bundled text mechanism under data/
    void (*body)();
};

void dilmar_body() {
    dilmar::DilmarState st;
    dilmar::dilmar_startup(st);
    dilmar::dilmar_sweep(st);
}

const Program kHydrogen{"dilmar", "h2_air", dilmar_body};
const Program kMethane{"ostrel", "ch4_air", ostrel::ostrel_run};

fs::path make_linking_file(const fs::path& dir, const Program& p) {
    const fs::path bin = dir / (std::string(p.mechanism) + ".bin");
    const fs::path inp = mxtest::source_dir() / "data" / (std::string(p.mechanism) + ".inp");
    EXPECT_EQ(mxtest::run_in(dir, (mxtest::bin_dir() / "mvinterp").string() + " '" + inp.string() + "' -o '" +
                                      bin.string() + "'"),
              0);
    return bin;
}

// The program run as its own process, alone.
Outputs run_serial(const fs::path& dir, const Program& p, const fs::path& linking) {
    fs::copy_file(linking, dir / "chem.bin");
    std::string out, err;
    const int status = mxtest::run_in(dir, (mxtest::bin_dir() / p.name).string(), &out, &err);
    Outputs o = files_of(dir);
    o["<stdout>"] = out;
    o["<stderr>"] = err;
    o["<status>"] = std::to_string(status);
    return o;
}

// The program body on a context of its own, in this process.
Outputs run_in_context(const fs::path& dir, const Program& p, const fs::path& linking) {
    fs::copy_file(linking, dir / "chem.bin");
    mx::Context ctx;
    ctx.set_folder(dir.string());
    mx::UseContext use(ctx);
    std::string out, err;
    mx::units::capture(mx::units::kStdout, &out);
    mx::units::capture(mx::units::kStderr, &err);
    const int status = mx::run_program(p.body);
    Outputs o = files_of(dir);
    o["<stdout>"] = out;
    o["<stderr>"] = err;
    o["<status>"] = std::to_string(status);
    return o;
}

TEST(Context, BothProgramsAtOnceWriteWhatEachWritesAlone) {
    mxtest::TempDir tmp;
    const Program programs[2] = {kHydrogen, kMethane};
    Outputs expected[2];
    fs::path linking[2];
    for (int k = 0; k < 2; ++k) {
        linking[k] = make_linking_file(tmp.path(), programs[k]);
        const fs::path d = tmp.path() / (std::string("serial-") + programs[k].name);
        fs::create_directory(d);
        expected[k] = run_serial(d, programs[k], linking[k]);
        ASSERT_EQ(expected[k]["<status>"], "0");
        ASSERT_GE(expected[k].size(), 5u);  // both tables and the log besides the streams
    }

    constexpr int kRounds = 10;
    Outputs got[2][kRounds];
    auto rounds = [&](int k) {
        for (int r = 0; r < kRounds; ++r) {
            const fs::path d = tmp.path() / (std::string(programs[k].name) + "-" + std::to_string(r));
            fs::create_directory(d);
            got[k][r] = run_in_context(d, programs[k], linking[k]);
        }
    };
    std::thread hydrogen(rounds, 0), methane(rounds, 1);
    hydrogen.join();
    methane.join();
    for (int k = 0; k < 2; ++k)
        for (int r = 0; r < kRounds; ++r) {
            ASSERT_EQ(got[k][r].size(), expected[k].size()) << programs[k].name << " round " << r;
            for (const auto& [name, text] : expected[k])
                EXPECT_TRUE(got[k][r][name] == text) << programs[k].name << " round " << r << ": " << name;
        }
}

TEST(Context, InUseItIsTheThreadsStateAndTheOneBeforeComesBack) {
    mx::EP[mx::ep::status] = 11;
    mx::VQSTATE->eqlb_descent_length.put(0.25);
    // One member of every layer's blocks and containers.
    mx::MVSTRT[mx::NELEM] = 4;
    mx::IPAR[mx::ipar::kNA] = 5;
    mx::eq_state.kept.patm = 2.0;
    mx::vq_scratch.eqlb.hrow.assign(2, 1.0);
    mx::cieqvq_store.used_i = 6;
    auto expect_layers = [](int nelem, int na, double patm, std::size_t hrow, int used) {
        EXPECT_EQ(mx::MVSTRT[mx::NELEM], nelem);
        EXPECT_EQ(mx::IPAR[mx::ipar::kNA], na);
        EXPECT_EQ(mx::eq_state.kept.patm, patm);
        EXPECT_EQ(mx::vq_scratch.eqlb.hrow.size(), hrow);
        EXPECT_EQ(mx::cieqvq_store.used_i, used);
    };
    std::string outer, inner;
    mx::units::capture(6, &outer);
    mx::Context ctx;
    {
        mx::UseContext use(ctx);
        EXPECT_EQ(mx::EP[mx::ep::status], 0);
        EXPECT_EQ(mx::VQSTATE->eqlb_descent_length.value(), 0.0);
        expect_layers(0, 0, 0.0, 0, 0);
        mx::units::capture(6, &inner);
        mx::units::write_line(6, "inner");
        mx::EP[mx::ep::status] = 22;
        EXPECT_THROW(mx::UseContext twice(ctx), std::logic_error);
    }
    EXPECT_EQ(mx::EP[mx::ep::status], 11);
    EXPECT_EQ(mx::VQSTATE->eqlb_descent_length.value(), 0.25);
    expect_layers(4, 5, 2.0, 2, 6);
    mx::units::write_line(6, "outer");
    EXPECT_EQ(outer, "outer\n");
    EXPECT_EQ(inner, "inner\n");
    mxtest::TempDir dir;
    {
        mx::UseContext use(ctx);  // what it had is still there
        EXPECT_EQ(mx::EP[mx::ep::status], 22);
        ctx.set_folder(dir.path().string());
        ASSERT_EQ(mx::units::open_text_output(20, "kept.txt"), 0);
        mx::units::write_line(20, "line");
        ctx.reset();
        EXPECT_EQ(mx::EP[mx::ep::status], 0);
        EXPECT_FALSE(mx::units::is_open(20));
    }
    EXPECT_EQ(inner, "inner\n");
    EXPECT_EQ(mxtest::read_file(dir.path() / "kept.txt"), "line\n");  // flushed and closed by the reset
    mx::units::capture(6, nullptr);
    mx::EP[mx::ep::status] = 0;
    mx::reset_solver_state();
    mx::MVSTRT[mx::NELEM] = 0;
    mx::IPAR[mx::ipar::kNA] = 0;
    mx::eq_state.kept.patm = 0.0;
    mx::cieqvq_store.used_i = 0;
}

// In use on one thread, a context cannot be put in use, reset or given a
// folder on another; once given back, it can, and it holds what it had.
TEST(Context, InUseOnOneThreadItIsRefusedOnAnother) {
    mx::Context ctx;
    mx::EP[mx::ep::n_species] = 9;
    std::promise<void> installed, tried;
    std::thread holder([&] {
        mx::UseContext use(ctx);
        mx::EP[mx::ep::n_species] = 5;
        installed.set_value();
        tried.get_future().wait();
    });
    installed.get_future().wait();
    EXPECT_THROW(mx::UseContext other(ctx), std::logic_error);
    EXPECT_THROW(ctx.reset(), std::logic_error);
    EXPECT_THROW(ctx.set_folder("elsewhere"), std::logic_error);
    EXPECT_EQ(mx::EP[mx::ep::n_species], 9);  // this thread's own state untouched
    tried.set_value();
    holder.join();
    {
        mx::UseContext use(ctx);
        EXPECT_EQ(mx::EP[mx::ep::n_species], 5);
    }
    mx::EP[mx::ep::n_species] = 0;
}

TEST(Context, ResetWhileNotInUseClearsItToo) {
    mx::Context ctx;
    {
        mx::UseContext use(ctx);
        mx::EP[mx::ep::n_elements] = 7;
        mx::VQSTATE->tp_started = true;
    }
    ctx.reset();
    mx::UseContext use(ctx);
    EXPECT_EQ(mx::EP[mx::ep::n_elements], 0);
    EXPECT_FALSE(mx::VQSTATE->tp_started);
}

TEST(Context, ConsoleGetsWholeLinesOnly) {
    std::ostringstream console;
    mx::units::ConsoleStream s(console);
    s.os << "ab";
    s.os << 12;
    EXPECT_EQ(console.str(), "");
    s.os << "c\nde";
    EXPECT_EQ(console.str(), "ab12c\n");
    s.os << "f\ng\nh";
    EXPECT_EQ(console.str(), "ab12c\ndef\ng\n");
    s.os << "?" << std::flush;  // a prompt before a read
    EXPECT_EQ(console.str(), "ab12c\ndef\ng\nh?");
}

}  // namespace
