#pragma once
// Blocks of the mechanism library, one set per thread (those of the context
// in use on it): valid from the return of MVINIT until the next MVINIT call.
#include <array>
#include <string>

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

struct MvConsBlock {
    std::string FPREC = std::string(16, ' ');
    std::string FVERS = std::string(16, ' ');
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

inline constinit thread_local MvStrtBlock MVSTRT{};
inline thread_local MvConsBlock MVCONS;
inline constinit thread_local MachBlock MACH{};
inline constinit thread_local CMinBlock CMIN{};

}  // namespace mx
