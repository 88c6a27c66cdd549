#pragma once
// Mechanism library: loading, queries, species and mixture thermodynamics,
// composition conversions and reaction rates. CGS units with moles.
//
// Names are MV + quantity + form. Quantities: CP heat capacity, CV at
// constant volume, H enthalpy, S entropy, U internal energy, G Gibbs and A
// Helmholtz energy, MMW mean molar mass, RHO density, P pressure.
//   ML, MS   per species: per mole (erg/mol...) and per gram (erg/g...)
//   OR, ORT  per species, dimensionless: divided by R or by RT (CPOR, HORT, SOR)
//   B..L     mixture mean from mole fractions X, per mole (HBML)
//   B..S     mixture mean from mass fractions Y, per gram (HBMS)
//   xTy      composition conversions: X, Y, C (mol/cm3) into one another;
//            XTCP / XTCR take the state as P and T or as rho and T
//   ..Y, ..X, ..C  the composition the routine is given (MMWY, RHOX, PC)
// Every routine takes the work arrays IMVWRK, RMVWRK after its physical
// inputs and returns its result last; arrays are 1-based, one entry per
// species (or element).
#include <string_view>

#include "io/view.h"
#include "mvlib/blocks.h"

namespace mx {

// ---- loading and queries ----
// MVLEN and MVINIT read a linking file into the work arrays; the others
// hand out sizes, names, constants and tables of the loaded mechanism.
void MVLEN(int LINC, int LOUT, int& LENI, int& LENR, int& LENC);
void MVINIT(int LENIWK, int LENRWK, int LENCWK, int LINC, int LOUT, IView IMVWRK, RView RMVWRK, NameView CMVWRK);
void MVINDX(IView IMVWRK, RView RMVWRK, int& MM, int& KK, int& II, int& NFIT);
void MVSYMS(NameView CMVWRK, int LOUT, NameView KNAME, bool& KERR);
void MVSYME(NameView CMVWRK, int LOUT, NameView ENAME, bool& KERR);
void MVCOMP(std::string_view IST, NameView IRAY, int II, int& I);
void MVRP(IView IMVWRK, RView RMVWRK, double& RU, double& RUC, double& PA);
void MVWT(IView IMVWRK, RView RMVWRK, RView WT);
void MVAWT(IView IMVWRK, RView RMVWRK, RView AWT);
void MVNCF(int MDIM, IView IMVWRK, RView RMVWRK, IView NCF);
void MVATHM(int NDIM1, int NDIM2, IView IMVWRK, RView RMVWRK, int NTDIM, IView NT, RView TMP, RView THM);
void MVMXTP(IView IMVWRK, int& MXTP);
void MVCHRG(IView IMVWRK, RView RMVWRK, IView KCHARG);
void MVPHAZ(IView IMVWRK, RView RMVWRK, IView KPHASE);
int IFIRCH(std::string_view s);
int ILASCH(std::string_view s);

// ---- species properties: (T, IMVWRK, RMVWRK, result over NSPEC) ----
// One property of every species at temperature T from its polynomial fits.
void MVCPML(double T, IView IMVWRK, RView RMVWRK, RView CPML);
void MVCPMS(double T, IView IMVWRK, RView RMVWRK, RView CPMS);
void MVCPOR(double T, IView IMVWRK, RView RMVWRK, RView CPOR);
void MVHML(double T, IView IMVWRK, RView RMVWRK, RView HML);
void MVHMS(double T, IView IMVWRK, RView RMVWRK, RView HMS);
void MVHORT(double T, IView IMVWRK, RView RMVWRK, RView HORT);
void MVSML(double T, IView IMVWRK, RView RMVWRK, RView SML);
void MVSMS(double T, IView IMVWRK, RView RMVWRK, RView SMS);
void MVSOR(double T, IView IMVWRK, RView RMVWRK, RView SOR);
void MVSMH(double T, IView IMVWRK, RView RMVWRK, RView SMH);
void MVUML(double T, IView IMVWRK, RView RMVWRK, RView UML);
void MVUMS(double T, IView IMVWRK, RView RMVWRK, RView UMS);
void MVCVML(double T, IView IMVWRK, RView RMVWRK, RView CVML);
void MVCVMS(double T, IView IMVWRK, RView RMVWRK, RView CVMS);
void MVGML(double T, IView IMVWRK, RView RMVWRK, RView GML);
void MVGMS(double T, IView IMVWRK, RView RMVWRK, RView GMS);
void MVAML(double T, IView IMVWRK, RView RMVWRK, RView AML);
void MVAMS(double T, IView IMVWRK, RView RMVWRK, RView AMS);

// ---- composition conversions, mean molecular weight, density, pressure ----
// Ideal-gas relations between X, Y, C and the state (P, T, rho).
void MVXTY(RView X, IView IMVWRK, RView RMVWRK, RView Y);
void MVYTX(RView Y, IView IMVWRK, RView RMVWRK, RView X);
void MVCTX(RView C, IView IMVWRK, RView RMVWRK, RView X);
void MVCTY(RView C, IView IMVWRK, RView RMVWRK, RView Y);
void MVXTCP(double P, double T, RView X, IView IMVWRK, RView RMVWRK, RView C);
void MVXTCR(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, RView C);
void MVYTCP(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, RView C);
void MVYTCR(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, RView C);
void MVMMWY(RView Y, IView IMVWRK, RView RMVWRK, double& WTM);
void MVMMWX(RView X, IView IMVWRK, RView RMVWRK, double& WTM);
void MVMMWC(RView C, IView IMVWRK, RView RMVWRK, double& WTM);
void MVRHOY(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, double& RHO);
void MVRHOX(double P, double T, RView X, IView IMVWRK, RView RMVWRK, double& RHO);
void MVRHOC(double P, double T, RView C, IView IMVWRK, RView RMVWRK, double& RHO);
void MVPY(double RHO, double T, RView Y, IView IMVWRK, RView RMVWRK, double& P);
void MVPX(double RHO, double T, RView X, IView IMVWRK, RView RMVWRK, double& P);
void MVPC(double RHO, double T, RView C, IView IMVWRK, RView RMVWRK, double& P);

// ---- mixture thermodynamic properties ----
// The species values above averaged over the mixture; the entropy, Gibbs and
// Helmholtz means include the mixing term and so take the pressure.
void MVHBMS(double T, RView Y, IView IMVWRK, RView RMVWRK, double& HBMS);
void MVHBML(double T, RView X, IView IMVWRK, RView RMVWRK, double& HBML);
void MVCPBS(double T, RView Y, IView IMVWRK, RView RMVWRK, double& CPBMS);
void MVCPBL(double T, RView X, IView IMVWRK, RView RMVWRK, double& CPBML);
void MVUBMS(double T, RView Y, IView IMVWRK, RView RMVWRK, double& UBMS);
void MVUBML(double T, RView X, IView IMVWRK, RView RMVWRK, double& UBML);
void MVCVBS(double T, RView Y, IView IMVWRK, RView RMVWRK, double& CVBMS);
void MVCVBL(double T, RView X, IView IMVWRK, RView RMVWRK, double& CVBML);
void MVSBML(double P, double T, RView X, IView IMVWRK, RView RMVWRK, double& SBML);
void MVSBMS(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, double& SBMS);
void MVGBML(double P, double T, RView X, IView IMVWRK, RView RMVWRK, double& GBML);
void MVGBMS(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, double& GBMS);
void MVABML(double P, double T, RView X, IView IMVWRK, RView RMVWRK, double& ABML);
void MVABMS(double P, double T, RView Y, IView IMVWRK, RView RMVWRK, double& ABMS);

}  // namespace mx
