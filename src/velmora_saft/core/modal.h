#pragma once
// Declarations filed as several module files: refusal of mixed companies, warnings about
// duplicate and missing modules, one set of bank accounts per period, and the summary line.
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora_saft/core/value.h"

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::core::modal {

struct Module {
    std::string_view name;
    std::string_view label;
    std::vector<std::string_view> tables;
};

// "MasterFiles", "GeneralLedgerEntries", "SourceDocuments", with their tables, in this order.
extern const std::array<Module, 3> MODULES;

// One file's header summary.
struct HeaderSummary {
    int file = 0;
    std::string cui;    // normalised fiscal code, empty when missing
    std::string start;  // YYYY-MM-DD or empty
    std::string end;
    bool operator==(const HeaderSummary&) const = default;
};

// Normalised fiscal code: upper case, no blanks, no leading "RO".
std::string _cui(const Value& v);

std::vector<HeaderSummary> headers(store::Project& project);
// Names of the modules that file `file_no` holds rows of, in MODULES order.
std::vector<std::string> modules_of(store::Project& project, int file_no);
// Tests and merges the files of one build; returns its warnings; SaftError for mixed companies.
std::vector<std::string> combine(store::Project& project);
// The one-line summary of a multi-file declaration, or "".
std::string describe(store::Project& project);

}  // namespace velmora_saft::core::modal
