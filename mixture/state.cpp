/*
 * Resets, grows and exchanges the mixture work arrays of a thread, and decides whether the names
 * copied into them are still current. The name key and the name arrays have to change together:
 * replacing an array drops the key, so the next same_source() answers false until keep() records a
 * new one. The used_i and used_r counts bound how much of the large work arrays a clear has to
 * touch.
 */
#include "mixture/state.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "mvlib/blocks.h"

namespace mx {

void CieqvqStore::clear() {
    std::fill(IEQWRK.begin(), IEQWRK.begin() + used_i, 0);
    std::fill(REQWRK.begin(), REQWRK.begin() + used_r, 0.0);
    std::fill(X.begin(), X.end(), 0.0);
    KNAME = NameArray(KNAME.size());
    ENAME = NameArray(ENAME.size());
    std::fill(KCON.begin(), KCON.end(), 0);
    std::fill(XCON.begin(), XCON.end(), 0.0);
    // Reset only after the fills above, which use these counts as their lengths.
    used_i = used_r = 0;
    cleared_for_nelem = cleared_for_nspec = -1;
    names = NameSource{};
    tables = TablesSource{};
}

void CieqvqStore::make_room(int len_i, int len_r, int nelem, int nspec) {
    auto grow = [](auto& v, int n) {
        if (static_cast<std::ptrdiff_t>(v.size()) < n) v.resize(static_cast<std::size_t>(n));
    };
    grow(IEQWRK, len_i);
    grow(REQWRK, len_r);
    grow(X, nspec);
    grow(KCON, nspec);
    grow(XCON, nspec);
    if (KNAME.size() < nspec) {
        // A new array replaces the old one without copying its names, so the key must go too, or
        // same_source() would vouch for names that are no longer there.
        KNAME = NameArray(nspec);
        names = NameSource{};
    }
    if (ENAME.size() < nelem) {
        ENAME = NameArray(nelem);
        names = NameSource{};
    }
}

namespace {

// The element name fields and the species name fields of the name work array.
std::pair<std::string_view, std::string_view> name_fields(NameView CMVWRK, int nelem, int nspec) {
    const std::size_t w = static_cast<std::size_t>(CMVWRK.width());
    return {std::string_view(CMVWRK.field(MVSTRT[CPENAM]), w * static_cast<std::size_t>(nelem)),
            std::string_view(CMVWRK.field(MVSTRT[CPSNAM]), w * static_cast<std::size_t>(nspec))};
}

}  // namespace

bool NameSource::same_source(NameView CMVWRK, int nelem_now, int nspec_now) const {
    if (!valid || nelem_now != nelem || nspec_now != nspec) return false;
    const auto [e, k] = name_fields(CMVWRK, nelem, nspec);
    const std::string_view kept(bytes.data(), bytes.size());
    // The order matters: the first test passes only if at least e.size() bytes are kept, so the
    // second substr cannot start past the end and throw.
    return kept.substr(0, e.size()) == e && kept.substr(e.size()) == k;
}

void NameSource::keep(NameView CMVWRK, int nelem_now, int nspec_now, bool ok) {
    valid = ok;
    nelem = nelem_now;
    nspec = nspec_now;
    const auto [e, k] = name_fields(CMVWRK, nelem, nspec);
    bytes.assign(e.begin(), e.end());
    bytes.insert(bytes.end(), k.begin(), k.end());
}

void swap_with_thread(MixState& s) { std::swap(s.cieqvq, cieqvq_store); }

void clear_thread_state() { cieqvq_store.clear(); }

}  // namespace mx
