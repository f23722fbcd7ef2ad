#pragma once
// Memory for secrets: passwords, keys, shares, encoded payloads and secret field values.
// Every buffer is wiped over its whole capacity before it goes back to the heap, and the
// string type also wipes its inline (small-string) buffer, which never reaches the allocator.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorv_crypto {

// Overwrites `len` bytes at `p` with zeros in a way the optimiser may not remove.
void secure_wipe(void* p, std::size_t len) noexcept;

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
    void deallocate(T* p, std::size_t n) noexcept {
        secure_wipe(p, n * sizeof(T));
        std::allocator<T>{}.deallocate(p, n);
    }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

using SecretStringBase = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

// A string for secret text. Behaves like std::string; on destruction the bytes still in the
// object (inline buffer or heap buffer) are wiped.
class SecretString : public SecretStringBase {
public:
    using SecretStringBase::SecretStringBase;
    SecretString() = default;
    SecretString(const SecretString&) = default;
    SecretString(SecretString&&) noexcept = default;
    // Assignment first wipes what this object holds: a longer text would otherwise move to a new
    // buffer (or out of the inline one) and leave the old bytes behind until destruction.
    SecretString& operator=(const SecretString& other) {
        if (this != &other) {
            secure_wipe(data(), capacity());
            SecretStringBase::operator=(other);
        }
        return *this;
    }
    SecretString& operator=(SecretString&& other) noexcept {
        if (this != &other) {
            secure_wipe(data(), capacity());
            SecretStringBase::operator=(std::move(other));
        }
        return *this;
    }
    explicit SecretString(std::string_view sv) : SecretStringBase(sv.data(), sv.size()) {}
    ~SecretString() { secure_wipe(data(), capacity()); }

    std::string_view view() const noexcept { return {data(), size()}; }
    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(data()), size()};
    }
};

inline SecretBytes to_secret_bytes(std::span<const std::uint8_t> b) { return SecretBytes(b.begin(), b.end()); }
inline SecretBytes to_secret_bytes(std::string_view s) {
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()),
                       reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
}

} // namespace zorv_crypto
