/*
 * Turns JSON values into ASCII text and back so that strings holding arbitrary bytes are not lost.
 * dumps() walks the value with put(), and strings and keys go through put_string(), which decodes
 * UTF-8 and escapes what is not plain ASCII. loads() rewrites the text with mark_bytes() before
 * nlohmann parses it, then unmark_all() restores the strings in the result. The escape range
 * written by put_string(), the marks made by mark_bytes() and the reading of them in unmark() form
 * one convention and must be changed together.
 */
#include "velmora_saft/core/json.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "velmora_saft/core/text.h"

namespace velmora_saft::core::json {

namespace {

void put_hex4(std::string& out, unsigned v) {
    static const char* hex = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out.push_back(hex[(v >> shift) & 0xF]);
}

// The code point of a well-formed UTF-8 sequence at s[i] (advancing i), or none for a byte that
// does not start one (i unchanged): overlong forms, surrogates and values past U+10FFFF included.
std::optional<char32_t> well_formed(std::string_view s, std::size_t& i) {
    // The caller guarantees that i is inside s.
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int extra = 0;
    char32_t cp = 0, min = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms, and leads above
    // 0xF4 because they would pass U+10FFFF.
    if (b0 >= 0xC2 && b0 <= 0xDF) { extra = 1; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { extra = 2; cp = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { extra = 3; cp = b0 & 0x07; min = 0x10000; }
    else return std::nullopt;
    // A sequence cut off by the end of the string is refused before its missing bytes are touched.
    if (i + static_cast<std::size_t>(extra) >= s.size())
        return std::nullopt;
    for (int k = 1; k <= extra; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    // E0 80 80 decodes to 0, below the minimum 0x800 for three bytes, and ED A0 80 decodes to the
    // surrogate 0xD800; both are refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += static_cast<std::size_t>(extra) + 1;
    return cp;
}

void put_string(std::string& out, const std::string& s) {
    out.push_back('"');
    for (std::size_t i = 0; i < s.size();) {
        const auto ok = well_formed(s, i);
        if (!ok) {
            put_hex4(out, 0xDC00 + static_cast<unsigned char>(s[i++]));  // a raw byte, kept
            continue;
        }
        const char32_t cp = *ok;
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
                    // Splits the 20 bits above 0x10000 into two halves. U+1F600 leaves 0xF600,
                    // giving D800 + 0x3D = D83D and DC00 + 0x200 = DE00.
                    const char32_t v = cp - 0x10000;
                    put_hex4(out, 0xD800 + (v >> 10));
                    put_hex4(out, 0xDC00 + (v & 0x3FF));
                } else if (cp < 0x20 || cp >= 0x7F) {
                    // Control characters must be escaped in JSON; DEL and everything beyond ASCII
                    // are escaped to keep the output ASCII.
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
            // JSON has no notation for infinity or NaN, so such a number comes back as null and
            // not as a float.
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
        // Binary and discarded values have no JSON text and end up here.
        default: out += "null";
    }
}

// loads: nlohmann refuses lone surrogates, so before parsing each escaped byte \udcXX becomes the
// pair U+FDD0 U+00XX, and a real U+FDD0 (a noncharacter, never in our data, but kept all the same)
// becomes U+FDD0 U+FDD0; after parsing every string is turned back.
constexpr std::string_view MARK_UTF8 = "\xEF\xB7\x90";  // U+FDD0

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The 16-bit value of "\uXXXX" at text[i] ('\\' there), or -1.
long escape_at(std::string_view text, std::size_t i) {
    // The length test comes first, so an i near or past the end is allowed; mark_bytes() relies on
    // this when it looks six characters ahead.
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    long v = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
        const int h = hex_value(text[k]);
        if (h < 0) return -1;
        v = v * 16 + h;
    }
    return v;
}

// True when something was marked.
bool mark_bytes(std::string_view text, std::string& out) {
    // Only text inside quotes is rewritten. Anything outside is copied as it stands, so malformed
    // input still reaches the parser and is reported there.
    bool marked = false, in_string = false;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out.push_back(c);
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = false;
            out.push_back(c);
            ++i;
            continue;
        }
        // Near the end substr() returns fewer than three bytes, which cannot match the marker.
        if (text.substr(i, 3) == MARK_UTF8) {
            out += "\\ufdd0\\ufdd0";
            marked = true;
            i += 3;
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            ++i;
            continue;
        }
        const long v = escape_at(text, i);
        if (v < 0) {  // another escape: copied whole
            out.append(text.substr(i, 2));
            i += 2;
            continue;
        }
        if (v >= 0xD800 && v <= 0xDBFF && escape_at(text, i + 6) >= 0xDC00 && escape_at(text, i + 6) <= 0xDFFF) {
            out.append(text.substr(i, 12));  // a surrogate pair
            i += 12;
            continue;
        }
        if (v >= 0xDC80 && v <= 0xDCFF) {
            static const char* hex = "0123456789abcdef";
            out += "\\ufdd0\\u00";
            out.push_back(hex[(v >> 4) & 0xF]);
            out.push_back(hex[v & 0xF]);
            marked = true;
        } else if (v == 0xFDD0) {
            out += "\\ufdd0\\ufdd0";
            marked = true;
        } else {
            // Other escapes pass unchanged, including lone surrogates outside the raw-byte range,
            // which the parser then refuses.
            out.append(text.substr(i, 6));
        }
        i += 6;
    }
    return marked;
}

// Reverses mark_bytes() on a parsed string, now in UTF-8. After a marker, C3 BF (U+00FF) gives
// (0xC3 & 3) << 6 = 0xC0, joined with 0x3F to make the byte 0xFF. The result may therefore be
// invalid UTF-8, as was the string given to dumps().
std::string unmark(const std::string& s) {
    if (s.find(MARK_UTF8) == std::string::npos) return s;
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s.compare(i, 3, MARK_UTF8) != 0) {
            out.push_back(s[i++]);
            continue;
        }
        i += 3;
        // i may equal the size here; compare() permits that and finds no match.
        if (s.compare(i, 3, MARK_UTF8) == 0) {
            out += MARK_UTF8;
            i += 3;
        } else if (i + 1 < s.size() && (static_cast<unsigned char>(s[i]) & 0xFE) == 0xC2) {
            // U+0080 … U+00FF: the byte itself
            out.push_back(static_cast<char>(((static_cast<unsigned char>(s[i]) & 0x03) << 6) |
                                            (static_cast<unsigned char>(s[i + 1]) & 0x3F)));
            i += 2;
        } else {
            out += MARK_UTF8;
        }
    }
    return out;
}

// Works depth first. Keys cannot be renamed in place, so an object is rebuilt in its original
// member order, each item being finished before it is moved across.
void unmark_all(nlohmann::ordered_json& v) {
    if (v.is_string()) {
        v = unmark(v.get_ref<const std::string&>());
    } else if (v.is_array()) {
        for (auto& item : v) unmark_all(item);
    } else if (v.is_object()) {
        nlohmann::ordered_json fixed = nlohmann::ordered_json::object();
        for (auto& [key, item] : v.items()) {
            unmark_all(item);
            fixed[unmark(key)] = std::move(item);
        }
        v = std::move(fixed);
    }
}

}  // namespace

nlohmann::ordered_json loads(std::string_view text) {
    std::string marked;
    // With nothing marked, the given text is parsed directly and the walk over the result is
    // saved. Otherwise positions in a parse error count from the rewritten text, which can be
    // longer.
    if (!mark_bytes(text, marked)) return nlohmann::ordered_json::parse(text);
    auto doc = nlohmann::ordered_json::parse(marked);
    unmark_all(doc);
    return doc;
}

std::string dumps(const nlohmann::ordered_json& value) {
    std::string out;
    put(out, value);
    return out;
}

}  // namespace velmora_saft::core::json
