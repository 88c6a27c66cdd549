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

// The mass a tail may hold and still be left out: half an ulp of the
// distribution's whole mass.
constexpr double kTail = std::numeric_limits<double>::epsilon() / 2.0;

double regularised(double a, double b, double x) {
    if (x <= 0.0) return 0.0;
    if (x >= 1.0) return 1.0;
    return boost::math::ibeta(a, b, x, ErrnoPolicy());
}

// 1 - I_x(a, b), without the cancellation.
double complement(double a, double b, double x) {
    if (x <= 0.0) return 1.0;
    if (x >= 1.0) return 0.0;
    return boost::math::ibetac(a, b, x, ErrnoPolicy());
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

WeightSpan beta_weight_span(const std::vector<double>& Z, double zm, double S) {
    const std::size_t n = Z.size();
    WeightSpan span;
    std::vector<double>& w = span.w;
    if (zm <= 0.0 || zm >= 1.0 || S <= 0.0) {
        w.assign(n, 0.0);
        interpolation(Z, zm, w);
    } else if (S >= 1.0) {
        w.assign(n, 0.0);
        w.front() += 1.0 - zm;
        w.back() += zm;
    } else {
        const double a = zm * (1.0 / S - 1.0), b = (1.0 - zm) * (1.0 / S - 1.0);
        // The span: from the last node with no more than kTail of the mass
        // below it to the first with no more than kTail above it.
        auto last_true = [n](auto below) {
            std::size_t lo = 0, hi = n;  // below(j) holds for j < lo, fails for j >= hi
            while (lo < hi) {
                const std::size_t mid = lo + (hi - lo) / 2;
                if (below(mid))
                    lo = mid + 1;
                else
                    hi = mid;
            }
            return lo;  // the number of nodes where it holds
        };
        const std::size_t below = last_true([&](std::size_t j) { return regularised(a, b, Z[j]) <= kTail; });
        const std::size_t above = last_true([&](std::size_t j) { return complement(a, b, Z[j]) > kTail; });
        const std::size_t first = std::min(below > 0 ? below - 1 : 0, n - 2), last = std::max(std::min(above, n - 1), first + 1);
        span.first = first;
        w.assign(last - first + 1, 0.0);
        // On [Z_j, Z_j+1]: the PDF's mass from I_x(a, b) and its first moment
        // from zm * I_x(a + 1, b).
        double f0 = regularised(a, b, Z[first]), f1 = regularised(a + 1.0, b, Z[first]);
        w.front() += f0;
        for (std::size_t j = first; j < last; ++j) {
            const double g0 = regularised(a, b, Z[j + 1]), g1 = regularised(a + 1.0, b, Z[j + 1]);
            const double mass = g0 - f0;
            const double moment = zm * (g1 - f1) - Z[j] * mass;  // of (Z - Z_j)
            const double up = moment / (Z[j + 1] - Z[j]);
            w[j - first] += mass - up;
            w[j + 1 - first] += up;
            f0 = g0;
            f1 = g1;
        }
        w.back() += 1.0 - f0;
    }
    // Zero weights at the ends are left out: a NaN there stays out of the sums.
    std::size_t lo = 0, hi = w.size();
    while (lo < hi && w[lo] == 0.0) ++lo;
    while (hi > lo && w[hi - 1] == 0.0) --hi;
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(hi), w.end());
    w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(lo));
    span.first += lo;
    return span;
}

std::vector<double> beta_weights(const std::vector<double>& Z, double zm, double S) {
    const WeightSpan span = beta_weight_span(Z, zm, S);
    std::vector<double> w(Z.size(), 0.0);
    std::copy(span.w.begin(), span.w.end(), w.begin() + static_cast<std::ptrdiff_t>(span.first));
    return w;
}

