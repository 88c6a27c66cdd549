#include "tools/eqtable/pdf.h"

#include <algorithm>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <fstream>
#include <limits>

namespace eqtable {

namespace {

// Errors as errno, not exceptions; evaluated in double (long double is
// several times slower here and buys nothing at a table's precision).
using ErrnoPolicy =
    boost::math::policies::policy<boost::math::policies::domain_error<boost::math::policies::errno_on_error>,
                                  boost::math::policies::overflow_error<boost::math::policies::errno_on_error>,
                                  boost::math::policies::evaluation_error<boost::math::policies::errno_on_error>,
                                  boost::math::policies::promote_double<false>>;

double regularised(double a, double b, double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    return boost::math::ibeta(a, b, x, ErrnoPolicy());
}

// Linear interpolation weights at z (clamped to the grid).
void interpolation(const std::vector<double>& Z, double z, std::vector<double>& w) {
    const std::size_t n = Z.size();
    if (z <= Z.front()) {
        w.front() = 1.0;
        return;
    }
    if (z >= Z.back()) {
        w.back() = 1.0;
        return;
    }
    const std::size_t j = static_cast<std::size_t>(std::upper_bound(Z.begin(), Z.end(), z) - Z.begin()) - 1;
    const double f = (z - Z[j]) / (Z[j + 1] - Z[j]);
    w[j] = 1.0 - f;
    if (j + 1 < n) w[j + 1] = f;
}

}  // namespace

std::vector<double> variance_levels(int m, const std::string& file) {
    std::vector<double> s;
    if (!file.empty()) return mx::cli::fractions_from_file(file, "variance-file", 1, "levels");
    if (m < 2) throw UsageError("option --variance-levels: at least 2 levels are needed");
    for (int i = 0; i < m; ++i) {
        const double t = static_cast<double>(i) / (m - 1);
        s.push_back(t * t);
    }
    return s;
}

std::vector<double> beta_weights(const std::vector<double>& Z, double zm, double S) {
    const std::size_t n = Z.size();
    std::vector<double> w(n, 0.0);
    if (zm <= 0.0 || zm >= 1.0 || S <= 0.0) {
        interpolation(Z, zm, w);
        return w;
    }
    if (S >= 1.0) {
        w.front() += 1.0 - zm;
        w.back() += zm;
        return w;
    }
    const double a = zm * (1.0 / S - 1.0), b = (1.0 - zm) * (1.0 / S - 1.0);
    // On [Z_j, Z_j+1]: the PDF's mass from I_x(a, b) and its first moment
    // from zm * I_x(a + 1, b).
    double f0 = regularised(a, b, Z[0]), f1 = regularised(a + 1.0, b, Z[0]);
    w.front() += f0;
    for (std::size_t j = 0; j + 1 < n; ++j) {
        const double g0 = regularised(a, b, Z[j + 1]), g1 = regularised(a + 1.0, b, Z[j + 1]);
        const double mass = g0 - f0;
        const double moment = zm * (g1 - f1) - Z[j] * mass;  // of (Z - Z_j)
        const double up = moment / (Z[j + 1] - Z[j]);
        w[j] += mass - up;
        w[j + 1] += up;
        f0 = g0;
        f1 = g1;
    }
    w.back() += 1.0 - f0;
    return w;
}

Table beta_average(const Table& lam, const std::vector<double>& S, int threads) {
    Table t;
    t.P = lam.P;
    t.heat_loss = lam.heat_loss;
    t.S = S;
    t.Z = lam.Z;
    t.kk = lam.kk;
    t.species = lam.species;
    t.cc_species = lam.cc_species;
    // Each job writes its rows whole, so the large arrays are filled on the threads.
    t.resize_for_overwrite(t.size());
    const std::size_t nz = t.Z.size(), kk = static_cast<std::size_t>(t.kk);

    // A reciprocal average is taken of the reciprocals, computed once.
    const std::span<const Field> fields = kFields;
    std::vector<std::vector<double>> inverse(fields.size());
    std::vector<const std::vector<double>*> in;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::vector<double>& v = lam.*fields[f].values;
        if (fields[f].average == Average::reciprocal) {
            inverse[f].resize(v.size());
            for (std::size_t n = 0; n < v.size(); ++n) inverse[f][n] = 1.0 / v[n];
        }
        in.push_back(fields[f].average == Average::reciprocal ? &inverse[f] : &v);
    }

    // One job per (S, Z-mean): its weights serve every (P, g) and quantity.
    const std::size_t jobs = S.size() * nz;
    auto work = [&](std::size_t first, std::size_t step) {
        std::vector<double> y(kk);
        for (std::size_t job = first; job < jobs; job += step) {
            const std::size_t is = job / nz, iz = job % nz;
            const std::vector<double> w = beta_weights(lam.Z, lam.Z[iz], S[is]);
            std::size_t lo = 0, hi = nz;
            while (lo < hi && w[lo] == 0.0) ++lo;
            while (hi > lo && w[hi - 1] == 0.0) --hi;
            for (std::size_t ip = 0; ip < t.P.size(); ++ip)
                for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig) {
                    const std::size_t base = lam.index(ip, ig, 0, 0), n = t.index(ip, ig, is, iz);
                    for (std::size_t j = lo; j < hi; ++j) {
                        if (!lam.failure[base + j].empty()) t.failure[n] = "a point under the PDF failed";
                        if (!lam.cc_failure[base + j].empty())
                            t.cc_failure[n] = "a point under the PDF has no complete-combustion temperature";
                    }
                    if (!t.failure[n].empty()) {
                        const double nan = std::numeric_limits<double>::quiet_NaN();
                        for (const SpeciesField& f : kSpeciesFields)
                            std::fill_n((t.*f.values).begin() + static_cast<std::ptrdiff_t>(n * kk), kk, nan);
                        continue;
                    }
                    for (std::size_t f = 0; f < fields.size(); ++f) {
                        double sum = 0.0;
                        for (std::size_t j = lo; j < hi; ++j) sum += w[j] * (*in[f])[base + j];
                        (t.*fields[f].values)[n] = fields[f].average == Average::reciprocal ? 1.0 / sum : sum;
                    }
                    for (const SpeciesField& f : kSpeciesFields) {
                        std::fill(y.begin(), y.end(), 0.0);
                        for (std::size_t j = lo; j < hi; ++j) {
                            const double* in_y = &(lam.*f.values)[(base + j) * kk];
                            for (std::size_t k = 0; k < kk; ++k) y[k] += w[j] * in_y[k];
                        }
                        std::copy(y.begin(), y.end(), (t.*f.values).begin() + static_cast<std::ptrdiff_t>(n * kk));
                    }
                }
        }
    };
    mx::on_workers(threads, jobs, work);
    return t;
}

}  // namespace eqtable
