#include "tools/eqtable/pdf.h"

#include "tools/eqtable/product.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <boost/math/special_functions/beta.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <unordered_map>
#include <utility>

namespace eqtable {

namespace {

// lgamma sets the process-wide signgam, a race between workers; the
// reentrant form returns the sign instead and computes the same value.
long double log_gamma(long double x) {
    int sign = 0;
    return ::lgammal_r(x, &sign);
}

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

namespace {

// An interval takes the series when its half-width is at most this part of
// its midpoint's distance to 0 and to 1 (the series' radius of convergence).
constexpr double kSeriesRatio = 0.25;
// FNV-1a, 64 bits: a column's hash finds the columns equal to it bit for bit.
constexpr std::uint64_t kFnvOffset = 0xcbf29ce484222325u, kFnvPrime = 0x100000001b3u;
constexpr int kSeriesTerms = 48;
// The series stops where two successive coefficients are below this part of
// its sum, and is refused where its terms' magnitudes add to more than
// kSeriesCancel times the sum.
constexpr double kSeriesStop = 0x1p-56, kSeriesCancel = 2.0;
// 1 / n: a division in the series' loop would cost more than the rest of it.
constexpr std::array<double, kSeriesTerms + 2> kReciprocal = [] {
    std::array<double, kSeriesTerms + 2> r{};
    for (std::size_t n = 1; n < r.size(); ++n) r[n] = 1.0 / static_cast<double>(n);
    return r;
}();

// The mass and the first moment about the midpoint c of q(t) = p(c + t) /
// p(c) on [-r1, r2], from the Taylor coefficients of q: with alpha = a - 1,
// beta = b - 1, (c + t)(1 - c - t) q' = (alpha (1 - c - t) - beta (c + t)) q
// gives q_{n+1} from q_n and q_{n-1}; v_n = q_n r2^n. False where it does not
// converge to double resolution within kSeriesTerms or cancels.
bool series(double c, double r1, double r2, double inv_d, double slope, double alpha, double beta, double& mass,
            double& moment) {
    const double A = alpha * (1.0 - c) - beta * c, gamma = alpha + beta;
    const double g1 = r2 * inv_d, g2 = r2 * r2 * inv_d, xi = -r1 / r2;
    double v_prev = 0.0, v = 1.0;
    double p1 = xi, p2 = xi * xi;  // (-r1 / r2)^(n + 1), ^(n + 2)
    double s0 = 0.0, s1 = 0.0, abs0 = 0.0;
    for (std::size_t n = 0; n < kSeriesTerms; ++n) {
        const double dn = static_cast<double>(n);
        const double t0 = v * (1.0 - p1) * kReciprocal[n + 1], t1 = v * (1.0 - p2) * kReciprocal[n + 2];
        s0 += t0;
        s1 += t1;
        abs0 += std::abs(t0);
        const double v_next = ((A - slope * dn) * g1 * v + (dn - 1.0 - gamma) * g2 * v_prev) * kReciprocal[n + 1];
        v_prev = v;
        v = v_next;
        p1 *= xi;
        p2 *= xi;
        if (n >= 1 && std::abs(v) + std::abs(v_prev) <= kSeriesStop * s0) {
            if (!(s0 > 0.0) || abs0 > kSeriesCancel * s0) return false;
            mass = s0 * r2;
            moment = s1 * r2 * r2;
            return true;
        }
    }
    return false;
}

// The mass on [x1, x2] of the beta(a, b) PDF of mean zm and its weight at x2
// (the first moment about x1 over x2 - x1), from the incomplete beta
// functions of (a, b) and (a + 1, b): for accuracy nearer 0 than 1, each
// difference from the complements where the function is nearer 1 than 0.
void incomplete(double x1, double x2, double a, double b, double zm, double& mass, double& up) {
    auto difference = [x1, x2](double p, double q) {
        const double f2 = regularised(p, q, x2);
        return f2 <= 0.5 ? f2 - regularised(p, q, x1) : complement(p, q, x1) - complement(p, q, x2);
    };
    mass = difference(a, b);
    up = (zm * difference(a + 1.0, b) - x1 * mass) / (x2 - x1);
}

}  // namespace

BetaWeights::BetaWeights(std::vector<double> Z) : Z_(std::move(Z)) {
    for (std::size_t j = 0; j + 1 < Z_.size(); ++j) {
        Interval v{};
        const double x1 = Z_[j], x2 = Z_[j + 1];
        v.c = x1 + 0.5 * (x2 - x1);
        v.r1 = v.c - x1;
        v.r2 = x2 - v.c;
        const double d = 1.0 - v.c;
        v.inv_d = 1.0 / (v.c * d);
        v.slope = 1.0 - 2.0 * v.c;
        v.series = v.c > 0.0 && d > 0.0 && std::max(v.r1, v.r2) / std::min(v.c, d) <= kSeriesRatio;  // NaN: false
        if (v.series) {
            v.log_c = std::log(static_cast<long double>(v.c));
            v.log_d = std::log1p(-static_cast<long double>(v.c));
        }
        iv_.push_back(v);
    }
}

void BetaWeights::span(double zm, double S, WeightSpan& span) const {
    const std::vector<double>& Z = Z_;
    const std::size_t n = Z.size();
    std::vector<double>& w = span.w;
    span.first = 0;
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
        const std::size_t first = std::min(below > 0 ? below - 1 : 0, n - 2),
                          last = std::max(std::min(above, n - 1), first + 1);
        span.first = first;
        w.assign(last - first + 1, 0.0);
        // The density's normalisation and exponents in extended precision:
        // its logarithm is a difference of terms far larger than itself.
        const long double al = static_cast<long double>(a) - 1.0L, bl = static_cast<long double>(b) - 1.0L;
        const long double log_beta = log_gamma(static_cast<long double>(a)) + log_gamma(static_cast<long double>(b)) -
                                     log_gamma(static_cast<long double>(a) + static_cast<long double>(b));
        const double alpha = a - 1.0, beta = b - 1.0;
        w.front() += regularised(a, b, Z[first]);
        for (std::size_t j = first; j < last; ++j) {
            const Interval& v = iv_[j];
            const double x1 = Z[j], x2 = Z[j + 1];
            double mass = 0.0, up = 0.0, moment = 0.0;
            if (v.series && series(v.c, v.r1, v.r2, v.inv_d, v.slope, alpha, beta, mass, moment)) {
                // p(c) from its logarithm's value and its rounding error.
                const long double e = al * v.log_c + bl * v.log_d - log_beta;
                const double hi = static_cast<double>(e);
                const double pc = std::exp(hi) * (1.0 + static_cast<double>(e - static_cast<long double>(hi)));
                mass *= pc;
                up = (pc * moment + v.r1 * mass) / (x2 - x1);
            } else if (x1 <= 1.0 - x2) {
                incomplete(x1, x2, a, b, zm, mass, up);
            } else {
                // Nearer 1: the same in 1 - Z, whose PDF is beta(b, a).
                double down = 0.0;
                incomplete(1.0 - x2, 1.0 - x1, b, a, 1.0 - zm, mass, down);
                up = mass - down;
            }
            w[j - first] += mass - up;
            w[j + 1 - first] += up;
        }
        w.back() += complement(a, b, Z[last]);
    }
    // Zero weights at the ends are left out: a NaN there stays out of the sums.
    std::size_t lo = 0, hi = w.size();
    while (lo < hi && w[lo] == 0.0) ++lo;
    while (hi > lo && w[hi - 1] == 0.0) --hi;
    w.erase(w.begin() + static_cast<std::ptrdiff_t>(hi), w.end());
    w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(lo));
    span.first += lo;
}

