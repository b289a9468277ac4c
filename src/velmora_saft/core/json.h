#pragma once
// JSON text in the stored form of the project files: one line, ", " and ": " as separators,
// every non-ASCII character escaped as \u (surrogate pairs above the basic plane). A byte that is
// not part of valid UTF-8 (a Linux file name may hold any bytes) is written as a lone surrogate
// \udc80 … \udcff, and loads() gives the byte back: paths survive the round trip unchanged.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmora_saft::core::json {

std::string dumps(const nlohmann::ordered_json& value);

// Parses JSON text as nlohmann does, also taking the escaped bytes written by dumps(). Throws
// nlohmann::json::parse_error for text that is not JSON.
nlohmann::ordered_json loads(std::string_view text);

}  // namespace velmora_saft::core::json
