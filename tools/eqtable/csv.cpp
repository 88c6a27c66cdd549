#include <cmath>
#include <cstdio>
#include <ostream>

#include "tools/eqtable/output.h"

namespace eqtable {

namespace {

void put(std::ostream& os, double v) {
    if (std::isnan(v)) {
        os << "NaN";
        return;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    os << buf;
}

}  // namespace

void write_csv(const Table& t, const std::vector<Column>& cols, bool status_column, const std::string& path,
               std::size_t chunk) {
    const std::vector<Axis> axes = axes_of(t);
    write_atomically(path, [&](std::ostream& os) {
        bool first = true;
        for (const Axis& a : axes) {
            os << (first ? "" : ",") << a.name;
            first = false;
        }
        for (const Column& c : cols) os << ',' << c.name;
        if (status_column) os << ",status";
        os << '\n';
        const std::size_t nS = t.n_S();
        for (std::size_t ip = 0; ip < t.P.size(); ++ip)
            for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig)
                for (std::size_t is = 0; is < nS; ++is)
                    for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
                        const std::size_t n = t.index(ip, ig, is, iz);
                        const std::size_t at[4] = {ip, ig, is, iz};
                        for (std::size_t a = 0; a < axes.size(); ++a) {
                            // The axes are P, heat_loss, [S], Z.
                            const std::size_t pos = a + (t.S.empty() && a == 2 ? 1 : 0);
                            if (a > 0) os << ',';
                            put(os, axes[a].values[at[pos]]);
                        }
                        for (const Column& c : cols) {
                            os << ',';
                            put(os, c.value(n));
                        }
                        if (status_column) os << ',' << t.status(n);
                        os << '\n';
                    }
    }, chunk);
}

}  // namespace eqtable
