#pragma once
// The PDF table's dense product, on the widest vector instructions this
// machine runs; every one gives the same bits.
#include <cstddef>
#include <vector>

namespace eqtable {

enum class ProductIsa { baseline, avx2, avx512 };

// Those this machine runs, the widest first.
std::vector<ProductIsa> product_isas();

// out[r * out_stride + c] += sum_j w[j * 4 + r] v[j * v_stride + c] for
// r < 4, c < n (a multiple of 4), j < m: the weights of a quad of rows side
// by side. Each sum is taken in the order of j from 0 with every product
// rounded (no fused multiply-add) and added to `out` once.
void quad_sums(ProductIsa isa, const double* w, const double* v, std::size_t v_stride, std::size_t m, std::size_t n,
               double* out, std::size_t out_stride);

}  // namespace eqtable
