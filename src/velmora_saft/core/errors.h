#pragma once
// Exceptions meant for the user carry a complete Romanian sentence, shown unchanged.
#include <stdexcept>
#include <string>

namespace velmora_saft::core {

// A failure whose message is shown to the user as it stands.
class SaftError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A long operation that was asked to stop (reading, tests, writing copies).
class InterruptedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace velmora_saft::core
