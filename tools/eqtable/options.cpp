// eqtable's options, its presets, and the settings as a configuration file.
#include <set>
#include <utility>

#include "tools/eqtable/eqtable.h"

namespace eqtable {

namespace {

using OptionTexts = std::vector<std::pair<std::string, std::string>>;

// Every setting the program has, as option texts.
OptionTexts preset_values(Preset p) {
    // Held as option texts so that a preset goes in through the same option table as the command
    // line. Every preset but dilmar takes the second branch of each choice; none does not get
    // here, as apply_preset returns first.
    OptionTexts v = {{"fuel", p == Preset::dilmar ? "H2:1" : "CH4:1"},
                {"oxidizer", kProgramsAir},
                {"T-fuel", "300"},
                {"T-oxidizer", "300"},
                {"P", "1"},
                {"heat-loss", "0"},
                {"points", "101"},
                {"grid", "power"},
                {"anchor", p == Preset::dilmar ? "0.0285" : "0.05299999937415123"}};
    return v;
}

// Runs after parsing, since both the chosen preset and `given` come from there. The layout and ln2
// have no entry in preset_values, so they are set directly, whatever `given` holds; without a
// preset both keep the values they had in Settings.
void apply_preset(const mx::cli::OptionTable<Settings>& table, Settings& s, const std::set<std::string>& given) {
    if (s.preset == Preset::none) return;
    mx::cli::apply_preset(table, s, given, preset_values(s.preset));
    s.layout = s.preset == Preset::dilmar ? FixedLayout::dilmar : FixedLayout::ostrel;
    // That program holds the exponent's ln 2 in single precision.
    s.ln2 = s.preset == Preset::dilmar ? kLn2 : 0.6931471824645996;
}

}  // namespace

// Builds the table anew on each call. Each insert_after names the entry it follows, so the order
// of the calls matters: continuation goes in before programs-route, and mean-points before
// mean-grid-file.
mx::cli::OptionTable<Settings> options() {
    using mx::cli::flag_option;
    mx::cli::OptionTable<Settings> t = mx::cli::table_options<Settings>();
    t.insert(t.begin(), mx::cli::choice_option<Settings>(
                            "preset", &Settings::preset,
                            {{"", Preset::none}, {"dilmar", Preset::dilmar}, {"ostrel", Preset::ostrel}},
                            "every setting of that program"));
    mx::cli::insert_after(t, "keep-going",
                          flag_option<Settings>("continuation", &Settings::continuation,
                                                "start each point's equilibrium search from its neighbour's along Z "
                                                "(fewer solver trials)"));
    mx::cli::insert_after(t, "hdf5",
                          mx::cli::output_option<Settings>("fixed", &Settings::fixed_dir,
                                                "directory for the programs' fixed-format tables"));
    mx::cli::insert_after(
        t, "continuation",
        mx::cli::written_when(flag_option<Settings>("programs-route", &Settings::programs_route,
                                                    "solve each point by the programs' own temperature search "
                                                    "(slower; always with --preset or --fixed)"),
                              [](const Settings& s) { return s.programs_route; }));
    // Written only for burke-schumann, the one choice other than staged.
    mx::cli::insert_after(
        t, "species",
        mx::cli::written_when(
            mx::cli::choice_option<Settings>(
                "complete-combustion", &Settings::complete_combustion,
                {{"staged", CompleteCombustion::staged}, {"burke-schumann", CompleteCombustion::burke_schumann}},
                "staged: fuel to CO and H2, then H2O, then CO2; burke-schumann: straight to CO2 and H2O, unburnt "
                "fuel on the rich side"),
            [](const Settings& s) { return s.complete_combustion != CompleteCombustion::staged; }));
    auto mean_grid = [](const Settings& s) { return s.pdf != Pdf::none; };
    mx::cli::Option<Settings> mean_points = mx::cli::whole_option<Settings>(
        "mean-points", &Settings::mean_points, "mean mixture fractions of the PDF table, on the --grid rule "
        "(default: the grid's Z)", 2, "points");
    // The two mean-grid options name each other, so a change to the exclusion or to either name
    // has to be made in both. It is set before the option is moved into the table.
    mean_points.info.excludes = "mean-grid-file";
    mx::cli::insert_after(t, "variance-file",
                          mx::cli::written_when(std::move(mean_points), [](const Settings& s) {
                              // A count of 0 means that none was set, so there is nothing to
                              // write. With a PDF, 40 points are written; without one the same 40
                              // are left out.
                              return s.pdf != Pdf::none && s.mean_points > 0;
                          }));
    mx::cli::Option<Settings> mean_file = mx::cli::text_option<Settings>(
        "mean-grid-file", &Settings::mean_grid_file, "ascending mean mixture fractions in [0, 1] of the PDF table");
    mean_file.info.excludes = "mean-points";
    mx::cli::insert_after(t, "mean-points", mx::cli::written_when(std::move(mean_file), mean_grid));
    return t;
}

mx::cli::Parsed<Settings> parse_settings(int argc, const char* const* argv) {
    const mx::cli::OptionTable<Settings> table = options();
    mx::cli::Parsed<Settings> p = mx::cli::parse(
        table, argc, argv, "eqtable",
        "Complete-combustion and adiabatic-equilibrium tables against the mixture fraction Z.\n"
        "SI units in CSV and HDF5 (P Pa, h J/kg, T K, rho kg/m3, W kg/kmol).");
    // Has to follow parse, which fills p.given and the preset itself. The caller gets the settings
    // with the preset already in them, so a configuration text made from them shows its values.
    apply_preset(table, p.settings, p.given);
    return p;
}

// Goes through the same table and preset step as parse_settings, so a preset named in `values`
// also sets the layout and ln2.
Settings settings_from(const std::vector<std::pair<std::string, std::string>>& values, const std::string& config) {
    const mx::cli::OptionTable<Settings> table = options();
    mx::cli::Parsed<Settings> p = mx::cli::parsed_from(table, values, config);
    apply_preset(table, p.settings, p.given);
    return p.settings;
}

// The conditions given to written_when in options() are tested on `s` as it stands.
std::string config_text(const Settings& s) { return mx::cli::config_text(options(), s); }

}  // namespace eqtable
