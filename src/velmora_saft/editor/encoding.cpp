#include "velmora_saft/editor/encoding.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <string>

#include "velmora_saft/core/text.h"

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

int XMLCALL unknown_encoding(void*, const XML_Char* name, XML_Encoding* info) noexcept {
    try {
        if (!name || is_wide(name)) return XML_STATUS_ERROR;
        Iconv cd("UTF-32LE", name);
        if (!cd.ok()) return XML_STATUS_ERROR;
        for (int b = 0; b < 256; ++b) {
            char in = static_cast<char>(b);
            char* ip = &in;
            std::size_t il = 1;
            std::array<unsigned char, 16> out{};
            char* op = reinterpret_cast<char*>(out.data());
            std::size_t ol = out.size();
            const std::size_t r = iconv(cd.get(), &ip, &il, &op, &ol);
            if (r == static_cast<std::size_t>(-1)) {
                // A lead byte of a longer sequence: not a single-byte encoding.
                if (errno == EINVAL) return XML_STATUS_ERROR;
                info->map[b] = -1;
            } else if (out.size() - ol == 4) {
                info->map[b] = static_cast<int>(out[0] | (out[1] << 8) | (out[2] << 16) | (out[3] << 24));
            } else {
                info->map[b] = -1;
            }
            iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
        }
        info->data = nullptr;
        info->convert = nullptr;
        info->release = nullptr;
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

void install(XML_Parser parser) noexcept { XML_SetUnknownEncodingHandler(parser, unknown_encoding, nullptr); }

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
    if (!cd.ok()) throw std::runtime_error("Codificarea „" + name + "” nu este cunoscută.");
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

}  // namespace velmora_saft::editor::encoding