WeightSpan beta_weight_span(const std::vector<double>& Z, double zm, double S) {
    WeightSpan span;
    BetaWeights(Z).span(zm, S, span);
    return span;
}

std::vector<double> beta_weights(const std::vector<double>& Z, double zm, double S) {
    const WeightSpan span = beta_weight_span(Z, zm, S);
    std::vector<double> w(Z.size(), 0.0);
    std::copy(span.w.begin(), span.w.end(), w.begin() + static_cast<std::ptrdiff_t>(span.first));
    return w;
}

namespace {

// The dense product's shape: a quad of rows of weights times a strip of
// columns of values at a time, over tiles of nodes and columns that stay in
// the cache while every quad of a block's rows passes over them. The sum of
// a tile of nodes is added to the total once: a table's sums add thousands
// of terms far smaller than the first, and one running sum would round at
// each. The tiles of nodes start at the block's first node, so a sum's
// rounding depends on kBlock and kNodeTile, not on the strips.
constexpr std::size_t kQuad = 4, kBlock = 16, kNodeTile = 128, kColumnTile = 128, kGroup = 8;

// `every`: both blocks of mass fractions in full, written or not.
Table average(const Table& lam, const BetaWeights& weights, const std::vector<double>& levels,
              const std::vector<double>& Z_mean, const std::vector<std::string>& species, bool every, Lines block,
              int threads, const std::function<bool()>& stop) {
    Table t;
    t.P.assign(lam.P.begin() + static_cast<std::ptrdiff_t>(block.p0),
               lam.P.begin() + static_cast<std::ptrdiff_t>(block.p1));
    t.heat_loss.assign(lam.heat_loss.begin() + static_cast<std::ptrdiff_t>(block.g0),
                       lam.heat_loss.begin() + static_cast<std::ptrdiff_t>(block.g1));
    t.S.assign(levels.begin() + static_cast<std::ptrdiff_t>(block.s0),
               levels.begin() + static_cast<std::ptrdiff_t>(block.s1));
    const std::vector<double>& S = t.S;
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

    // The values averaged, node-major: column c of row j holds a line's
    // field (its reciprocal where the average is reciprocal) or averaged
    // species at node j, so that a row of weights times this matrix is a row
    // of the averaged table. Lines whose values of a quantity are equal bit
    // for bit (those complete combustion fixes, at every pressure) share a
    // column: their sums are the same. A value that is not finite is held as
    // 0 and its node listed: a sum that reaches it is taken from the table.
    const std::span<const Field> fields = kFields;
    const std::size_t nz = lam.Z.size(), lines = t.P.size() * t.heat_loss.size();
    std::size_t nv = fields.size();
    for (const std::vector<std::size_t>& ks : averaged) nv += ks.size();
    // The laminar table's line of each of the block's.
    const std::size_t block_g = t.heat_loss.size();
    auto lam_line = [&](std::size_t line) {
        return (block.p0 + line / block_g) * lam.heat_loss.size() + block.g0 + line % block_g;
    };
    auto value = [&](std::size_t line, std::size_t v, std::size_t j) {
        const std::size_t point = lam_line(line) * nz + j;
        if (v < fields.size()) {
            const double x = (lam.*fields[v].values)[point];
            return fields[v].average == Average::reciprocal ? 1.0 / x : x;
        }
        v -= fields.size();
        for (std::size_t b = 0; b < averaged.size(); ++b) {
            if (v < averaged[b].size()) return (lam.*kSpeciesFields[b].values)[point * lam_kk + held[averaged[b][v]]];
            v -= averaged[b].size();
        }
        return 0.0;
    };
    // Each (line, quantity) q = line nv + v by its column, the first q with
    // its values.
    auto bits = [&](std::size_t q, std::size_t j) { return std::bit_cast<std::uint64_t>(value(q / nv, q % nv, j)); };
    std::vector<std::uint64_t> hash(lines * nv);
    mx::on_workers(threads, hash.size(), [&](std::size_t first, std::size_t step) {
        for (std::size_t q = first; q < hash.size(); q += step) {
            std::uint64_t h = kFnvOffset;
            for (std::size_t j = 0; j < nz; ++j) h = (h ^ bits(q, j)) * kFnvPrime;
            hash[q] = h;
        }
    });
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_hash;  // each list ascending
    for (std::size_t q = 0; q < hash.size(); ++q) by_hash[hash[q]].push_back(q);
    std::vector<std::size_t> first_equal(hash.size());
    mx::on_workers(threads, hash.size(), [&](std::size_t first, std::size_t step) {
        for (std::size_t q = first; q < hash.size(); q += step)
            for (const std::size_t e : by_hash.at(hash[q])) {
                std::size_t j = 0;
                while (j < nz && bits(e, j) == bits(q, j)) ++j;
                if (j == nz) {
                    first_equal[q] = e;  // q itself at the latest
                    break;
                }
            }
    });
    std::vector<std::size_t> column(hash.size()), shown;  // shown: each column's first q
    for (std::size_t q = 0; q < hash.size(); ++q) {
        if (first_equal[q] == q) shown.push_back(q);
        column[q] = first_equal[q] == q ? shown.size() - 1 : column[first_equal[q]];
    }
    const std::size_t cols = (shown.size() + kQuad - 1) / kQuad * kQuad;
    Values V(nz * cols, 0.0);
    std::vector<std::vector<std::size_t>> unfinite(cols);
    mx::on_workers(threads, shown.size(), [&](std::size_t first, std::size_t step) {
        for (std::size_t c = first; c < shown.size(); c += step)
            for (std::size_t j = 0; j < nz; ++j) {
                const double x = value(shown[c] / nv, shown[c] % nv, j);
                if (std::isfinite(x))
                    V[j * cols + c] = x;
                else
                    unfinite[c].push_back(j);
            }
    });
    // Per line, the failed nodes before each node, of either kind.
    std::vector<std::uint32_t> failed(lines * (nz + 1)), cc_failed(lines * (nz + 1));
    mx::on_workers(threads, lines, [&](std::size_t first, std::size_t step) {
        for (std::size_t line = first; line < lines; line += step)
            for (std::size_t j = 0; j < nz; ++j) {
                const std::size_t point = lam_line(line) * nz + j, at = line * (nz + 1) + j;
                failed[at + 1] = failed[at] + (lam.failure[point].empty() ? 0 : 1);
                cc_failed[at + 1] = cc_failed[at] + (lam.cc_failure[point].empty() ? 0 : 1);
            }
    });

    const ProductIsa isa = product_isas().front();
    // One job per level and kGroup blocks of kBlock means: their weights
    // serve every (P, g) and quantity, taken up by whichever worker is free.
    // Blocks whose tiles of nodes start at the same node (most, where the
    // PDFs are wide) pass over a tile of values together while it is in
    // the cache.
    struct Block {
        std::size_t iz0 = 0, rows = 0, quads = 0, lo = 0, hi = 0;
        bool sparse = false;
        std::vector<WeightSpan> spans = std::vector<WeightSpan>(kBlock);
        std::vector<double> W, out;
        // The nodes where quad q's weights are not all zero.
        std::size_t j0(std::size_t q) const {
            std::size_t j = hi;
            for (std::size_t r = q * kQuad; r < std::min(rows, (q + 1) * kQuad); ++r) j = std::min(j, spans[r].first);
            return j;
        }
        std::size_t j1(std::size_t q) const {
            std::size_t j = lo;
            for (std::size_t r = q * kQuad; r < std::min(rows, (q + 1) * kQuad); ++r)
                j = std::max(j, spans[r].first + spans[r].w.size());
            return j;
        }
    };
    const std::size_t blocks = (nm + kBlock - 1) / kBlock, groups = (blocks + kGroup - 1) / kGroup;
    const std::size_t jobs = S.size() * groups;
    std::atomic<std::size_t> next{0};
    auto work = [&](std::size_t, std::size_t) {
        std::vector<Block> group(kGroup);
        for (std::size_t job = next++; job < jobs && !(stop && stop()); job = next++) {
            const std::size_t is = job / groups, b0 = job % groups * kGroup, nb = std::min(kGroup, blocks - b0);
            for (std::size_t k = 0; k < nb; ++k) {
                Block& bk = group[k];
                bk.iz0 = (b0 + k) * kBlock;
                bk.rows = std::min(kBlock, nm - bk.iz0);
                bk.lo = nz;
                bk.hi = 0;
                std::vector<WeightSpan>& spans = bk.spans;
                for (std::size_t r = 0; r < bk.rows; ++r) {
                    weights.span(t.Z[bk.iz0 + r], S[is], spans[r]);
                    bk.lo = std::min(bk.lo, spans[r].first);
                    bk.hi = std::max(bk.hi, spans[r].first + spans[r].w.size());
                }
                // The block's weights over its nodes lo .. hi - 1, rows padded
                // with zeros to whole quads; a quad's four weights of a node
                // side by side.
                bk.quads = (bk.rows + kQuad - 1) / kQuad;
                const std::size_t width = bk.hi - bk.lo;
                bk.W.assign(bk.quads * kQuad * width, 0.0);
                for (std::size_t r = 0; r < bk.rows; ++r)
                    for (std::size_t j = 0; j < spans[r].w.size(); ++j)
                        bk.W[((r / kQuad) * width + spans[r].first - bk.lo + j) * kQuad + r % kQuad] = spans[r].w[j];
                bk.out.assign(bk.quads * kQuad * cols, 0.0);
                // Two deltas (S = 1) span the grid with nothing between them.
                bk.sparse = std::all_of(
                    spans.begin(), spans.begin() + static_cast<std::ptrdiff_t>(bk.rows), [](const WeightSpan& sp) {
                        return std::count_if(sp.w.begin(), sp.w.end(), [](double x) { return x != 0.0; }) <= 2;
                    });
                for (std::size_t r = 0; bk.sparse && r < bk.rows; ++r)
                    for (std::size_t j = 0; j < spans[r].w.size(); ++j)
                        if (const double wj = spans[r].w[j]; wj != 0.0)
                            for (std::size_t c = 0; c < cols; ++c)
                                bk.out[r * cols + c] += wj * V[(spans[r].first + j) * cols + c];
            }
            // Runs of dense blocks with the same first node.
            for (std::size_t k0 = 0, k1 = 0; k0 < nb; k0 = k1) {
                k1 = k0 + 1;
                if (group[k0].sparse) continue;
                while (k1 < nb && !group[k1].sparse && group[k1].lo == group[k0].lo) ++k1;
                const std::size_t lo = group[k0].lo;
                std::size_t hi = lo;
                for (std::size_t k = k0; k < k1; ++k) hi = std::max(hi, group[k].hi);
                for (std::size_t jt = lo; jt < hi; jt += kNodeTile)
                    for (std::size_t ct = 0; ct < cols; ct += kColumnTile)
                        for (std::size_t k = k0; k < k1; ++k) {
                            Block& bk = group[k];
                            for (std::size_t q = 0; q < bk.quads; ++q) {
                                const std::size_t j0 = std::max(bk.j0(q), jt), j1 = std::min(bk.j1(q), jt + kNodeTile);
                                if (j0 >= j1) continue;
                                const double* w = &bk.W[(q * (bk.hi - lo) + (j0 - lo)) * kQuad];
                                quad_sums(isa, w, &V[j0 * cols + ct], cols, j1 - j0,
                                          std::min(cols, ct + kColumnTile) - ct, &bk.out[q * kQuad * cols + ct], cols);
                            }
                        }
            }
            for (std::size_t k = 0; k < nb; ++k) {
                const Block& bk = group[k];
                const std::size_t iz0 = bk.iz0, rows = bk.rows;
                const std::vector<WeightSpan>& spans = bk.spans;
                const std::vector<double>& out = bk.out;
                for (std::size_t r = 0; r < rows; ++r) {
                    const std::size_t iz = iz0 + r, first = spans[r].first, last = first + spans[r].w.size();
                    for (std::size_t line = 0; line < lines; ++line) {
                        const std::size_t n = (line * S.size() + is) * nm + iz, at = line * (nz + 1);
                        double* out_y[std::size(kSpeciesFields)];
                        for (std::size_t b = 0; b < std::size(kSpeciesFields); ++b) {
                            out_y[b] = &(t.*kSpeciesFields[b].values)[n * kk];
                            std::fill_n(out_y[b], kk, nan);
                        }
                        if (cc_failed[at + last] != cc_failed[at + first])
                            t.cc_failure[n] = "a point under the PDF has no complete-combustion temperature";
                        if (failed[at + last] != failed[at + first]) {
                            t.failure[n] = "a point under the PDF failed";
                            continue;
                        }
                        for (std::size_t v = 0; v < nv; ++v) {
                            const std::size_t c = column[line * nv + v];
                            double sum = out[r * cols + c];
                            const std::vector<std::size_t>& bad = unfinite[c];
                            if (!bad.empty() && std::lower_bound(bad.begin(), bad.end(), first) !=
                                                    std::lower_bound(bad.begin(), bad.end(), last)) {
                                sum = 0.0;
                                for (std::size_t j = first; j < last; ++j)
                                    sum += spans[r].w[j - first] * value(line, v, j);
                            }
                            if (v < fields.size()) {
                                (t.*fields[v].values)[n] = fields[v].average == Average::reciprocal ? 1.0 / sum : sum;
                                continue;
                            }
                            std::size_t i = v - fields.size(), b = 0;
                            while (i >= averaged[b].size()) i -= averaged[b++].size();
                            out_y[b][averaged[b][i]] = sum;
                        }
                    }
                }
            }
        }
    };
    mx::on_workers(threads, jobs, work);
    return t;
}

}  // namespace

