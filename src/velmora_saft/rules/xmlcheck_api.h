#pragma once
// What the catalogue's XML tests (XSD-01 … DUK-04) need from the XML structure checks. The
// definitions live in xmlcheck.cpp; nothing else of that module is visible to the catalogue.
#include <string>
#include <string_view>
#include <vector>

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::rules::xmlcheck {

// The project table of findings.
inline constexpr std::string_view TABLE = "_xml_checks";

// Brings _xml_checks and its _meta keys up to date (does nothing when they already are). The
// shared preparation step of the seven XML tests; the run ignores what it throws.
void ensure(core::store::Project& project);

// The stored status note of "XSD" or "DUK"; "" when that check ran everywhere or nothing can be read.
std::string status(core::store::Project& project, std::string_view src);

// The SELECT of an XML test over TABLE: findings of that source whose kind is one of `kinds`,
// ordered by _file and line, with _table, _row, _line, "Element", "Câmp", "Mesaj",
// "Locul în fișier", "Linia XML".
std::string sql(std::string_view src, const std::vector<std::string>& kinds);

}  // namespace velmora_saft::rules::xmlcheck
