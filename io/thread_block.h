#pragma once
// A layer keeps its per-thread blocks as members of one thread_local struct.
// ThreadBlock<get> names one member the way the routines have always named
// the block: EP[n], MVCONS->NEEDI. It holds nothing: every use reaches the
// block of the calling thread directly, as a plain thread_local would.

namespace mx {

template <auto& (*Get)()>
struct ThreadBlock {
    decltype(auto) operator[](int n) const { return Get()[n]; }
    auto* operator->() const { return &Get(); }
    auto& operator*() const { return Get(); }
};

}  // namespace mx
