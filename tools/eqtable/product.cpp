#include "tools/eqtable/product.h"

#include <cstring>

// AVX-512 has fused multiply-adds, which would round each product and sum
// once, not twice: a table would then depend on the machine. Here, not in
// the build, so that every build of this file keeps them apart.
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC optimize("fp-contract=off")
#endif

namespace eqtable {

namespace {

constexpr std::size_t kRows = 4;

// By reference: a vector passed by value would depend on the caller's
// instructions.
template <class Vector>
[[gnu::always_inline]] inline void load(Vector& x, const double* p) {
    std::memcpy(&x, p, sizeof x);
}

// kRows rows by `Vectors` vectors of columns, in registers over all m nodes.
template <class Vector, std::size_t Vectors>
[[gnu::always_inline]] inline void tile(const double* w, const double* v, std::size_t v_stride, std::size_t m,
                                        double* out, std::size_t out_stride) {
    constexpr std::size_t lanes = sizeof(Vector) / sizeof(double);
    Vector acc[kRows][Vectors] = {};
    for (std::size_t j = 0; j < m; ++j) {
        Vector x[Vectors];
        for (std::size_t c = 0; c < Vectors; ++c) load(x[c], v + j * v_stride + c * lanes);
        for (std::size_t r = 0; r < kRows; ++r) {
            const double wr = w[j * kRows + r];
            for (std::size_t c = 0; c < Vectors; ++c) acc[r][c] += wr * x[c];
        }
    }
    for (std::size_t r = 0; r < kRows; ++r)
        for (std::size_t c = 0; c < Vectors; ++c) {
            Vector o;
            load(o, out + r * out_stride + c * lanes);
            o += acc[r][c];
            std::memcpy(out + r * out_stride + c * lanes, &o, sizeof o);
        }
}

// Strips of Wide vectors while they fit, then of four columns.
template <class Vector, std::size_t Wide, class Quad, std::size_t QuadVectors>
[[gnu::always_inline]] inline void strips(const double* w, const double* v, std::size_t v_stride, std::size_t m,
                                          std::size_t n, double* out, std::size_t out_stride) {
    constexpr std::size_t wide = Wide * sizeof(Vector) / sizeof(double);
    std::size_t c = 0;
    for (; c + wide <= n; c += wide) tile<Vector, Wide>(w, v + c, v_stride, m, out + c, out_stride);
    for (; c < n; c += 4) tile<Quad, QuadVectors>(w, v + c, v_stride, m, out + c, out_stride);
}

using Pair = double __attribute__((vector_size(16)));
using Four = double __attribute__((vector_size(32)));
using Eight = double __attribute__((vector_size(64)));

// Registers: 16 (SSE2, AVX2) hold 8 accumulators and their operands, 32
// (AVX-512) 16.
void sums_baseline(const double* w, const double* v, std::size_t v_stride, std::size_t m, std::size_t n, double* out,
                   std::size_t out_stride) {
    strips<Pair, 2, Pair, 2>(w, v, v_stride, m, n, out, out_stride);
}

[[gnu::target("avx2")]] void sums_avx2(const double* w, const double* v, std::size_t v_stride, std::size_t m,
                                       std::size_t n, double* out, std::size_t out_stride) {
    strips<Four, 2, Four, 1>(w, v, v_stride, m, n, out, out_stride);
}

[[gnu::target("avx512f")]] void sums_avx512(const double* w, const double* v, std::size_t v_stride, std::size_t m,
                                            std::size_t n, double* out, std::size_t out_stride) {
    std::size_t c = 0;
    for (; c + 32 <= n; c += 32) tile<Eight, 4>(w, v + c, v_stride, m, out + c, out_stride);
    for (; c + 8 <= n; c += 8) tile<Eight, 1>(w, v + c, v_stride, m, out + c, out_stride);
    for (; c < n; c += 4) tile<Four, 1>(w, v + c, v_stride, m, out + c, out_stride);
}

}  // namespace

std::vector<ProductIsa> product_isas() {
    std::vector<ProductIsa> isas;
    if (__builtin_cpu_supports("avx512f")) isas.push_back(ProductIsa::avx512);
    if (__builtin_cpu_supports("avx2")) isas.push_back(ProductIsa::avx2);
    isas.push_back(ProductIsa::baseline);
    return isas;
}

void quad_sums(ProductIsa isa, const double* w, const double* v, std::size_t v_stride, std::size_t m, std::size_t n,
               double* out, std::size_t out_stride) {
    switch (isa) {
        case ProductIsa::avx512: return sums_avx512(w, v, v_stride, m, n, out, out_stride);
        case ProductIsa::avx2: return sums_avx2(w, v, v_stride, m, n, out, out_stride);
        case ProductIsa::baseline: break;
    }
    sums_baseline(w, v, v_stride, m, n, out, out_stride);
}

}  // namespace eqtable
