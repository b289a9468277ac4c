#include "velmora_saft/editor/encoding.h"

#include <iconv.h>
#include <libxml/encoding.h>
#include <libxml/tree.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "velmora_saft/core/text.h"
#include "velmora_saft/core/xmlinit.h"

namespace velmora_saft::editor::encoding {

namespace {

std::string normalized(std::string_view name) {
    std::string out;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

// iconv descriptor that closes itself.
class Iconv {
public:
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const noexcept { return cd_ != reinterpret_cast<iconv_t>(-1); }
    // Converts the whole input; false when a character cannot be converted (state is reset).
    bool convert(std::string_view in, std::string& out) {
        char* ip = const_cast<char*>(in.data());
        std::size_t il = in.size();
        std::array<char, 64> buf{};
        while (il > 0) {
            char* op = buf.data();
            std::size_t ol = buf.size();
            const std::size_t r = iconv(cd_, &ip, &il, &op, &ol);
            out.append(buf.data(), buf.size() - ol);
            if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
                return false;
            }
        }
        char* op = buf.data();
        std::size_t ol = buf.size();
        iconv(cd_, nullptr, nullptr, &op, &ol);  // shift back to the initial state
        out.append(buf.data(), buf.size() - ol);
        return true;
    }
    iconv_t get() const noexcept { return cd_; }

private:
    iconv_t cd_;
};

// Byte -> code point of a single-byte encoding; -1 for a byte it does not define.
using ByteTable = std::array<int, 256>;

// The single code point of a UTF-8 text, -1 for anything else.
int only_code_point(std::string_view u) {
    if (u.empty()) return -1;
    std::size_t i = 0;
    const char32_t c = core::text::next_code_point(u, i);
    if (i != u.size() || (c == 0xFFFD && u != "\xEF\xBF\xBD")) return -1;
    return static_cast<int>(c);
}

// The table of an encoding libxml2 reads (its aliases and converters, which the reader uses) and
// iconv does not know by that name, byte by byte; none when libxml2 does not know it either.
std::optional<ByteTable> libxml_table(const std::string& name) {
    core::xmlinit::ensure_libxml_initialised();
    ByteTable map{};
    for (int b = 0; b < 256; ++b) {
        // A fresh converter per byte: no state carried from the byte before.
        xmlCharEncodingHandlerPtr h = xmlFindCharEncodingHandler(name.c_str());
        if (!h) return std::nullopt;
        std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> in(xmlBufferCreate(), &xmlBufferFree);
        std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> out(xmlBufferCreate(), &xmlBufferFree);
        if (!in || !out) {
            xmlCharEncCloseFunc(h);
            throw std::bad_alloc();
        }
        const auto byte = static_cast<unsigned char>(b);
        xmlBufferAdd(in.get(), &byte, 1);
        const int r = xmlCharEncInFunc(h, out.get(), in.get());
        xmlCharEncCloseFunc(h);
        map[static_cast<std::size_t>(b)] =
            r < 0 || xmlBufferLength(in.get()) != 0
                ? -1
                : only_code_point(std::string_view(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                                                   static_cast<std::size_t>(xmlBufferLength(out.get()))));
    }
    return map;
}

// The table of a single-byte encoding: iconv's, else libxml2's; none for an encoding neither
// knows, or one where a byte alone does not give one character (sequences longer than a byte, a
// letter joined with the byte after it, several characters from one byte). Remembered per name
// (parsers of the inserted and rebuilt elements ask again).
std::optional<ByteTable> byte_table(const std::string& name) {
    static std::mutex m;
    static std::map<std::string, std::optional<ByteTable>, std::less<>> known;
    {
        std::lock_guard lock(m);
        if (const auto it = known.find(name); it != known.end()) return it->second;
    }
    std::optional<ByteTable> table;
    Iconv cd("UTF-32LE", name.c_str());
    if (cd.ok()) {
        ByteTable map{};
        bool single = true;
        for (int b = 0; b < 256 && single; ++b) {
            char in = static_cast<char>(b);
            char* ip = &in;
            std::size_t il = 1;
            std::array<unsigned char, 16> out{};
            char* op = reinterpret_cast<char*>(out.data());
            std::size_t ol = out.size();
            const std::size_t r = iconv(cd.get(), &ip, &il, &op, &ol);
            const std::size_t before_flush = out.size() - ol;
            if (r == static_cast<std::size_t>(-1)) {
                // A lead byte of a longer sequence: not a single-byte encoding.
                if (errno == EINVAL) single = false;
                map[static_cast<std::size_t>(b)] = -1;
            } else {
                // A converter that holds a letter back until it sees the next byte (to join it with
                // a combining mark) gives it only when flushed: its bytes read with their neighbours.
                iconv(cd.get(), nullptr, nullptr, &op, &ol);
                const std::size_t got = out.size() - ol;
                if (got != before_flush || got != 4) single = false;
                map[static_cast<std::size_t>(b)] =
                    got == 4 ? static_cast<int>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24)) : -1;
            }
            iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        }
        if (single) table = map;
    } else {
        table = libxml_table(name);
    }
    // Bytes that are markup must read as themselves, or the table is no use to the parser.
    if (table)
        for (const char c : std::string_view("<>&;#=\"'/?! 0123456789:abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"))
            if ((*table)[static_cast<unsigned char>(c)] != static_cast<unsigned char>(c)) table.reset();
    std::lock_guard lock(m);
    known.emplace(name, table);
    return table;
}

