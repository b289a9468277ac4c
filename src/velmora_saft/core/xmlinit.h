#pragma once
// libxml2 is initialised once for the whole process: in libxml2 2.9 two threads must not make the
// first xmlInitParser call at the same time. Every user of libxml2 calls this before its first
// parse, and each executable calls it at the start of main, before any thread starts.

namespace velmora_saft::core::xmlinit {

void ensure_libxml_initialised();

}  // namespace velmora_saft::core::xmlinit
