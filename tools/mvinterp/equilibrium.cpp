/*
 * Converts a text mechanism for programs that need only species and thermo, and opens the result
 * as a linking file. Everything is read first; if all the errors lie in the reactions, a second
 * reading leaves the reactions out and a note says why. Opening looks at the first bytes to tell
 * text from binary, then prints the messages and stops the run on any remaining error.
 */
#include <algorithm>
#include <cctype>
#include <fstream>

#include "io/stop.h"
#include "io/units.h"
#include "tools/mvinterp/interp.h"

namespace mvinterp {

Result interpret_for_equilibrium(const std::string& input, const std::string& thermo_file) {
    Result full = interpret(input, thermo_file);
    if (full.errors.empty() || !std::all_of(full.errors.begin(), full.errors.end(),
                                            [](const Diagnostic& e) { return e.reaction; }))
        return full;
    // Kinds are counted in the order first met: PLOG, CHEB, PLOG becomes "3 cannot be converted: 2
    // PLOG, 1 CHEB".
    std::vector<std::pair<std::string, int>> kinds;
    for (const auto& k : full.unconverted) {
        auto it = std::find_if(kinds.begin(), kinds.end(), [&](const auto& e) { return e.first == k; });
        if (it == kinds.end())
            kinds.emplace_back(k, 1);
        else
            ++it->second;
    }
    std::string why;
    for (const auto& [k, n] : kinds) why += (why.empty() ? "" : ", ") + std::to_string(n) + " " + k;
    why = why.empty() ? "errors in the REACTIONS section"
                      : std::to_string(full.unconverted.size()) + " cannot be converted: " + why;
    Result res = interpret(input, thermo_file, Scope::SpeciesOnly);
    const std::string all = res.reactions == 1 ? "the reaction" : "all " + std::to_string(res.reactions) + " reactions";
    res.notes.push_back({input, 0, all + " left out (" + why + "); species and thermo only"});
    // The second reading skips the reactions, so their kinds must come from the first.
    res.unconverted = std::move(full.unconverted);
    return res;
}

bool open_text_mechanism(const std::string& path, int unit, std::string_view program, const std::string& thermo) {
    char head[4] = {};
    std::ifstream in(path, std::ios::binary);
    // A file shorter than four bytes fails the read, and gcount then tells how many arrived; an
    // empty or unreadable file gives 0.
    const std::size_t n = in.read(head, sizeof head) ? sizeof head : static_cast<std::size_t>(in.gcount());
    if (n == 0) return false;
    for (std::size_t i = 0; i < n; ++i) {
        // isprint and isspace are undefined for negative values, which a plain char may hold.
        const unsigned char c = static_cast<unsigned char>(head[i]);
        if (!(std::isprint(c) || std::isspace(c))) return false;
    }
    const Result r = interpret_for_equilibrium(path, thermo);
    auto line = [&](const char* what, const Diagnostic& d) {
        std::string l = std::string(program) + ": " + what + d.file;
        if (d.line > 0) l.append(1, ':').append(std::to_string(d.line));
        mx::units::write_line(mx::units::kStderr, l + ": " + d.message);
    };
    for (const auto& e : r.errors) line("", e);
    if (!r.errors.empty()) {
        mx::units::write_line(mx::units::kStderr, std::string(program) + ": " + std::to_string(r.errors.size()) +
                                                      (r.errors.size() == 1 ? " error" : " errors") +
                                                      " in mechanism file '" + path + "'");
        mx::stop_run(1);
    }
    for (const auto& note : r.notes) line("note: ", note);
    return mx::units::open_record_input(unit, mx::encode_linking_file(r.link)) == 0;
}

}  // namespace mvinterp
