/*
 * Turns the counts of a mechanism into the start of each table and the total length of the
 * integer, real and name arrays. One ordered list gives each table its slot, its array and a
 * length function; a single pass over it keeps a running position per array. The order of that
 * list is therefore the memory layout, and moving an entry shifts the tables after it in the same
 * array.
 */
#include "mvlib/layout.h"

#include <iterator>

namespace mx {

namespace {

// Ceiling for lengths, 2^62. It is half the range of long long, so the checks below can compare
// against it without overflowing themselves.
constexpr long long kSat = 1LL << 62;
// Divides before multiplying, so the product is formed only when it fits: for a = 2^40 and b =
// 2^30, kSat / a is 2^22, less than b, and the result is kSat.
long long mul(long long a, long long b) { return (a > 0 && b > 0 && b > kSat / a) ? kSat : a * b; }
long long add(long long a, long long b) { return (b > 0 && a > kSat - b) ? kSat : a + b; }

// The values index next[] in work_layout(), so their order must match its initializer.
enum class Array { Int, Real, Name };
struct Table {
    MvSlot slot;
    Array array;
    long long (*length)(const LayoutCounts&);
};
using C = const LayoutCounts&;

// Each array's tables in the order they follow one another.
constexpr Table kTables[] = {
    {CPENAM, Array::Name, [](C c) { return c.nelem; }},
    {CPSNAM, Array::Name, [](C c) { return c.nspec; }},
    {IPCOMP, Array::Int, [](C c) { return mul(c.nelem, c.nspec); }},
    {IPPHAS, Array::Int, [](C c) { return c.nspec; }},
    {IPCHRG, Array::Int, [](C c) { return c.nspec; }},
    {IPNTMP, Array::Int, [](C c) { return c.nspec; }},
    {IPRCOF, Array::Int, [](C c) { return mul(c.limspr, c.nreac); }},
    {IPRSPC, Array::Int, [](C c) { return mul(c.limspr, c.nreac); }},
    {IPRREV, Array::Int, [](C c) { return c.nreac; }},
    {IPRAUX, Array::Int, [](C c) { return c.nreac; }},
    {IPLTRX, Array::Int, [](C c) { return c.nltrxn; }},
    {IPRLRX, Array::Int, [](C c) { return c.nrlrxn; }},
    {IPFORX, Array::Int, [](C c) { return c.nforxn; }},
    {IPFOTY, Array::Int, [](C c) { return c.nforxn; }},
    {IPFOSP, Array::Int, [](C c) { return c.nforxn; }},
    {IPTBRX, Array::Int, [](C c) { return c.ntbrxn; }},
    {IPTBNE, Array::Int, [](C c) { return c.ntbrxn; }},
    {IPTBSP, Array::Int, [](C c) { return mul(c.limtbs, c.ntbrxn); }},
    {IPRVRX, Array::Int, [](C c) { return c.nrvrxn; }},
    {IPWLRX, Array::Int, [](C c) { return c.nwlrxn; }},
    {IPRSRX, Array::Int, [](C c) { return c.nrsrxn; }},
    {IPORRX, Array::Int, [](C c) { return c.norrxn; }},
    {IPORSP, Array::Int, [](C c) { return mul(c.limord, c.norrxn); }},
    {RPAWT, Array::Real, [](C c) { return c.nelem; }},
    {RPWT, Array::Real, [](C c) { return c.nspec; }},
    {RPTMP, Array::Real, [](C c) { return mul(c.limtmp, c.nspec); }},
    {RPTHCO, Array::Real, [](C c) { return mul(mul(c.limtmp - 1, add(c.nhcap, 2)), c.nspec); }},
    {RPRATE, Array::Real, [](C c) { return mul(add(c.nratep, 1), c.nreac); }},
    {RPRVPA, Array::Real, [](C c) { return mul(add(c.nratep, 1), c.nrvrxn); }},
    {RPLTPA, Array::Real, [](C c) { return mul(c.nltpar, c.nltrxn); }},
    {RPRLPA, Array::Real, [](C c) { return mul(c.nltpar, c.nrlrxn); }},
    {RPFOPA, Array::Real, [](C c) { return mul(c.nfopar, c.nforxn); }},
    {RPTBEF, Array::Real, [](C c) { return mul(c.limtbs, c.ntbrxn); }},
    {RPWAVL, Array::Real, [](C c) { return c.nwlrxn; }},
    {RPRSCO, Array::Real, [](C c) { return mul(c.limspr, c.nrsrxn); }},
    {RPORDV, Array::Real, [](C c) { return mul(c.limord, c.norrxn); }},
    {RPRGAS, Array::Real, [](C) { return 1LL; }},
    {RPRCAL, Array::Real, [](C) { return 1LL; }},
    {RPPATM, Array::Real, [](C) { return 1LL; }},
    {RPRXW1, Array::Real, [](C c) { return c.nreac; }},
    {RPRXW2, Array::Real, [](C c) { return c.nreac; }},
    {RPSPW1, Array::Real, [](C c) { return c.nspec; }},
    {RPSPW2, Array::Real, [](C c) { return c.nspec; }},
    {RPSPW3, Array::Real, [](C c) { return c.nspec; }},
    {RPSPW4, Array::Real, [](C c) { return c.nspec; }},
    {RPRXW3, Array::Real, [](C c) { return c.nreac; }},
    {RPRXW4, Array::Real, [](C c) { return c.nreac; }},
    {RPRXW5, Array::Real, [](C c) { return c.nreac; }},
    {RPRXW6, Array::Real, [](C c) { return c.nreac; }},
};
// Compares counts only: 71 - 23 + 1 = 49 entries. A new start slot needs exactly one entry here,
// and a slot listed twice would not be noticed.
static_assert(std::size(kTables) == RPRXW6 - CPENAM + 1, "every start slot has its table");

}  // namespace

WorkLayout work_layout(const LayoutCounts& c) {
    WorkLayout w;
    // Next free position of each array; the integer array's position 1 holds 1.
    long long next[3] = {2, 1, 1};
    // Each start is recorded before the position advances. With 2 elements and 3 species, the
    // names start at 1 and 3, and the integer tables IPCOMP and IPPHAS at 2 and 2 + 6 = 8. An
    // empty table shares its start with the next one in its array.
    for (const Table& t : kTables) {
        long long& n = next[static_cast<int>(t.array)];
        w.start[t.slot] = n;
        n = add(n, t.length(c));
    }
    // Each position is one past the last entry in use, so one less is the length. With all counts
    // zero this leaves 1 integer, 3 reals (the three single-entry tables) and no names.
    w.ints = next[0] - 1;
    w.reals = next[1] - 1;
    w.names = next[2] - 1;
    return w;
}

}  // namespace mx
