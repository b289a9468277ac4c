#pragma once
// JSON text in the stored form of the project files: one line, ", " and ": " as separators,
// every non-ASCII character escaped as \u (surrogate pairs above the basic plane).
#include <string>

#include <nlohmann/json.hpp>

namespace velmora_saft::core::json {

std::string dumps(const nlohmann::ordered_json& value);

}  // namespace velmora_saft::core::json
