#pragma once
// Memory for secrets: passwords, keys, shares, encoded payloads and secret field values.
// Every buffer is wiped over its whole capacity before it is given back. Secret buffers come from
// pages of their own that are left out of core dumps (MADV_DONTDUMP) and, while the memory-lock
// limit allows, locked in RAM (mlock) so they never reach swap. The string type never keeps text in
// its inline (small-string) buffer, which growing would leave behind unwiped.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv_crypto {

// Overwrites `len` bytes at `p` with zeros in a way the optimiser may not remove.
void secure_wipe(void* p, std::size_t len) noexcept;

// How much of the stack below the caller `wipe_stack_below` overwrites: more than a key derivation, a
// seal or an open ever uses there, with the loader's register saves when it binds a library function
// on its first call.
inline constexpr std::size_t STACK_WIPE_BYTES = 64 * 1024;

// Overwrites with zeros the vector registers and the `STACK_WIPE_BYTES` of stack below the caller's
// frame, where the functions it called kept their frames. A step that handled keys leaves them there
// in copies no destructor wipes: locals and spilled registers of library code, and, on a library's
// first call to a function it binds lazily (libargon2, libsodium, libstdc++ are not linked to bind at
// start), every register the loader saved while it looked the function up. The registers go first:
// a key still in one would otherwise land on the stack at the next such lookup, whenever that comes.
// Called on the same thread right after such a step.
void wipe_stack_below() noexcept;

namespace detail {
// `bytes` from the secret pages, aligned to `align`; throws std::bad_alloc when none are left.
[[nodiscard]] void* secret_allocate(std::size_t bytes, std::size_t align);
// Wipes the block and gives it back.
void secret_deallocate(void* p, std::size_t bytes, std::size_t align) noexcept;
// `bytes` in pages mapped for them alone, as a secret block of that size gets them but neither locked,
// left out of core dumps nor wiped; throws std::bad_alloc when none are left.
[[nodiscard]] void* pages_allocate(std::size_t bytes);
// Unmaps them.
void pages_deallocate(void* p, std::size_t bytes) noexcept;
} // namespace detail

// What the secret pages cost and whether they could be locked in RAM.
struct SecretMemoryStats {
    std::size_t mapped_bytes = 0;  // pages taken for secret blocks, in use or free
    std::size_t locked_bytes = 0;  // of which locked in RAM
    std::size_t lock_fallbacks = 0; // mappings left unlocked because the memory-lock limit was reached
    std::size_t in_use_bytes = 0;   // secret blocks handed out and not given back
    std::size_t peak_in_use_bytes = 0; // the most in use at once since the last reset
    bool dontdump = false;          // whether the pages are marked to stay out of core dumps
};
[[nodiscard]] SecretMemoryStats secret_memory_stats() noexcept;
// Starts a new peak measurement from what is in use now.
void reset_secret_peak() noexcept;
// Whether `p` lies in a mapping marked to stay out of core dumps (read from /proc/self/smaps).
[[nodiscard]] bool excluded_from_core_dumps(const void* p);
// Whether `p` lies in a mapping that asks for huge pages (MADV_HUGEPAGE, from /proc/self/smaps).
[[nodiscard]] bool asks_for_huge_pages(const void* p);

