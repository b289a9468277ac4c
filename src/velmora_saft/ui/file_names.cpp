/*
 * Converts file paths to Qt strings and back. On Windows both directions are plain wide-string
 * conversions; elsewhere the bytes are decoded as UTF-8 and encoded again, with undecodable bytes
 * carried as lone low surrogates. The two directions mirror each other, so a change to the escape
 * range in one needs the same change in the other.
 */
#include "velmora_saft/ui/file_names.h"

#include <string>
#include <string_view>

#include "velmora_saft/core/text.h"

namespace velmora_saft::ui::file_names {

namespace fs = std::filesystem;

QString to_qstring(const fs::path& path) {
#ifdef _WIN32
    return QString::fromStdWString(path.native());
#else
    const std::string_view bytes = path.native();
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t at = i;
        const char32_t cp = core::text::next_code_point(bytes, i);
        // A U+FFFD really present in the name is recognised by its own three bytes and kept;
        // otherwise the byte is escaped, so 0xE9 becomes U+DCE9.
        if (cp == 0xFFFD && bytes.substr(at, i - at) != "\xEF\xBF\xBD") {
            out += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[at])));
        } else if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(static_cast<char16_t>(cp));
        }
    }
    return out;
#endif
}

fs::path from_qstring(const QString& text) {
#ifdef _WIN32
    return fs::path(text.toStdWString());
#else
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        // Pairs are tested first because their low half can fall in the escape range: U+1F480 is
        // D83D DC80, and DC80 must not become byte 0x80.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            core::text::append_utf8(bytes, QChar::surrogateToUcs4(u, text[++i].unicode()));
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            bytes += static_cast<char>(u - 0xDC00);
        } else if (QChar::isSurrogate(u)) {
            // Other lone surrogates carry no byte and have no UTF-8 form.
            core::text::append_utf8(bytes, 0xFFFD);
        } else {
            core::text::append_utf8(bytes, u);
        }
    }
    return fs::path(std::move(bytes));
#endif
}

std::vector<fs::path> from_qstrings(const QStringList& list) {
    std::vector<fs::path> out;
    out.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& s : list) out.push_back(from_qstring(s));
    return out;
}

}  // namespace velmora_saft::ui::file_names
