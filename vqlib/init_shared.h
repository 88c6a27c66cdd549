#pragma once
// Small accessors shared by the initial-estimate routines: the atom counts,
// the linear-system matrix, the conditioning matrix, species phases and the
// basis-species coefficients c(m, j).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "io/format.h"
#include "io/units.h"
#include "vqlib/state.h"
#include "vqlib/vqlib.h"

namespace mx::vqi {

// Whether the atoms of every element in species 1..ns are those in kept
// (species by species), and the copy that makes them so.
inline bool same_atoms(IView IW, int na, int ns, const std::vector<int>& kept) {
    if (kept.size() != static_cast<std::size_t>(na) * static_cast<std::size_t>(ns)) return false;
    const std::size_t column = static_cast<std::size_t>(na) * sizeof(int);
    if (kept.empty()) return true;
    if (EP[ep::atoms_ld] == na)  // the columns follow each other
        return std::memcmp(&IW(EP[ep::atoms] + 1 + EP[ep::atoms_ld]), kept.data(),
                           column * static_cast<std::size_t>(ns)) == 0;
    for (int j = 1; j <= ns; ++j)
        if (std::memcmp(&IW(EP[ep::atoms] + 1 + EP[ep::atoms_ld] * j),
                        kept.data() + static_cast<std::size_t>(j - 1) * na, column) != 0)
            return false;
    return true;
}
inline void copy_atoms(IView IW, int na, int ns, std::vector<int>& kept) {
    kept.resize(static_cast<std::size_t>(na) * static_cast<std::size_t>(ns));
    for (int j = 1; j <= ns; ++j)
        for (int i = 1; i <= na; ++i) kept[static_cast<std::size_t>(j - 1) * na + static_cast<std::size_t>(i - 1)] = atoms(IW, i, j);
}

// Copies n entries from work into kept (resized to n), or back when to_arrays.
template <class T>
void transfer_range(T* work, std::vector<T>& kept, int n, bool to_arrays) {
    const std::size_t un = static_cast<std::size_t>(n);
    if (to_arrays) {
        std::copy_n(kept.data(), un, work);
    } else {
        kept.resize(un);
        std::copy_n(work, un, kept.data());
    }
}

// The same for the leading n x n block of a matrix whose element (1, 1) is
// at first and whose leading dimension is ld; kept holds it by columns.
inline void transfer_block(double* first, std::ptrdiff_t ld, int n, std::vector<double>& kept, bool to_arrays) {
    const std::size_t un = static_cast<std::size_t>(n);
    if (!to_arrays) kept.resize(un * un);
    for (std::size_t c = 0; c < un; ++c) {
        double* const column = first + ld * static_cast<std::ptrdiff_t>(c);
        double* const copy = kept.data() + c * un;
        to_arrays ? void(std::copy_n(copy, un, column)) : void(std::copy_n(column, un, copy));
    }
}

// The key of a kept result (CacheKey) from what visit(on_int, on_real)
// hands over, in its order; and whether it is that, bit for bit.
template <class Visit>
void take_key(CacheKey& key, Visit&& visit) {
    key.ints.clear();
    key.reals.clear();
    visit([&](int v) { key.ints.push_back(v); }, [&](double v) { key.reals.push_back(v); });
}
template <class Visit>
bool key_matches(const CacheKey& key, Visit&& visit) {
    bool same = true;
    std::size_t ni = 0, nr = 0;
    visit([&](int v) { same = same && ni < key.ints.size() && v == key.ints[ni++]; },
          [&](double v) {
              same = same && nr < key.reals.size() && std::memcmp(&v, &key.reals[nr++], sizeof v) == 0;
          });
    return same && ni == key.ints.size() && nr == key.reals.size();
}

// Element (i, j) of the matrix of the linear systems and entry i of its right-hand side.
inline double& lsm(RView RW, int i, int j) { return RW(EP[ep::system] + i + EP[ep::system_ld] * j); }
inline double& rhs(RView RW, int i) { return RW(EP[ep::rhs] + i); }

// Solves the system of order n held in ep::system and ep::rhs; true when regular.
// An empty system is trivially regular.
inline bool solve(RView RW, int n) {
    if (n <= 0) return true;
    int ierr = 0;
    VQULES(EP[ep::system_ld], RW.sub(EP[ep::system] + EP[ep::system_ld]), RW.sub(EP[ep::rhs]), n, ierr);
    return ierr == 0;
}

// Conditioning matrix T(m, n).
inline double& tmat(RView RW, int m, int n) { return RW(EP[ep::conditioning] + m + EP[ep::conditioning_ld] * n); }

// Phase of species j from the species counts of the phases.
inline int phase_of(IView IW, int j) {
    const int np = IW(EP[ep::n_phases]);
    int k = 1;
    int last = IW(EP[ep::phase_species] + 1);
    while (j > last && k < np) {
        ++k;
        last += IW(EP[ep::phase_species] + k);
    }
    return k;
}

// Basis position whose basis species is j, 0 when j is not a basis species.
inline int basis_position(IView IW, int j) {
    const int nb = IW(EP[ep::n_basis]);
    for (int m = 1; m <= nb; ++m)
        if (IW(EP[ep::basis_species] + m) == j) return m;
    return 0;
}

// Sum over the basis positions n of N(e_n, j)·T(m, n); big receives the
// largest magnitude among its terms.
inline double cond_sum(IView IW, RView RW, int m, int j, double& big) {
    const int nb = IW(EP[ep::n_basis]);
    double s = 0.0;
    big = 0.0;
    for (int n = 1; n <= nb; ++n) {
        double t = atoms(IW, IW(EP[ep::basis_elements] + n), j) * tmat(RW, m, n);
        s += t;
        VQUMAX(t, big);
    }
    return s;
}

// c(m, j): number of basis species m in the formula of j written with the
// basis species (1 for its own basis species, 0 for another's).
inline double cmj(IView IW, RView RW, int m, int j) {
    int pos = basis_position(IW, j);
    if (pos != 0) return pos == m ? 1.0 : 0.0;
    double big = 0.0;
    return cond_sum(IW, RW, m, j, big);
}

}  // namespace mx::vqi
