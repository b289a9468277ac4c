#pragma once
// A declaration over 3 MiB and the same with two notes of one shape swapped in its middle: the
// same size and the same first and last MiB, so only a digest of every byte tells them apart.
#include <string>

#include "d406_fixture.h"

namespace saft_test {

struct SwappedNotes {
    std::string original;
    std::string swapped;
};

inline SwappedNotes swapped_notes() {
    D406Spec spec;
    spec.gl_transactions = 8000;
    SwappedNotes out{d406_xml(spec), {}};
    const std::string& x = out.original;
    const std::size_t a = x.find("<Transaction><TransactionID>T4000<");
    const std::size_t b = x.find("<Transaction><TransactionID>T4001<");
    const std::size_t c = x.find("<Transaction><TransactionID>T4002<");
    out.swapped = x.substr(0, a) + x.substr(b, c - b) + x.substr(a, b - a) + x.substr(c);
    return out;
}

}  // namespace saft_test
