#include "tools/fltable/adapter.h"

#include "tools/eqtable/output.h"
#include "tools/eqtable/parallel.h"
#include "tools/eqtable/pdf.h"

namespace fltable {

Setup prepare(const Settings& s, int threads, bool progress) {
    Setup out{eqtable::prepare(s), {}};
    eqtable::RunOptions run;
    run.threads = threads;
    run.progress = progress;
    out.equilibrium = eqtable::compute_table(out.problem, run);
    for (std::size_t n = 0; n < out.equilibrium.failure.size(); ++n)
        if (!out.equilibrium.failure[n].empty())
            throw std::runtime_error("the equilibrium start failed: " + out.equilibrium.failure[n]);
    return out;
}

mx::flamelet::Problem line_problem(const Setup& s, std::size_t ip, std::size_t ig) {
    const eqtable::Table& t = s.equilibrium;
    mx::flamelet::Problem p;
    p.P = t.P[ip];
    p.Z = t.Z;
    for (std::size_t iz = 0; iz < t.Z.size(); ++iz) p.h.push_back(t.h[t.index(ip, ig, 0, iz)]);
    p.Y_ox = s.problem.oxidizer.Y;
    p.Y_fuel = s.problem.fuel.Y;
    p.z_st = s.problem.z_stoich;
    return p;
}

mx::flamelet::Flamelet line_equilibrium(const Setup& s, std::size_t ip, std::size_t ig) {
    const eqtable::Table& t = s.equilibrium;
    const std::size_t kk = static_cast<std::size_t>(t.kk);
    mx::flamelet::Flamelet f;
    for (std::size_t iz = 0; iz < t.Z.size(); ++iz) {
        const std::size_t n = t.index(ip, ig, 0, iz);
        f.T.push_back(t.T_eq[n]);
        f.Y.insert(f.Y.end(), t.Y_eq.begin() + static_cast<std::ptrdiff_t>(n * kk),
                   t.Y_eq.begin() + static_cast<std::ptrdiff_t>((n + 1) * kk));
    }
    return f;
}

std::vector<double> element_mass_fractions(Setup& s, const double* Y) {
    // The thread may have loaded another mechanism since.
    s.problem.runner.use_blocks();
    return eqtable::element_mass_fractions(s.problem.mech, Y);
}

std::string config_text(const Settings& s) { return eqtable::config_text(s); }

void write_atomically(const std::string& path, const std::function<void(std::ostream&)>& fill) {
    eqtable::write_atomically(path, fill);
}
void write_bytes(const std::string& path, std::span<const std::uint8_t> bytes) { eqtable::write_bytes(path, bytes); }

std::vector<double> variance_levels(int m, const std::string& file) { return eqtable::variance_levels(m, file); }
std::vector<double> beta_weights(const std::vector<double>& Z, double zm, double S) {
    return eqtable::beta_weights(Z, zm, S);
}

void on_threads(int threads, std::size_t n, const std::function<void(std::size_t first, std::size_t step)>& work) {
    eqtable::on_threads(threads, n, work);
}

}  // namespace fltable
