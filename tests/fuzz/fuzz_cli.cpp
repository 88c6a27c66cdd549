// Any argument vector (NUL-separated) through the option parser and the
// value parsers the tools use; only UsageError may come out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "tools/common/cli.h"
#include "tools/common/options.h"

namespace {
using mx::cli::ValueKind;
// The kinds steer the option parser only; mech is declared as text, yet its value goes to the
// integer parser below.
const std::vector<mx::cli::OptionInfo> kKnown = {
    {"mech", "", ValueKind::text, "", "", ""}, {"T", "", ValueKind::list, "", "", ""},
    {"P", "", ValueKind::number, "", "", ""},  {"X", "", ValueKind::text, "", "", ""},
    {"Y", "", ValueKind::list, "", "", ""},    {"csv", "", ValueKind::flag, "", "", ""},
    {"help", "h", ValueKind::flag, "", "", ""}};
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> args{"tool"};
    std::string cur;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            args.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    // The last piece has no NUL after it and is added here. Empty input therefore gives one empty
    // argument, and so does a NUL at the end.
    args.push_back(cur);
    // Pointers are taken only once args is complete, because a later push_back could move the
    // strings.
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());

    mx::NameArray species(3, 16);
    mx::NameView names(species);
    names.set(1, "H2");
    names.set(2, "O2");
    names.set(3, "N2");
    try {
        const mx::cli::CommandLine cl = mx::cli::parse_command_line(static_cast<int>(argv.size()), argv.data(), "tool",
                                                                    "", kKnown, {}, {false, false});
        std::map<std::string, std::string> opt;
        for (const mx::cli::Given& g : cl.values)
            if (!opt.emplace(g.name, g.text).second) std::abort();  // the parser lets no option through twice
        auto has = [&](const char* name) { return opt.count(name) != 0; };
        // The results are dropped: a parser may return or throw UsageError, and both count as a
        // pass.
        if (has("T")) (void)mx::cli::state_list(opt.at("T"), "T", mx::cli::kTemperatureRange);
        if (has("P")) (void)mx::cli::state_value(opt.at("P"), "P", mx::cli::kPressureRange);
        if (has("X")) {
            const std::vector<double> f = mx::cli::composition(opt.at("X"), "X", names);
            double sum = 0.0;
            for (double v : f) {
                // Aborts instead of throwing, so that the fuzzer records it. A NaN is not below
                // zero, hence the separate test for finite values.
                if (!std::isfinite(v) || v < 0.0) std::abort();
                sum += v;
            }
            // The tolerance is some 4500 times the spacing of doubles at 1, enough for the
            // rounding of a few divisions and additions.
            if (std::fabs(sum - 1.0) > 1e-12) std::abort();
        }
        if (has("Y")) (void)mx::cli::number_list(opt.at("Y"), "Y");
        if (has("mech")) (void)mx::cli::integer(opt.at("mech"), "mech");
    } catch (const mx::cli::UsageError&) {
    }
    return 0;
}
