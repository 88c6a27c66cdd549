#pragma once
// A tool's options declared once. Each entry parses and checks its value and
// writes it back as TOML, so the command line, the configuration file, the
// presets and a language binding all set a tool's settings the same way.
#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/cli.h"

namespace mx::cli {

// How a configuration file holds the value.
enum class ValueKind { flag, text, number, list, names };

struct OptionInfo {
    std::string name;   // "--name" on the command line, the key in a configuration file
    std::string alias;  // one-letter form, "" for none
    ValueKind kind = ValueKind::text;
    std::string unit;      // "K", "atm", "" for none
    std::string help;
    std::string excludes;  // an option that cannot be given with this one
};

// A value as given: the option, its text (a list comma-joined), and where
// it came from ("" for the command line, "FILE:LINE" for a configuration key).
struct Given {
    std::string name;
    std::string text;
    std::string where;
};

struct CommandLine {
    std::vector<Given> values;
    std::string config;  // --config FILE
    bool print_config = false;
    bool help = false;  // --help: the help text was written to standard output
};

// What the front end adds to a tool's own options: --config and
// --print-config, and CLI11's help (a tool with a help text of its own
// declares --help as one of its flags).
struct FrontEnd {
    bool config_file = true;
    bool builtin_help = true;
};

// The command line: every option at most once. Throws UsageError.
CommandLine parse_command_line(int argc, const char* const* argv, const std::string& program,
                               const std::string& description, const std::vector<OptionInfo>& options,
                               const std::vector<std::string>& defaults, FrontEnd front = {});

// A configuration file of `key = value` lines (strings, numbers, booleans,
// one-line arrays; # comments). Unknown keys, sections, a key given twice, a
// value of the wrong kind and a syntax error throw UsageError naming the key
// and line.
std::vector<Given> read_config(const std::string& path, const std::vector<OptionInfo>& options);

// Up to three known names close to `name` ("did you mean" lists).
std::vector<std::string> close_names(const std::string& name, const std::vector<std::string>& known);
// "; did you mean 'a' or 'b'?", or "" when no name is close.
std::string did_you_mean(const std::string& name, const std::vector<std::string>& known);

// TOML values as the configuration file reads them back.
std::string toml_real(double v);
std::string toml_string(const std::string& s);
std::string toml_reals(const std::vector<double>& v);
std::string toml_strings(const std::vector<std::string>& v);

// Comma-separated names, none empty or repeated, at least one.
std::vector<std::string> name_list(std::string_view text, std::string_view option);

// Value checks, each throwing UsageError that names the option.
void check_positive(double v, std::string_view option);
void check_fraction(double v, std::string_view option);  // [0, 1]
void check_temperature(double v, std::string_view option);
void check_pressure(double v, std::string_view option);
void check_open_fraction(double v, std::string_view option);  // (0, 1), 0 for "not given"

template <class S>
struct Option {
    OptionInfo info;
    // Parses and checks the text and stores it; throws UsageError.
    std::function<void(S&, std::string_view)> set;
    // The TOML value of the setting; "" leaves it out of the file.
    std::function<std::string(const S&)> toml;
};

template <class S>
using OptionTable = std::vector<Option<S>>;

using RealCheck = void (*)(double, std::string_view);

template <class S>
Option<S> text_option(const char* name, std::string S::*m, const char* help, const char* alias = "") {
    return {{name, alias, ValueKind::text, "", help, ""},
            [m](S& s, std::string_view t) { s.*m = std::string(t); },
            [m](const S& s) { return (s.*m).empty() ? std::string() : toml_string(s.*m); }};
}

template <class S>
Option<S> real_option(const char* name, double S::*m, const char* unit, const char* help, RealCheck check = nullptr) {
    return {{name, "", ValueKind::number, unit, help, ""},
            [m, check, name](S& s, std::string_view t) {
                const double v = number(t, name);
                if (check) check(v, name);
                s.*m = v;
            },
            [m](const S& s) { return toml_real(s.*m); }};
}

// A whole number of at least `least` `noun` ("points").
template <class S>
Option<S> whole_option(const char* name, int S::*m, const char* help, int least, const char* noun,
                       const char* alias = "") {
    return {{name, alias, ValueKind::number, "", help, ""},
            [m, least, noun, name](S& s, std::string_view t) {
                const int v = integer(t, name);
                if (v < least)
                    throw UsageError("option --" + std::string(name) + ": at least " + std::to_string(least) + " " +
                                     noun + " are needed, not " + std::to_string(v));
                s.*m = v;
            },
            [m](const S& s) { return std::to_string(s.*m); }};
}

template <class S>
Option<S> reals_option(const char* name, std::vector<double> S::*m, const char* unit, const char* help,
                       RealCheck check = nullptr) {
    return {{name, "", ValueKind::list, unit, help, ""},
            [m, check, name](S& s, std::string_view t) {
                std::vector<double> v = number_list(t, name);
                if (check)
                    for (double x : v) check(x, name);
                s.*m = std::move(v);
            },
            [m](const S& s) { return toml_reals(s.*m); }};
}

// A temperature or pressure within its range, as given ("300", "1e-3").
template <class S>
Option<S> state_option(const char* name, double S::*m, const StateRange& range, const char* help) {
    return {{name, "", ValueKind::number, range.unit, help, ""},
            [m, name, &range](S& s, std::string_view t) { s.*m = state_value(t, name, range); },
            [m](const S& s) { return toml_real(s.*m); }};
}

// A comma-separated list of those.
template <class S>
Option<S> state_list_option(const char* name, std::vector<double> S::*m, const StateRange& range, const char* help) {
    return {{name, "", ValueKind::list, range.unit, help, ""},
            [m, name, &range](S& s, std::string_view t) { s.*m = state_list(t, name, range); },
            [m](const S& s) { return toml_reals(s.*m); }};
}

template <class S>
Option<S> names_option(const char* name, std::vector<std::string> S::*m, const char* help) {
    return {{name, "", ValueKind::names, "", help, ""},
            [m, name](S& s, std::string_view t) { s.*m = name_list(t, name); },
            [m](const S& s) { return (s.*m).empty() ? std::string() : toml_strings(s.*m); }};
}

template <class S>
Option<S> flag_option(const char* name, bool S::*m, const char* help, const char* alias = "") {
    return {{name, alias, ValueKind::flag, "", help, ""},
            [m, name](S& s, std::string_view t) {
                if (t != "true" && t != "false")
                    throw UsageError("option --" + std::string(name) + ": true or false, not '" + std::string(t) + "'");
                s.*m = t == "true";
            },
            [m](const S& s) { return std::string(s.*m ? "true" : "false"); }};
}

// "power or uniform"; "only beta" for a single choice.
std::string choices_text(const std::vector<std::string>& names);

// One of named values; the first name of `choices` is written for a value
// that has several. A value whose name is "" is never written.
template <class S, class E, class Base>
Option<S> choice_option(const char* name, E Base::*m, std::vector<std::pair<std::string, E>> choices,
                        const char* help) {
    std::vector<std::string> names;
    for (const auto& c : choices)
        if (!c.first.empty()) names.push_back(c.first);
    return {{name, "", ValueKind::text, "", help + (" (" + choices_text(names) + ")"), ""},
            [m, choices, names, name](S& s, std::string_view t) {
                for (const auto& [n, v] : choices)
                    if (!n.empty() && n == t) {
                        s.*m = v;
                        return;
                    }
                throw UsageError("option --" + std::string(name) + ": " + choices_text(names) + ", not '" +
                                 std::string(t) + "'");
            },
            [m, choices](const S& s) {
                for (const auto& [n, v] : choices)
                    if (v == s.*m) return n.empty() ? std::string() : toml_string(n);
                return std::string();
            }};
}

// An option written to the configuration only when `when` holds.
template <class S, class When>
Option<S> written_when(Option<S> o, When when) {
    o.toml = [t = o.toml, when](const S& s) { return when(s) ? t(s) : std::string(); };
    return o;
}

template <class S>
const Option<S>* find_option(const OptionTable<S>& table, std::string_view name) {
    for (const Option<S>& o : table)
        if (o.info.name == name) return &o;
    return nullptr;
}

template <class S>
std::vector<OptionInfo> infos(const OptionTable<S>& table) {
    std::vector<OptionInfo> out;
    for (const Option<S>& o : table) out.push_back(o.info);
    return out;
}

// Sets one option from its text; a configuration key's place prefixes the message.
template <class S>
void apply(const OptionTable<S>& table, S& s, const Given& g) {
    const Option<S>* o = find_option(table, g.name);
    if (o == nullptr) throw UsageError("unknown option '" + g.name + "'");
    try {
        o->set(s, g.text);
    } catch (const UsageError& e) {
        if (g.where.empty()) throw;
        throw UsageError(g.where + ": " + e.what());
    }
}

// The settings as TOML that a configuration file reads back.
template <class S>
std::string config_text(const OptionTable<S>& table, const S& s) {
    std::string out;
    for (const Option<S>& o : table)
        if (const std::string v = o.toml(s); !v.empty()) out += o.info.name + " = " + v + "\n";
    return out;
}

// UsageError for an option given with the one it excludes.
template <class S>
void check_exclusive(const OptionTable<S>& table, const std::vector<Given>& values) {
    std::set<std::string> names;
    for (const Given& g : values) names.insert(g.name);
    for (const Given& g : values) {
        const Option<S>* o = find_option(table, g.name);
        if (o != nullptr && !o->info.excludes.empty() && names.count(o->info.excludes))
            throw UsageError((g.where.empty() ? "" : g.where + ": ") + "give --" + g.name + " or --" +
                             o->info.excludes + ", not both");
    }
}

template <class S>
struct Parsed {
    S settings;
    std::set<std::string> given;  // options set by the command line or the configuration
    bool print_config = false;
    bool help = false;
};

// Over the defaults, the configuration file `config` ("" for none), then
// `values` (which win over the file, an option and the one it excludes as a
// pair); each option set is added to p.given.
template <class S>
void apply_given(const OptionTable<S>& table, Parsed<S>& p, const std::vector<Given>& values,
                 const std::string& config) {
    std::set<std::string> on_line;
    for (const Given& g : values) on_line.insert(g.name);
    check_exclusive(table, values);
    if (!config.empty()) {
        std::vector<Given> file = read_config(config, infos(table));
        check_exclusive(table, file);
        for (const Given& g : file) {
            const std::string& other = find_option(table, g.name)->info.excludes;
            if (on_line.count(g.name) || (!other.empty() && on_line.count(other))) continue;
            apply(table, p.settings, g);
            p.given.insert(g.name);
        }
    }
    for (const Given& g : values) apply(table, p.settings, g);
    p.given.insert(on_line.begin(), on_line.end());
}

// Options given by name and text (a binding's keywords), each once, over
// the defaults and the configuration file `config` ("" for none).
template <class S>
Parsed<S> parsed_from(const OptionTable<S>& table, const std::vector<std::pair<std::string, std::string>>& values,
                      const std::string& config) {
    std::set<std::string> given;
    std::vector<Given> list;
    for (const auto& [name, text] : values) {
        if (!given.insert(name).second) throw UsageError("option --" + name + " is given more than once");
        list.push_back({name, text, ""});
    }
    Parsed<S> p;
    apply_given(table, p, list, config);
    return p;
}

// Defaults, then the configuration file, then the command line (which wins
// over the file, an option and the one it excludes as a pair).
template <class S>
Parsed<S> parse(const OptionTable<S>& table, int argc, const char* const* argv, const std::string& program,
                const std::string& description, FrontEnd front = {}) {
    Parsed<S> p;
    const S defaults{};
    std::vector<std::string> shown;
    for (const Option<S>& o : table) shown.push_back(o.toml(defaults));
    const std::vector<OptionInfo> info = infos(table);
    CommandLine cl = parse_command_line(argc, argv, program, description, info, shown, front);
    p.help = cl.help;
    p.print_config = cl.print_config;
    if (cl.help) return p;
    apply_given(table, p, cl.values, cl.config);
    return p;
}

// True when the command line is answered already: the help text written,
// or the configuration `config(settings)` written for --print-config.
template <class S, class Config>
bool answered(const Parsed<S>& p, Config config) {
    if (p.help) return true;
    if (!p.print_config) return false;
    std::fputs(config(p.settings).c_str(), stdout);
    return true;
}

// A preset's values for every option not given (nor the one it excludes).
template <class S>
void apply_preset(const OptionTable<S>& table, S& s, const std::set<std::string>& given,
                  const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [name, text] : values) {
        const Option<S>* o = find_option(table, name);
        if (o == nullptr) throw UsageError("unknown option '" + name + "'");
        if (given.count(name) || (!o->info.excludes.empty() && given.count(o->info.excludes))) continue;
        o->set(s, text);
    }
}

}  // namespace mx::cli