std::vector<Lines> average_blocks(const Table& shape, std::size_t points) {
    return average_blocks(shape.P.size(), shape.heat_loss.size(), shape.S.size(), shape.Z.size(), points);
}

namespace {

// The blocks of average_blocks' last part of the levels, at most: each
// computes the weights of those levels again.
constexpr std::size_t kLastLevelsParts = 4;

// How average_blocks cuts a table: into `count` parts of the levels (every
// line), of the pressures (`step` a part) or of each pressure's lines.
struct Cut {
    enum Kind { levels, pressures, lines } kind;
    std::size_t count, step;
};

Cut cut(std::size_t nP, std::size_t nG, std::size_t nS, std::size_t nM, std::size_t points) {
    const std::size_t nZ = std::max<std::size_t>(nM, 1), lines = nP * nG;
    const std::size_t levels = points / std::max<std::size_t>(lines * nZ, 1);
    if (levels >= 1 && levels < nS) return {Cut::levels, (nS + levels - 1) / levels, 0};
    const std::size_t fit = std::max<std::size_t>(points / (std::max<std::size_t>(nS, 1) * nZ), 1);
    if (fit >= nG) {
        const std::size_t step = fit / std::max<std::size_t>(nG, 1);
        return {Cut::pressures, (nP + step - 1) / step, step};
    }
    return {Cut::lines, (nG + fit - 1) / fit, 0};
}

}  // namespace