namespace {

// `every`: both blocks of mass fractions in full, written or not.
Table average(const Table& lam, const std::vector<double>& S, const std::vector<double>& Z_mean,
              const std::vector<std::string>& species, bool every, int threads) {
    Table t;
    t.P = lam.P;
    t.heat_loss = lam.heat_loss;
    t.S = S;
    t.Z = Z_mean.empty() ? lam.Z : Z_mean;
    // The species held: those written, in mechanism order.
    const std::size_t lam_kk = static_cast<std::size_t>(lam.kk);
    const std::vector<std::size_t> held = hold_species(t, lam.species, lam.cc_species, species, every);
    std::vector<bool> eq(lam_kk, species.empty() || every), cc(lam_kk, false);
    for (const std::string& name : species)
        eq[static_cast<std::size_t>(std::find(lam.species.begin(), lam.species.end(), name) - lam.species.begin())] =
            true;
    for (int k : lam.cc_species) cc[static_cast<std::size_t>(k - 1)] = true;
    // Each job writes its rows whole, so the large arrays are filled on the threads.
    t.resize_for_overwrite(t.size());
    const std::size_t nm = t.Z.size(), kk = held.size();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Per block of mass fractions, the held positions it averages; the
    // others are not written and stay NaN.
    std::vector<std::vector<std::size_t>> averaged(std::size(kSpeciesFields));
    for (std::size_t b = 0; b < averaged.size(); ++b)
        for (std::size_t i = 0; i < kk; ++i)
            if (every || (kSpeciesFields[b].set == SpeciesSet::selected ? eq[held[i]] : cc[held[i]]))
                averaged[b].push_back(i);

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
    const std::size_t jobs = S.size() * nm;
    auto work = [&](std::size_t first, std::size_t step) {
        std::vector<double> y(kk);
        for (std::size_t job = first; job < jobs; job += step) {
            const std::size_t is = job / nm, iz = job % nm;
            const WeightSpan span = beta_weight_span(lam.Z, t.Z[iz], S[is]);
            const std::vector<double>& w = span.w;
            const std::size_t m = w.size();
            for (std::size_t ip = 0; ip < t.P.size(); ++ip)
                for (std::size_t ig = 0; ig < t.heat_loss.size(); ++ig) {
                    const std::size_t base = lam.index(ip, ig, 0, 0) + span.first, n = t.index(ip, ig, is, iz);
                    double* out_y[std::size(kSpeciesFields)];
                    for (std::size_t b = 0; b < std::size(kSpeciesFields); ++b) {
                        out_y[b] = &(t.*kSpeciesFields[b].values)[n * kk];
                        std::fill_n(out_y[b], kk, nan);
                    }
                    for (std::size_t j = 0; j < m; ++j) {
                        if (!lam.failure[base + j].empty()) t.failure[n] = "a point under the PDF failed";
                        if (!lam.cc_failure[base + j].empty())
                            t.cc_failure[n] = "a point under the PDF has no complete-combustion temperature";
                    }
                    if (!t.failure[n].empty()) continue;
                    for (std::size_t f = 0; f < fields.size(); ++f) {
                        const double* v = in[f]->data() + base;
                        double sum = 0.0;
                        for (std::size_t j = 0; j < m; ++j) sum += w[j] * v[j];
                        (t.*fields[f].values)[n] = fields[f].average == Average::reciprocal ? 1.0 / sum : sum;
                    }
                    for (std::size_t b = 0; b < std::size(kSpeciesFields); ++b) {
                        const std::vector<std::size_t>& ks = averaged[b];
                        std::fill(y.begin(), y.end(), 0.0);
                        for (std::size_t j = 0; j < m; ++j) {
                            const double* in_y = &(lam.*kSpeciesFields[b].values)[(base + j) * lam_kk];
                            for (std::size_t i = 0; i < ks.size(); ++i) y[i] += w[j] * in_y[held[ks[i]]];
                        }
                        for (std::size_t i = 0; i < ks.size(); ++i) out_y[b][ks[i]] = y[i];
                    }
                }
        }
    };
    mx::on_workers(threads, jobs, work);
    return t;
}

}  // namespace

Table beta_average(const Table& lam, const std::vector<double>& S, int threads) {
    return average(lam, S, {}, {}, true, threads);
}

Table beta_average(const Table& lam, const std::vector<double>& S, const std::vector<double>& Z_mean,
                   const std::vector<std::string>& species, int threads) {
    return average(lam, S, Z_mean, species, false, threads);
}

}  // namespace eqtable
