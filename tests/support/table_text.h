#pragma once
// Reading the programs' text tables back in tests.
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace mxtest {

inline std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// The 13-character fields of a table line. The exponent's sign is the
// last sign in a field; a three-digit exponent has no E before it.
inline std::vector<double> fields(const std::string& line, int n) {
    std::vector<double> v;
    for (int i = 0; i < n; ++i) {
        const std::string f = line.substr(static_cast<std::size_t>(13 * i), 13);
        const std::size_t p = f.find_last_of("+-");
        std::string mant = f.substr(0, p);
        if (!mant.empty() && mant.back() == 'E') mant.pop_back();
        v.push_back(std::stod(mant) * std::pow(10.0, std::stoi(f.substr(p))));
    }
    return v;
}

inline int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

}  // namespace mxtest