std::vector<Lines> average_blocks(std::size_t nP, std::size_t nG, std::size_t nS, std::size_t nM, std::size_t points) {
    const Cut c = cut(nP, nG, nS, nM, points);
    std::vector<Lines> blocks;
    for (std::size_t i = 0; i + 1 < c.count && c.kind == Cut::levels; ++i)
        blocks.push_back({0, nP, 0, nG, i * nS / c.count, (i + 1) * nS / c.count});
    if (c.kind == Cut::levels) {
        // The last part of the levels completes the files' lines: in a few
        // parts of the lines (pressures, else heat-loss levels), so that
        // most lines are written while the rest are averaged.
        const std::size_t s0 = (c.count - 1) * nS / c.count, n = nP > 1 ? nP : nG;
        const std::size_t parts = std::min<std::size_t>(n, kLastLevelsParts);
        for (std::size_t i = 0; i < parts; ++i) {
            const std::size_t l0 = i * n / parts, l1 = (i + 1) * n / parts;
            blocks.push_back(nP > 1 ? Lines{l0, l1, 0, nG, s0, nS} : Lines{0, nP, l0, l1, s0, nS});
        }
    }
    for (std::size_t i = 0; i < c.count && c.kind == Cut::pressures; ++i)
        blocks.push_back({i * c.step, std::min(nP, (i + 1) * c.step), 0, nG, 0, nS});
    // Even parts of each pressure's lines.
    for (std::size_t ip = 0; c.kind == Cut::lines && ip < nP; ++ip)
        for (std::size_t i = 0; i < c.count; ++i)
            blocks.push_back({ip, ip + 1, i * nG / c.count, (i + 1) * nG / c.count, 0, nS});
    return blocks;
}

