#pragma once
// The mixture routines' state, one per thread, and MixState: one held apart
// from a thread (a context's, while another is in use).
#include <vector>

#include "io/view.h"

namespace mx {

constexpr int kCieqvqWork = 10000;  // length of CIEQVQ's work arrays
constexpr int kCieqvqDim = 100;     // species and elements its name and composition arrays hold

// The element and species names CIEQVQ copied from the name work array.
// Key: those fields of the name work array, byte for byte (and a copy
// without messages); while it holds, the copies in the store are current.
struct NameSource {
    bool valid = false;
    int nelem = -1, nspec = -1;
    std::vector<char> bytes;

    bool same_source(NameView CMVWRK, int nelem_now, int nspec_now) const;
    void keep(NameView CMVWRK, int nelem_now, int nspec_now, bool ok);
};

// CIEQVQ's fixed work arrays, kept from call to call like the run's own:
// the real array's used part is cleared for each new layout, the rest is
// written before it is read.
struct CieqvqStore {
    std::vector<int> IEQWRK = std::vector<int>(kCieqvqWork, 0);
    std::vector<double> REQWRK = std::vector<double>(kCieqvqWork, 0.0);
    std::vector<double> X = std::vector<double>(kCieqvqDim, 0.0);
    NameArray KNAME = NameArray(kCieqvqDim);
    NameArray ENAME = NameArray(kCieqvqDim);
    std::vector<int> KCON = std::vector<int>(kCieqvqDim, 0);
    std::vector<double> XCON = std::vector<double>(kCieqvqDim, 0.0);
    // Leading entries of the work arrays that calls have used; the rest
    // were never written.
    int used_i = 0, used_r = 0;
    // The mechanism dimensions the real array was last cleared for (-1: none).
    int cleared_for_nelem = -1, cleared_for_nspec = -1;
    NameSource names;
    // The mechanism arrays whose tables (element composition, fits, molar
    // masses) the interface's items hold, by address and length: formed by
    // the last EQUIL set-up that returned; none after a clear or a new layout.
    // This is identity, not content: a caller that loads another mechanism
    // into the same arrays must clear the store first.
    struct TablesSource {
        const int* i = nullptr;
        const double* r = nullptr;
        std::ptrdiff_t leni = 0, lenr = 0;
        bool same(IView I, RView R) const {
            return i != nullptr && i == I.data() && r == R.data() && leni == I.size() && lenr == R.size();
        }
    } tables;

    // Back to a fresh store, at the cost of the entries in use only.
    void clear();
    // Grows the arrays to at least these lengths (never shrinks them); the
    // new entries are fresh.
    void make_room(int len_i, int len_r, int nelem, int nspec);
};

inline thread_local CieqvqStore cieqvq_store;

struct MixState {
    CieqvqStore cieqvq;
};

// Exchanges `s` with the state of this thread.
void swap_with_thread(MixState& s);
// Makes this thread's state a fresh one.
void clear_thread_state();

}  // namespace mx
