// Every type that keeps fixed-size secret bytes inside itself (keys, slot plaintexts, share records)
// keeps them in a SecretArray. What each one promises, checked on raw memory of our own: its bytes
// sit in the object and nothing else does, it cannot be copied by accident, and neither dropping it nor
// moving from it leaves a byte of the secret behind.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

#include "zorv/core/format/slot_plaintext.hpp"
#include "zorv/core/recovery/share_record.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace {

using zorv_core::format::SlotPlaintext;
using zorv_core::recovery::ShareRecord;

// N bytes, none of them zero, so that a byte left behind shows.
template <std::size_t N> std::array<std::uint8_t, N> nonzero_pattern(std::uint8_t seed) {
    std::array<std::uint8_t, N> a{};
    for (std::size_t i = 0; i < N; ++i)
        a[i] = static_cast<std::uint8_t>((seed + 2 * i) | 1);
    return a;
}

// How to make each holder from given bytes and read them back; `BYTES` is its size in a file or on
// the wire, and so the whole of the object.
template <class T> struct Holder;

template <std::size_t N> struct Holder<zorv_crypto::SecretArray<N>> {
    static constexpr std::size_t BYTES = N;
    static zorv_crypto::SecretArray<N> make(std::span<const std::uint8_t, N> b) {
        return zorv_crypto::SecretArray<N>(b);
    }
    static std::span<const std::uint8_t, N> bytes(const zorv_crypto::SecretArray<N>& s) { return s.bytes(); }
};

template <> struct Holder<zorv_crypto::keys::Dek> {
    static constexpr std::size_t BYTES = zorv_crypto::keys::KEY_BYTES;
    static zorv_crypto::keys::Dek make(std::span<const std::uint8_t, BYTES> b) {
        return zorv_crypto::keys::Dek(b);
    }
    static std::span<const std::uint8_t, BYTES> bytes(const zorv_crypto::keys::Dek& k) { return k.bytes(); }
};

template <> struct Holder<SlotPlaintext> {
    static constexpr std::size_t BYTES = zorv_core::format::SLOT_PLAINTEXT_BYTES;
    static SlotPlaintext make(std::span<const std::uint8_t, BYTES> b) {
        SlotPlaintext p;
        std::ranges::copy(b, p.mutable_bytes().begin());
        return p;
    }
    static std::span<const std::uint8_t, BYTES> bytes(const SlotPlaintext& p) { return p.bytes(); }
};

template <> struct Holder<ShareRecord> {
    static constexpr std::size_t BYTES = zorv_core::recovery::RECORD_BYTES;
    static ShareRecord make(std::span<const std::uint8_t, BYTES> b) { return ShareRecord(b); }
    static std::span<const std::uint8_t, BYTES> bytes(const ShareRecord& r) { return r.bytes(); }
};

bool all_zero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    return std::all_of(b, b + n, [](unsigned char c) { return c == 0; });
}

// Raw memory an object is made in, so what it leaves there can be read after it is gone.
template <class T> struct RawStorage {
    alignas(T) unsigned char raw[sizeof(T)];
    RawStorage() { std::memset(raw, 0xFF, sizeof raw); }
    template <class... A> T* make(A&&... a) { return ::new (raw) T(std::forward<A>(a)...); }
    [[nodiscard]] bool zero() const { return all_zero(raw, sizeof raw); }
};

template <class T> class SecretHolder : public ::testing::Test {};
using Holders = ::testing::Types<zorv_crypto::SecretArray<1>, zorv_crypto::SecretArray<72>,
                                 zorv_crypto::keys::Dek, SlotPlaintext, ShareRecord>;
TYPED_TEST_SUITE(SecretHolder, Holders);

TYPED_TEST(SecretHolder, HoldsItsBytesAloneAndIsNeverCopiedByAccident) {
    using T = TypeParam;
    static_assert(sizeof(T) == Holder<T>::BYTES && alignof(T) == 1,
                  "the bytes, and nothing else, in the object");
    static_assert(std::is_standard_layout_v<T>);
    static_assert(!std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T>);
    static_assert(std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>);
    static_assert(std::is_nothrow_default_constructible_v<T>);

    RawStorage<T> s;
    T* fresh = s.make();
    EXPECT_TRUE(s.zero()) << "a new holder starts as zeros";
    std::destroy_at(fresh);

    const auto bytes = nonzero_pattern<Holder<T>::BYTES>(0xA4);
    T* held = s.make(Holder<T>::make(bytes));
    EXPECT_EQ(std::memcmp(s.raw, bytes.data(), bytes.size()), 0) << "the bytes sit in the object itself";
    std::destroy_at(held);
}

TYPED_TEST(SecretHolder, LeavesNothingBehindWhenDropped) {
    using T = TypeParam;
    const auto bytes = nonzero_pattern<Holder<T>::BYTES>(0xA4);
    RawStorage<T> s;
    T* held = s.make(Holder<T>::make(bytes));
    ASSERT_FALSE(s.zero());
    std::destroy_at(held);
    EXPECT_TRUE(s.zero());
}

TYPED_TEST(SecretHolder, MovingHandsTheBytesOverAndWipesTheSource) {
    using T = TypeParam;
    const auto bytes = nonzero_pattern<Holder<T>::BYTES>(0xA4);
    const auto other = nonzero_pattern<Holder<T>::BYTES>(0x3C);

    RawStorage<T> from;
    T* source = from.make(Holder<T>::make(bytes));
    RawStorage<T> to;
    T* moved = to.make(std::move(*source));
    EXPECT_TRUE(from.zero()) << "move construction";
    EXPECT_TRUE(std::ranges::equal(Holder<T>::bytes(*moved), bytes));

    // Assignment over a held secret: the old one is overwritten, the source wiped.
    RawStorage<T> over;
    T* target = over.make(Holder<T>::make(other));
    *target = std::move(*moved);
    EXPECT_TRUE(to.zero()) << "move assignment";
    EXPECT_TRUE(std::ranges::equal(Holder<T>::bytes(*target), bytes));

    std::destroy_at(source);
    std::destroy_at(moved);
    std::destroy_at(target);
    EXPECT_TRUE(from.zero() && to.zero() && over.zero());
}

} // namespace
