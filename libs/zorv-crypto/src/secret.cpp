#include "zorv/crypto/secret.hpp"

#include <sodium.h>

namespace zorv_crypto {

void secure_wipe(void* p, std::size_t len) noexcept {
    if (p != nullptr && len != 0) {
        sodium_memzero(p, len);
    }
}

} // namespace zorv_crypto