// A UTF-8 sequence's code point; -1 for a malformed one. Expat calls it for the lead bytes the map
// marks as starting a longer sequence.
int XMLCALL utf8_convert(void*, const char* s) noexcept {
    const auto* u = reinterpret_cast<const unsigned char*>(s);
    int n = u[0] >= 0xF0 ? 4 : u[0] >= 0xE0 ? 3 : 2;
    int cp = u[0] & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (int k = 1; k < n; ++k) {
        if ((u[k] & 0xC0) != 0x80) return -1;
        cp = (cp << 6) | (u[k] & 0x3F);
    }
    static constexpr int least[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    return cp;
}

int XMLCALL unknown_encoding(void* asked, const XML_Char* name, XML_Encoding* info) noexcept {
    try {
        if (asked && name) *static_cast<std::string*>(asked) = name;
        if (!name || is_wide(name)) return XML_STATUS_ERROR;
        info->data = nullptr;
        info->release = nullptr;
        if (is_utf8(name)) {
            // "UTF8", "utf_8"…: names of UTF-8 that Expat does not know by itself.
            for (int b = 0; b < 256; ++b)
                info->map[b] = b < 0x80 ? b : b < 0xC2 ? -1 : b < 0xE0 ? -2 : b < 0xF0 ? -3 : b < 0xF5 ? -4 : -1;
            info->convert = &utf8_convert;
            return XML_STATUS_OK;
        }
        const auto table = byte_table(name);
        if (!table) return XML_STATUS_ERROR;
        for (int b = 0; b < 256; ++b) info->map[b] = (*table)[static_cast<std::size_t>(b)];
        info->convert = nullptr;
        return XML_STATUS_OK;
    } catch (...) {
        return XML_STATUS_ERROR;
    }
}

}  // namespace

bool is_utf8(std::string_view name) noexcept {
    try {
        return normalized(name) == "utf8";
    } catch (...) {
        return false;
    }
}

bool is_wide(std::string_view name) noexcept {
    try {
        const std::string n = normalized(name);
        return n.starts_with("utf16") || n.starts_with("utf32") || n.starts_with("ucs2") ||
               n.starts_with("ucs4") || n == "unicode" || n == "iso10646ucs2" || n == "iso10646ucs4";
    } catch (...) {
        return false;
    }
}

std::string declared(std::string_view head) {
    if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
    if (!head.starts_with("<?xml")) return {};
    head = head.substr(0, head.find("?>"));
    const std::size_t key = head.find("encoding");
    if (key == std::string_view::npos) return {};
    std::size_t i = head.find_first_not_of(" \t\r\n", key + 8);
    if (i == std::string_view::npos || head[i] != '=') return {};
    i = head.find_first_not_of(" \t\r\n", i + 1);
    if (i == std::string_view::npos || (head[i] != '"' && head[i] != '\'')) return {};
    const std::size_t end = head.find(head[i], i + 1);
    if (end == std::string_view::npos) return {};
    return std::string(head.substr(i + 1, end - i - 1));
}

bool writable(std::string_view name) noexcept {
    try {
        if (is_utf8(name) || is_wide(name)) return true;
        const std::string n = normalized(name);
        if (n == "usascii" || n == "iso88591") return true;  // Expat's own
        return byte_table(std::string(name)).has_value();
    } catch (...) {
        return false;
    }
}

