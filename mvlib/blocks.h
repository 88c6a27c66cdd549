#pragma once
// Blocks of the mechanism library, members of its state on each thread
// (MvBlocks; those of the context in use on it): valid from the return of
// MVINIT until the next MVINIT call.
#include <algorithm>
#include <array>
#include <string_view>
#include <type_traits>

#include "io/thread_block.h"

namespace mx {

// Slot numbers of MVSTRT (1..71). Slots 1-22 are sizes, 23-71 are
// 1-based start positions in IMVWRK / RMVWRK / CMVWRK.
enum MvSlot : int {
    NELEM = 1, NSPEC, NREAC, LIMSPR, LIMTBS, LIMTMP, NHCAP, NHCAP1, NCOFRG, NCOFSP,
    NRATEP, NLTPAR, NFOPAR, NLTRXN, NFORXN, NRVRXN, NTBRXN, NRLRXN, NWLRXN, NRSRXN,
    NORRXN, LIMORD,
    CPENAM = 23, CPSNAM, IPCOMP, IPPHAS, IPCHRG, IPNTMP, IPRCOF, IPRSPC, IPRREV, IPRAUX,
    IPLTRX, IPRLRX, IPRVRX, IPWLRX, IPFORX, IPFOTY, IPFOSP, IPTBRX, IPTBNE, IPTBSP,
    IPRSRX, IPORRX, IPORSP,
    RPAWT = 46, RPWT, RPTMP, RPTHCO, RPRATE, RPRVPA, RPLTPA, RPRLPA, RPFOPA, RPTBEF,
    RPWAVL, RPRGAS, RPRCAL, RPPATM, RPRXW1, RPRXW2, RPRSCO, RPORDV, RPSPW1, RPSPW2,
    RPSPW3, RPSPW4, RPRXW3, RPRXW4, RPRXW5, RPRXW6
};
static_assert(LIMORD == 22 && IPORSP == 45 && RPRXW6 == 71);

struct MvStrtBlock {
    std::array<int, 72> slot{};  // slot[0] unused
    int& operator[](int n) { return slot[static_cast<std::size_t>(n)]; }
    int operator[](int n) const { return slot[static_cast<std::size_t>(n)]; }
};

// A 16-character field kept in place, blank-filled, so that a block copies
// as plain bytes.
struct Text16 {
    std::array<char, 16> c;
    constexpr Text16() { c.fill(' '); }
    Text16& operator=(std::string_view s) {
        c.fill(' ');
        std::copy_n(s.begin(), std::min(s.size(), c.size()), c.begin());
        return *this;
    }
    operator std::string_view() const { return {c.data(), c.size()}; }
    friend bool operator==(const Text16& a, std::string_view b) { return std::string_view(a) == b; }
};

struct MvConsBlock {
    Text16 FPREC;
    Text16 FVERS;
    bool FILERR = false;
    int NEEDI = 0;
    int NEEDR = 0;
    int NEEDC = 0;
    // False while a file that ended before its reaction record is loaded:
    // the reaction tables then hold nothing the rate routines may read.
    bool reactions_loaded = false;
};

struct MachBlock {
    double VSMALL = 1.0E-300;
    double VLARGE = 1.0E+300;
    double VLNMAX = 0.0;
};

struct CMinBlock {
    double MINCOF = 0.0;
};

// Everything of the library on one thread.
struct MvBlocks {
    MvStrtBlock MVSTRT;
    MvConsBlock MVCONS;
    MachBlock MACH;
    CMinBlock CMIN;
};
static_assert(std::is_trivially_destructible_v<MvBlocks>);
inline constinit thread_local MvBlocks mv_blocks{};

inline auto& mvstrt_block() { return mv_blocks.MVSTRT; }
inline auto& mvcons_block() { return mv_blocks.MVCONS; }
inline auto& mach_block() { return mv_blocks.MACH; }
inline auto& cmin_block() { return mv_blocks.CMIN; }
inline constexpr ThreadBlock<mvstrt_block> MVSTRT{};
inline constexpr ThreadBlock<mvcons_block> MVCONS{};
inline constexpr ThreadBlock<mach_block> MACH{};
inline constexpr ThreadBlock<cmin_block> CMIN{};

}  // namespace mx
