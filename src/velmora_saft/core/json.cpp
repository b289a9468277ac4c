#include "velmora_saft/core/json.h"

#include <cmath>

#include "velmora_saft/core/text.h"

namespace velmora_saft::core::json {

namespace {

void put_hex4(std::string& out, unsigned v) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 0xF]);
}

void put_string(std::string& out, const std::string& s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const char32_t cp = text::next_code_point(s, i);
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (cp >= 0x10000) {
                    const char32_t v = cp - 0x10000;
                    put_hex4(out, 0xD800 + (v >> 10));
                    put_hex4(out, 0xDC00 + (v & 0x3FF));
                } else if (cp < 0x20 || cp >= 0x7F) {
                    put_hex4(out, cp);
                } else {
                    out.push_back(static_cast<char>(cp));
                }
        }
    }
    out.push_back('"');
}

void put(std::string& out, const nlohmann::ordered_json& v) {
    switch (v.type()) {
        case nlohmann::json::value_t::null: out += "null"; break;
        case nlohmann::json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case nlohmann::json::value_t::number_integer: out += num::integer(v.get<std::int64_t>()); break;
        case nlohmann::json::value_t::number_unsigned: out += std::to_string(v.get<std::uint64_t>()); break;
        case nlohmann::json::value_t::number_float: {
            const double d = v.get<double>();
            if (!std::isfinite(d)) {
                out += "null";
                break;
            }
            std::string t = num::shortest(d);
            // A float keeps a fraction or exponent so it reads back as a float.
            if (t.find_first_of(".e") == std::string::npos) t += ".0";
            out += t;
            break;
        }
        case nlohmann::json::value_t::string: put_string(out, v.get_ref<const std::string&>()); break;
        case nlohmann::json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out += ", ";
                first = false;
                put(out, item);
            }
            out.push_back(']');
            break;
        }
        case nlohmann::json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                put_string(out, key);
                out += ": ";
                put(out, item);
            }
            out.push_back('}');
            break;
        }
        default: out += "null";
    }
}

}  // namespace

std::string dumps(const nlohmann::ordered_json& value) {
    std::string out;
    put(out, value);
    return out;
}

}  // namespace velmora_saft::core::json