void install(XML_Parser parser, std::string* asked) noexcept {
    XML_SetUnknownEncodingHandler(parser, unknown_encoding, asked);
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string encode(std::string_view utf8, std::string_view encoding) {
    if (encoding.empty() || is_utf8(encoding)) return std::string(utf8);
    const std::string name(encoding);
    Iconv cd(name.c_str(), "UTF-8");
    if (!cd.ok()) {
        // A name only libxml2 knows (the reader read the file through it): its own table, backwards.
        const auto table = byte_table(name);
        if (!table) throw std::runtime_error("Codificarea „" + name + "” nu este cunoscută.");
        std::map<int, char> back;
        for (int b = 255; b >= 0; --b)
            if ((*table)[static_cast<std::size_t>(b)] >= 0) back[(*table)[static_cast<std::size_t>(b)]] = static_cast<char>(b);
        std::string out;
        std::size_t i = 0;
        while (i < utf8.size()) {
            const char32_t cp = core::text::next_code_point(utf8, i);
            if (const auto it = back.find(static_cast<int>(cp)); it != back.end()) {
                out += it->second;
            } else {
                std::array<char, 16> digits{};
                const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::uint32_t>(cp));
                out += "&#" + std::string(digits.data(), r.ptr) + ";";  // markup bytes read as themselves
            }
        }
        return out;
    }
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t from = i;
        const char32_t cp = core::text::next_code_point(utf8, i);
        if (cd.convert(utf8.substr(from, i - from), out)) continue;
        std::array<char, 16> digits{};
        const auto r = std::to_chars(digits.data(), digits.data() + digits.size(), static_cast<std::uint32_t>(cp));
        const std::string ref = "&#" + std::string(digits.data(), r.ptr) + ";";
        if (!cd.convert(ref, out)) throw std::runtime_error("Codificarea „" + name + "” nu poate scrie o referință de caracter.");
    }
    return out;
}

std::string_view sniff_wide(std::string_view head) noexcept {
    auto at = [&](std::size_t i) { return i < head.size() ? static_cast<unsigned char>(head[i]) : 0x100u; };
    if (at(0) == 0x00 && at(1) == 0x00 && at(2) == 0xFE && at(3) == 0xFF) return "UTF-32";
    if (at(0) == 0xFF && at(1) == 0xFE && at(2) == 0x00 && at(3) == 0x00) return "UTF-32";
    if (at(0) == 0xFE && at(1) == 0xFF) return "UTF-16";
    if (at(0) == 0xFF && at(1) == 0xFE) return "UTF-16";
    if (at(0) == 0x00 && at(1) == 0x00 && at(2) == 0x00 && at(3) == 0x3C) return "UTF-32";
    if (at(0) == 0x3C && at(1) == 0x00 && at(2) == 0x00 && at(3) == 0x00) return "UTF-32";
    if (at(0) == 0x00 && at(1) == 0x3C) return "UTF-16";
    if (at(0) == 0x3C && at(1) == 0x00) return "UTF-16";
    return {};
}

std::string sniff_ebcdic(std::string_view head) {
    if (!head.starts_with("\x4C\x6F\xA7\x94")) return {};
    // The characters of a declaration, as every EBCDIC code page writes them.
    static const std::array<char, 256> invariant = [] {
        std::array<char, 256> t{};
        const auto run = [&](int from, int to, char first) {
            for (int b = from; b <= to; ++b) t[static_cast<std::size_t>(b)] = static_cast<char>(first + (b - from));
        };
        run(0x81, 0x89, 'a');
        run(0x91, 0x99, 'j');
        run(0xA2, 0xA9, 's');
        run(0xC1, 0xC9, 'A');
        run(0xD1, 0xD9, 'J');
        run(0xE2, 0xE9, 'S');
        run(0xF0, 0xF9, '0');
        constexpr std::pair<int, char> marks[] = {
            {0x40, ' '}, {0x05, ' '}, {0x0D, ' '}, {0x15, ' '}, {0x25, ' '}, {0x4B, '.'},
            {0x4C, '<'}, {0x60, '-'}, {0x61, '/'}, {0x6D, '_'}, {0x6E, '>'}, {0x6F, '?'},
            {0x7A, ':'}, {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'}};
        for (const auto& [b, c] : marks) t[static_cast<std::size_t>(b)] = c;
        return t;
    }();
    std::string text;
    for (const char byte : head.substr(0, 1024)) {
        const char c = invariant[static_cast<unsigned char>(byte)];
        if (c == 0) break;
        text += c;
        if (c == '>') break;
    }
    std::string name = declared(text);
    return name.empty() ? std::string("EBCDIC") : core::text::valid_utf8(name);
}

}  // namespace velmora_saft::editor::encoding
