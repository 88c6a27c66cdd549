#pragma once
// A layer keeps its per-thread blocks as members of one thread_local struct.
// ThreadBlock<get> names one member the way the routines have always named
// the block: EP[n], MVCONS->NEEDI. It holds nothing: every use reaches the
// block of the calling thread directly, as a plain thread_local would.
//
// That holds only for a struct without a destructor: a thread_local with one
// is reached through an initialisation call on every use, inner loops
// included. A layer whose state holds containers either takes a reference
// to it once per call in its hot routines, or (the solver, whose blocks every
// inner loop reads) keeps the containers in a second struct beside them.

namespace mx {

template <auto& (*Get)()>
struct ThreadBlock {
    decltype(auto) operator[](int n) const { return Get()[n]; }
    auto* operator->() const { return &Get(); }
    auto& operator*() const { return Get(); }
};

}  // namespace mx
