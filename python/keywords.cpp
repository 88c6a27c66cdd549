// A table tool's options as keywords: their text for the tool's parsers and
// the docstring listing them.
#include "python/keywords.h"

#include <pybind11/stl.h>

#include <algorithm>
#include <cstdio>

namespace mxpy {

namespace {

// The keywords of the front end, beside the tool's options.
constexpr const char* kConfig = "config";
// call_of handles these two itself and puts neither into Call::values, so the tool's parsers do
// not see them as options.
constexpr const char* kPrintConfig = "print_config";

// T-fuel becomes T_fuel. option_of turns it back, which holds only as long as no option name has
// an underscore of its own.
std::string keyword_of(std::string option) {
    std::replace(option.begin(), option.end(), '-', '_');
    return option;
}

std::string option_of(std::string keyword) {
    std::replace(keyword.begin(), keyword.end(), '_', '-');
    return keyword;
}

// Exactly the value, as the option parsers read it back.
std::string number_text(const py::handle& v, const std::string& what) {
    // Seventeen significant digits bring back the same double when parsed: 0.1 is written as
    // 0.10000000000000001. The longest such text has 24 characters, well within the buffer.
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", real_value(v, what));
    return b;
}

// A keyword's value as the option's text: a flag true or false, a number
// exactly, a sequence comma-joined, a stream's dict as NAME:value,...
std::string option_text(const py::handle& v, const std::string& keyword) {
    // The order of these tests matters. Python's bool is a kind of int, so it must be caught
    // first, or True would be written as "True" by the integer case.
    if (py::isinstance<py::bool_>(v)) return v.cast<bool>() ? "true" : "false";
    // Tested before the iterable case, because a str is iterable too and would be split into
    // characters joined by commas.
    if (py::isinstance<py::str>(v) || py::hasattr(v, "__fspath__")) return path_text(v, keyword);
    // Python's own text keeps every digit of a large integer, which a trip through a double would
    // round.
    if (py::isinstance<py::int_>(v)) return py::str(v);
    if (py::isinstance<py::dict>(v)) {
        std::string text;
        // {"CH4": 1, "N2": 0.5} becomes "CH4:1,N2:0.5". Dicts are handled before other iterables
        // because iterating over one gives only its keys.
        for (auto [name, x] : py::reinterpret_borrow<py::dict>(v)) {
            const std::string species = py::str(name);
            text += (text.empty() ? "" : ",") + species + ':' + number_text(x, keyword + " of '" + species + "'");
        }
        return text;
    }
    if (py::isinstance<py::iterable>(v)) {
        std::string text;
        for (const py::handle x : v) {
            // Only one level is allowed: [1, 2.5] becomes "1,2.5", while a nested list or dict is
            // refused, since its commas would run together with the outer ones. Strings are
            // iterable but pass as single values.
            if (py::isinstance<py::dict>(x) || (!py::isinstance<py::str>(x) && py::isinstance<py::iterable>(x)))
                throw mx::cli::UsageError(keyword + ": a flat list of values, not " + std::string(py::repr(v)));
            text += (text.empty() ? "" : ",") + option_text(x, keyword);
        }
        return text;
    }
    return number_text(v, keyword);
}

// The type shown in the signature. text leaves the switch for the final return, and with no
// default label a compiler can point out a new kind that has no case.
const char* type_of(mx::cli::ValueKind kind) {
    switch (kind) {
        case mx::cli::ValueKind::flag: return "bool";
        case mx::cli::ValueKind::number: return "float";
        case mx::cli::ValueKind::list: return "float | Sequence[float]";
        case mx::cli::ValueKind::names: return "str | Sequence[str]";
        case mx::cli::ValueKind::text: break;
    }
    return "str";
}

// The name must be in the option's spelling, with dashes; call_of converts the keyword first.
bool is_option(const Keywords& k, const std::string& name) {
    return std::any_of(k.info.begin(), k.info.end(), [&](const mx::cli::OptionInfo& o) { return o.name == name; });
}

}  // namespace

// Gathers the signature and the keyword lines side by side in one pass over the options, then
// joins them around `what`. The signature must stay on one line, because it serves as the first
// line of the docstring.
std::string keyword_doc(const char* function, const Keywords& k, const char* program, const std::string& what,
                        const std::string& returns) {
    std::string signature = std::string(function) + "(mech: Mechanism | str, *";
    std::string lines;
    auto line = [&](const std::string& keyword, const std::string& text) {
        // Pads the keyword to 17 columns, or to two spaces past its end when it is longer: "mech"
        // gets 13 spaces, a keyword of 20 characters gets 2.
        lines +=
            keyword + std::string(std::max<std::size_t>(17, keyword.size() + 2) - keyword.size(), ' ') + text + "\n";
    };
    line("mech", "Mechanism, or the path of a linking file or text mechanism");
    for (std::size_t i = 0; i < k.info.size(); ++i) {
        const mx::cli::OptionInfo& o = k.info[i];
        // mech is the positional argument and has its line already.
        if (o.name == "mech") continue;
        const std::string keyword = keyword_of(o.name);
        signature += ", " + keyword + ": " + type_of(o.kind) + " | None = None";
        std::string text = o.help;
        if (!o.unit.empty()) text += ", " + o.unit;
        // defaults runs parallel to info, as keywords_of fills both together. The default of
        // output is left out because keep_from_stdout changes what an unset output means here.
        if (!k.defaults[i].empty() && o.name != "output") text += " (default " + k.defaults[i] + ")";
        line(keyword, text);
    }
    signature +=
        std::string(", ") + kConfig + ": str | None = None, " + kPrintConfig + ": bool = False) -> Table | str\n\n";
    line(kConfig, std::string("TOML file of settings, as ") + program + " --config reads it; keywords win over it");
    line(kPrintConfig, "return the effective settings as TOML text instead");
    return signature + what + "\n\n" + lines + "\n" + returns;
}

// Values are collected as pairs of option name and text, the mechanism first and then the keywords
// in the order given; parsing them is left to the tool's settings code.
Call call_of(const char* function, const Keywords& k, const py::object& mech, const py::kwargs& kw) {
    Call c;
    if (py::isinstance<Mechanism>(mech)) {
        const Mechanism& m = py::cast<const Mechanism&>(mech);
        if (kw.contains("thermo") && !kw["thermo"].is_none())
            throw mx::cli::UsageError("thermo: the mechanism is loaded already; give its path instead");
        // Only the names of the files are passed on, not the loaded object, which is why a second
        // thermo file is refused above.
        c.values.emplace_back("mech", m.path);
        if (!m.thermo.empty()) c.values.emplace_back("thermo", m.thermo);
    } else {
        c.values.emplace_back("mech", path_text(mech, "mech"));
    }
    std::vector<std::string> known = {kConfig, kPrintConfig};
    for (const mx::cli::OptionInfo& o : k.info) known.push_back(keyword_of(o.name));
    for (auto [key, value] : kw) {
        const std::string keyword = py::str(key);
        const std::string name = option_of(keyword);
        // A key with a dash, possible through **{"T-fuel": 300}, is refused even though it spells
        // an option, so each option has a single keyword.
        const bool option = keyword.find('-') == std::string::npos && name != "mech" && is_option(k, name);
        if (!option && keyword != kConfig && keyword != kPrintConfig)
            throw py::type_error(std::string(function) + "() got an unexpected keyword argument '" + keyword + "'" +
                                 mx::cli::did_you_mean(keyword, known));
        // Comes after the name check, so a misspelt keyword raises TypeError even when its value
        // is None.
        if (value.is_none()) continue;
        if (keyword == kConfig) {
            c.config = option_text(value, keyword);
        } else if (keyword == kPrintConfig) {
            c.print_config = py::cast<bool>(value);
        } else {
            c.values.emplace_back(name, option_text(value, keyword));
            // Set only by the keyword itself. An output named in the configuration file does not
            // count, and keep_from_stdout relies on the difference.
            c.output_given = c.output_given || name == "output";
        }
    }
    return c;
}

// "-" is an error when the caller asked for it by keyword. As a default or from the configuration
// file it is simply cleared; file names are left alone.
void keep_from_stdout(mx::cli::TableSettings& s, bool output_given) {
    if (s.csv != "-") return;
    if (output_given) throw mx::cli::UsageError("output: a file name (the table comes back as arrays)");
    s.csv.clear();
}

py::object table_of(const py::dict& data, const py::dict& units,
                    const std::map<std::string, eqtable::Attribute>& attributes) {
    py::dict attrs;
    for (const auto& [name, a] : attributes) {
        // No numbers means a text attribute, one number becomes a scalar, and more become an
        // array.
        if (a.numbers.empty())
            attrs[py::str(name)] = a.text;
        else if (a.numbers.size() == 1)
            attrs[py::str(name)] = a.numbers.front();
        else
            attrs[py::str(name)] = array(a.numbers);
    }
    // Looked up at each call, so the extension does not need the mixtab package while it is itself
    // being imported.
    return py::module_::import("mixtab").attr("Table")(data, units, attrs);
}

}  // namespace mxpy
