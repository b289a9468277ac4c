#pragma once
// libxml2 helpers shared by the sources of the XSD check (not part of the module's interface).
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <string>
#include <string_view>

namespace velmora_saft::rules::xmlcheck::libxml {

#if LIBXML_VERSION >= 21200
using ErrorArg = const xmlError*;
#else
using ErrorArg = xmlError*;
#endif

// Once per process, before the first parse.
void init();

// libxml2's message without its trailing line break and blanks.
std::string trimmed_message(const char* m);

// The first error a parse reports, kept as libxml2 words it with its line and column.
struct ParseErrors {
    std::string first;
    bool no_memory = false;

    void on_error(ErrorArg e) noexcept;
    // XmlSyntaxError with the first error (or `fallback`), std::bad_alloc when memory ran out.
    [[noreturn]] void fail(std::string_view fallback) const;
};

struct CtxtFree {
    void operator()(xmlParserCtxt* c) const noexcept {
        if (c->myDoc) xmlFreeDoc(c->myDoc);
        xmlFreeParserCtxt(c);
    }
};

// Bytes handed to a push parser: the first four alone (enough to sniff the encoding), the rest in
// chunks of this size. The same cut in every pass gives the same lines and text runs.
inline constexpr std::size_t CHUNK = 1 << 20;
inline constexpr int OPTIONS = XML_PARSE_HUGE | XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_COMPACT;

}  // namespace velmora_saft::rules::xmlcheck::libxml