Lines largest_average_block(std::size_t nP, std::size_t nG, std::size_t nS, std::size_t nM, std::size_t points) {
    const Cut c = cut(nP, nG, nS, nM, points);
    auto part = [&c](std::size_t n) { return (n + c.count - 1) / c.count; };  // the largest of even parts
    if (c.kind == Cut::levels) return {0, nP, 0, nG, 0, part(nS)};
    if (c.kind == Cut::pressures) return {0, std::min(nP, c.step), 0, nG, 0, nS};
    return {0, 1, 0, part(nG), 0, nS};
}

Table beta_average(const Table& lam, const std::vector<double>& S, int threads) {
    return average(lam, BetaWeights(lam.Z), S, {}, {}, true, Lines::all(lam, S.size()), threads, {});
}

Table beta_average(const Table& lam, const std::vector<double>& S, const std::vector<double>& Z_mean,
                   const std::vector<std::string>& species, int threads) {
    return average(lam, BetaWeights(lam.Z), S, Z_mean, species, false, Lines::all(lam, S.size()), threads, {});
}

Table beta_average(const Table& lam, const BetaWeights& weights, const std::vector<double>& S,
                   const std::vector<double>& Z_mean, const std::vector<std::string>& species, Lines block, int threads,
                   const std::function<bool()>& stop) {
    return average(lam, weights, S, Z_mean, species, false, block, threads, stop);
}

}  // namespace eqtable
