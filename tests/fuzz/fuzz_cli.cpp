// Any argument vector (NUL-separated) through the option parser and the
// value parsers the tools use; only UsageError may come out.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/common/cli.h"

namespace {
const std::vector<mx::cli::OptionSpec> kKnown = {{"mech", true}, {"T", true}, {"P", true}, {"X", true},
                                                 {"Y", true},    {"csv", false}, {"help", false}};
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
    args.push_back(cur);
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());

    mx::NameArray species(3, 16);
    mx::NameView names(species);
    names.set(1, "H2");
    names.set(2, "O2");
    names.set(3, "N2");
    try {
        mx::cli::Options opt(static_cast<int>(argv.size()), argv.data(), kKnown);
        if (opt.has("T")) (void)mx::cli::state_list(opt.value("T"), "T", mx::cli::kTemperatureRange);
        if (opt.has("P")) (void)mx::cli::state_value(opt.value("P"), "P", mx::cli::kPressureRange);
        if (opt.has("X")) {
            const std::vector<double> f = mx::cli::composition(opt.value("X"), "X", names);
            double sum = 0.0;
            for (double v : f) {
                if (!std::isfinite(v) || v < 0.0) std::abort();
                sum += v;
            }
            if (std::fabs(sum - 1.0) > 1e-12) std::abort();
        }
        if (opt.has("Y")) (void)mx::cli::number_list(opt.value("Y"), "Y");
        if (opt.has("mech")) (void)mx::cli::integer(opt.value("mech"), "mech");
    } catch (const mx::cli::UsageError&) {
    }
    return 0;
}
