#pragma once
// What the catalogue's XML tests (XSD-01 … DUK-04) need from the XML structure checks, declared
// with the same signatures as xmlcheck.h so that both may be included together. The definitions
// live in xmlcheck.cpp. The fourth name the family uses, xmlcheck::TABLE ("_xml_checks"), comes
// from xmlcheck.h itself.
#include <string>
#include <string_view>
#include <vector>

namespace velmora_saft::core::store {
class Project;
}

namespace velmora_saft::rules::xmlcheck {

// Brings _xml_checks and its _meta keys up to date (does nothing when they already are). The
// shared preparation step of the seven XML tests; the run ignores what it throws.
void ensure(core::store::Project& project);

// The stored status note of "XSD" or "DUK"; "" when that check ran everywhere or nothing can be read.
std::string status(core::store::Project& project, std::string_view src);

// The SELECT of an XML test over _xml_checks: findings of that source whose kind is one of
// `kinds`, ordered by _file and line, with _table, _row, _line, "Element", "Câmp", "Mesaj",
// "Locul în fișier", "Linia XML".
std::string sql(std::string_view src, const std::vector<std::string_view>& kinds);

}  // namespace velmora_saft::rules::xmlcheck
