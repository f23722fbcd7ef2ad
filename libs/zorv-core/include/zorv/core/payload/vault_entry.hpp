#pragma once
// One named inner vault as listed in the outer payload.

#include <cstdint>
#include <string>
#include <vector>

namespace zorv_core::payload {

struct VaultEntry {
    std::string id;   // 32 lower-case hex digits of a random 16-byte identifier
    std::string name; // 1 to 64 ASCII characters; "default" stands for the outer payload itself
    bool duress_visible = false;
    std::vector<std::uint8_t> wrapped_dek; // empty, or the 72-byte sealed inner key (ciphertext)
    std::vector<std::uint8_t> sealed;      // empty, or the inner payload sealed under the inner key

    friend bool operator==(const VaultEntry&, const VaultEntry&) = default;
};

} // namespace zorv_core::payload
