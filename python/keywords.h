#pragma once
// A table tool's options as a function's keywords: made from the tool's
// option table, so a new option is a keyword with no edit in the binding.
#include <string>
#include <utility>
#include <vector>

#include "python/session.h"
#include "tools/common/options.h"
#include "tools/common/table_options.h"
#include "tools/eqtable/output.h"

namespace mxpy {

// What the binding needs of an option table: each option and its default.
struct Keywords {
    std::vector<mx::cli::OptionInfo> info;
    std::vector<std::string> defaults;  // TOML, "" when unset
};

template <class S>
Keywords keywords_of(const mx::cli::OptionTable<S>& table) {
    const S defaults{};
    Keywords k;
    for (const mx::cli::Option<S>& o : table) {
        k.info.push_back(o.info);
        k.defaults.push_back(o.toml(defaults));
    }
    return k;
}

// The docstring: `function`'s signature line, then `what`, a line per
// keyword (its help, unit and default), then `returns`.
std::string keyword_doc(const char* function, const Keywords& k, const char* program, const std::string& what,
                        const std::string& returns);

// A call's keywords as option texts, the mechanism's first.
struct Call {
    std::vector<std::pair<std::string, std::string>> values;
    std::string config;
    bool print_config = false;
    bool output_given = false;
};
// Unknown keywords throw TypeError naming `function`, bad values UsageError.
Call call_of(const char* function, const Keywords& k, const py::object& mech, const py::kwargs& kw);

// Standard output is the command's; here the table comes back as arrays.
void keep_from_stdout(mx::cli::TableSettings& s, bool output_given);

// A mixtab.Table of the datasets (name, array), their units and the file's attributes.
py::object table_of(const py::dict& data, const py::dict& units,
                    const std::map<std::string, eqtable::Attribute>& attributes);

}  // namespace mxpy