template <class T>
struct ZeroingAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    ZeroingAllocator() noexcept = default;
    template <class U>
    ZeroingAllocator(const ZeroingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(detail::secret_allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { detail::secret_deallocate(p, n * sizeof(T), alignof(T)); }
    template <class U>
    bool operator==(const ZeroingAllocator<U>&) const noexcept {
        return true;
    }
};

using SecretBytes = std::vector<std::uint8_t, ZeroingAllocator<std::uint8_t>>;

// Pages of its own for a large buffer that holds nothing secret and lives for one step (a sealed vault
// file as it lies on disk, read to be opened or copied): given back to the system when it is dropped,
// without a wipe. A block of that size from the C library's heap stays behind in the heap of the
// thread that freed it (the library keeps one per thread, and the steps run on a pool's threads), and
// the programs' own `free` wipes it on the way, a pass over megabytes that were never secret.
template <class T>
struct PagesAllocator {
    using value_type = T;
    using propagate_on_container_move_assignment = std::true_type;
    using is_always_equal = std::true_type;

    PagesAllocator() noexcept = default;
    template <class U>
    PagesAllocator(const PagesAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(detail::pages_allocate(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { detail::pages_deallocate(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const PagesAllocator<U>&) const noexcept {
        return true;
    }
};

// `Base`, except that a vector leaves the elements it adds without a value (resize, the sized
// constructor) as the allocator gives them instead of filling them with zeros: for a buffer that a
// read fills at once, where the fill is a second pass over memory the read then writes again (fresh
// pages the kernel has just zeroed, for a large one). Elements given a value are built as usual.
template <class Base> struct UnfilledAllocator : Base {
    template <class U> struct rebind {
        using other = UnfilledAllocator<typename std::allocator_traits<Base>::template rebind_alloc<U>>;
    };
    UnfilledAllocator() noexcept = default;
    template <class B>
    UnfilledAllocator(const UnfilledAllocator<B>& other) noexcept : Base(static_cast<const B&>(other)) {}
    template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
    template <class U, class... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Secret memory for a buffer that a read fills; locked, left out of core dumps and wiped as any.
using UnfilledSecretBytes = std::vector<std::uint8_t, UnfilledAllocator<ZeroingAllocator<std::uint8_t>>>;

using SecretStringBase = std::basic_string<char, std::char_traits<char>, ZeroingAllocator<char>>;

// A string for secret text. Behaves like std::string; on destruction the bytes still in the
// object are wiped. Every constructor reserves past the inline capacity first, so the text is on
// the heap from the start and a later growth moves it through the zeroing allocator.
class SecretString : public SecretStringBase {
public:
    SecretString() : SecretString(Capacity{0}) {}
    SecretString(const char* s) : SecretString(Capacity{std::char_traits<char>::length(s)}) { append(s); }
    SecretString(const char* s, size_type n) : SecretString(Capacity{n}) { append(s, n); }
    SecretString(size_type n, char c) : SecretString(Capacity{n}) { append(n, c); }
    template <std::input_iterator It>
    SecretString(It first, It last) : SecretString(Capacity{0}) {
        append(first, last);
    }
    SecretString(std::initializer_list<char> chars) : SecretString(Capacity{chars.size()}) { append(chars); }
    explicit SecretString(std::string_view sv) : SecretString(Capacity{sv.size()}) { append(sv.data(), sv.size()); }
    SecretString(const SecretString& other) : SecretString(Capacity{other.size()}) {
        append(other.data(), other.size());
    }
    // Takes the other's heap buffer; the other is left empty in its (unused) inline buffer.
    SecretString(SecretString&& other) noexcept : SecretStringBase(std::move(other)) {}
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
    ~SecretString() { secure_wipe(data(), capacity()); }

    std::string_view view() const noexcept { return {data(), size()}; }
    std::span<const std::uint8_t> bytes() const noexcept {
        return {reinterpret_cast<const std::uint8_t*>(data()), size()};
    }

private:
    // More than the inline capacity of the library's strings (15 characters).
    static constexpr size_type HEAP_FROM = 16;
    struct Capacity {
        size_type n;
    };
    explicit SecretString(Capacity c) { reserve(c.n < HEAP_FROM ? HEAP_FROM : c.n); }
};

// A fixed number of secret bytes kept inside the object: a key, a seed, a keystream block, a record
// that holds a key. It starts as zeros, is never copied by accident (move-only; `clone` copies on
// purpose), and is wiped when dropped and when moved from, so that no copy stays behind in either
// object. It reads like std::array.
template <std::size_t N> class SecretArray {
public:
    SecretArray() noexcept { bytes_.fill(0); }
    explicit SecretArray(std::span<const std::uint8_t, N> src) noexcept {
        for (std::size_t i = 0; i < N; ++i) bytes_[i] = src[i];
    }
    SecretArray(const SecretArray&) = delete;
    SecretArray& operator=(const SecretArray&) = delete;
    SecretArray(SecretArray&& other) noexcept : bytes_(other.bytes_) { other.wipe(); }
    SecretArray& operator=(SecretArray&& other) noexcept {
        if (this != &other) {
            bytes_ = other.bytes_;
            other.wipe();
        }
        return *this;
    }
    ~SecretArray() { wipe(); }

    // An explicit copy, for the few places that must keep the bytes in two owners.
    [[nodiscard]] SecretArray clone() const noexcept { return SecretArray(bytes()); }

    // Wipes the bytes in place, leaving zeros.
    void wipe() noexcept { secure_wipe(bytes_.data(), N); }

    [[nodiscard]] std::span<const std::uint8_t, N> bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::span<std::uint8_t, N> mutable_bytes() noexcept { return bytes_; }
    [[nodiscard]] const std::uint8_t* data() const noexcept { return bytes_.data(); }
    [[nodiscard]] std::uint8_t* data() noexcept { return bytes_.data(); }
    [[nodiscard]] static constexpr std::size_t size() noexcept { return N; }
    [[nodiscard]] const std::uint8_t& operator[](std::size_t i) const noexcept { return bytes_[i]; }
    [[nodiscard]] std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    [[nodiscard]] auto begin() const noexcept { return bytes_.begin(); }
    [[nodiscard]] auto end() const noexcept { return bytes_.end(); }
    [[nodiscard]] auto begin() noexcept { return bytes_.begin(); }
    [[nodiscard]] auto end() noexcept { return bytes_.end(); }

private:
    std::array<std::uint8_t, N> bytes_;
};

inline SecretBytes to_secret_bytes(std::span<const std::uint8_t> b) { return SecretBytes(b.begin(), b.end()); }
inline SecretBytes to_secret_bytes(std::string_view s) {
    return SecretBytes(reinterpret_cast<const std::uint8_t*>(s.data()),
                       reinterpret_cast<const std::uint8_t*>(s.data()) + s.size());
}

} // namespace zorv_crypto
