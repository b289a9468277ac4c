#pragma once
// Character encodings of the files the writer corrects. Expat knows only UTF-8, UTF-16,
// ISO-8859-1 and US-ASCII; the single-byte code pages that accounting programs still write
// (windows-1250, ISO-8859-2 …) are made available to it through iconv. New text is encoded back
// into the file's own encoding, with a character reference for what that encoding cannot hold.
#include <string>
#include <string_view>

#include <expat.h>

namespace velmora_saft::editor::encoding {

// "UTF-8" in any letter case, with or without the hyphen.
bool is_utf8(std::string_view name) noexcept;

// UTF-16, UTF-32, UCS-2 or UCS-4 in any spelling: encodings whose ASCII characters are not single
// bytes, so byte-level edits would break them.
bool is_wide(std::string_view name) noexcept;

// The encoding named by the XML declaration at the start of `head` (after a UTF-8 byte-order
// mark); empty when there is no declaration or it names none.
std::string declared(std::string_view head);

// Whether a document in this encoding can be located and written in place: UTF-8, Expat's own
// encodings and the single-byte ones (install); UTF-16 and UTF-32 count too, since they have a
// refusal of their own. False for the multi-byte and stateful ones (GB18030, Shift_JIS, UTF-7 …).
bool writable(std::string_view name) noexcept;

// Lets the parser read any single-byte encoding that iconv knows. Multi-byte encodings other than
// Expat's own are refused by the parser as unknown. `asked`, when given, receives the name the
// parser asked for, so that a failure can be told as this encoding's.
void install(XML_Parser parser, std::string* asked = nullptr) noexcept;

// "&", "<" and ">" as "&amp;", "&lt;" and "&gt;"; nothing else changes.
std::string escape(std::string_view text);

// UTF-8 text in the named encoding; every character the encoding cannot hold becomes "&#N;" with
// its code point in decimal. Throws std::runtime_error for an encoding iconv does not know.
std::string encode(std::string_view utf8, std::string_view encoding);

// The encoding of a document that starts with these bytes, when a byte-order mark or the bytes of
// "<?" say it is UTF-16 or UTF-32 ("UTF-16", "UTF-32"); empty otherwise.
std::string_view sniff_wide(std::string_view head) noexcept;

// The encoding of a document that starts with "<?xm" in EBCDIC (bytes 4C 6F A7 94), as the reader
// tells it: the one its declaration names (IBM037, IBM500 …), read through the characters every
// EBCDIC code page shares; "EBCDIC" when it names none. Empty for any other start.
std::string sniff_ebcdic(std::string_view head);

}  // namespace velmora_saft::editor::encoding
