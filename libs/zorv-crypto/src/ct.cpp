#include "zorv/crypto/ct.hpp"

namespace zorv_crypto::ct {

Choice bytes_eq(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) noexcept {
    if (a.size() != b.size()) {
        return make(0);
    }
    Choice all = make(1);
    for (std::size_t i = 0; i < a.size(); ++i) {
        all = ct_and(all, byte_eq(a[i], b[i]));
    }
    return all;
}

void conditional_assign(std::span<std::uint8_t> dst, std::span<const std::uint8_t> src, Choice choice) noexcept {
    const std::uint8_t mask = static_cast<std::uint8_t>(0u - barrier(choice.value));
    const std::size_t n = dst.size() < src.size() ? dst.size() : src.size();
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<std::uint8_t>(dst[i] ^ (mask & (dst[i] ^ src[i])));
    }
}

} // namespace zorv_crypto::ct
