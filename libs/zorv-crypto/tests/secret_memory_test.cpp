#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zorv/crypto/secret.hpp"

using namespace zorv_crypto;

namespace {

// The bytes of the string object itself, where the library keeps short text inline.
std::string_view object_bytes(const SecretString& s) {
    return {reinterpret_cast<const char*>(&s), sizeof s};
}

bool text_is_inline(const SecretString& s) {
    const auto object = object_bytes(s);
    return s.data() >= object.data() && s.data() < object.data() + object.size();
}

} // namespace

TEST(SecretString, NoConstructorKeepsTextInTheInlineBuffer) {
    const std::string_view pin = "4711";
    const SecretString source("hunter2");
    struct Case {
        const char* name;
        std::function<SecretString()> make;
    };
    const std::vector<Case> cases = {
        {"empty", [] { return SecretString(); }},
        {"C string", [] { return SecretString("hunter2"); }},
        {"pointer and length", [&] { return SecretString(pin.data(), pin.size()); }},
        {"repeated character", [] { return SecretString(3, 'x'); }},
        {"iterators", [&] { return SecretString(pin.begin(), pin.end()); }},
        {"initializer list", [] { return SecretString({'a', 'b'}); }},
        {"string view", [&] { return SecretString(pin); }},
        {"copy", [&] { return SecretString(source); }},
        {"move", [&] {
             SecretString moved("abc");
             return SecretString(std::move(moved));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SecretString s = c.make();
        EXPECT_FALSE(text_is_inline(s));
        SecretString copy = s;
        EXPECT_FALSE(text_is_inline(copy));
        EXPECT_EQ(copy.view(), s.view());
    }
}

TEST(SecretString, GrowingLeavesNoCopyOfTheShortText) {
    // Fifteen characters fill the library's inline buffer; when a string moves to the heap its first
    // eight bytes take the capacity, so the last seven are what would be left behind.
    SecretString s("0123456-secret!");
    s.append(std::string(200, 'x'));
    EXPECT_EQ(s.view().substr(0, 15), "0123456-secret!");
    EXPECT_EQ(object_bytes(s).find("secret!"), std::string_view::npos);
    SecretString assigned;
    assigned = SecretString("7654321-hidden?");
    assigned += std::string(100, 'y');
    EXPECT_EQ(object_bytes(assigned).find("hidden?"), std::string_view::npos);
}

TEST(SecretMemory, BlocksOfEverySizeStayOutOfCoreDumps) {
    if (!secret_memory_stats().dontdump) {
        GTEST_SKIP() << "under AddressSanitizer secret blocks stay on the checked heap";
    }
    const SecretString small("a short password");
    SecretBytes medium(3000, 0x5a);
    SecretBytes large(5u << 20, 0xa5);
    for (const void* p : {static_cast<const void*>(small.data()), static_cast<const void*>(medium.data()),
                          static_cast<const void*>(large.data())}) {
        EXPECT_TRUE(excluded_from_core_dumps(p));
    }
    // The check can tell: ordinary heap memory is dumped.
    const std::vector<char> plain(3000, 'p');
    EXPECT_FALSE(excluded_from_core_dumps(plain.data()));
    const auto stats = secret_memory_stats();
    EXPECT_GE(stats.mapped_bytes, 5u << 20);
    EXPECT_GE(stats.locked_bytes + stats.lock_fallbacks, 1u);
}

// A vault image or payload of megabytes is written whole as soon as it is made: on small pages its
// first touch faults once per 4 KiB, which made the save that grows a vault several times slower than
// any later one. Blocks of a few kilobytes stay on small pages, where a huge page would be mostly unused.
TEST(SecretMemory, MegabyteBlocksAskForHugePages) {
    if (!secret_memory_stats().dontdump) {
        GTEST_SKIP() << "under AddressSanitizer secret blocks stay on the checked heap";
    }
    if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
        GTEST_SKIP() << "this kernel has no huge pages to ask for";
    }
    const SecretBytes image(16u << 20, 0x3c); // a region of the largest bucket
    const SecretBytes payload(2u << 20, 0x3c);
    const SecretBytes medium(300'000, 0x3c);
    const SecretBytes small(3000, 0x3c);
    EXPECT_TRUE(asks_for_huge_pages(image.data()));
    EXPECT_TRUE(asks_for_huge_pages(payload.data()));
    EXPECT_FALSE(asks_for_huge_pages(medium.data()));
    EXPECT_FALSE(asks_for_huge_pages(small.data()));
    EXPECT_TRUE(excluded_from_core_dumps(image.data()));
}

// Only whole huge pages on a huge page's boundary are given, so a mapping of megabytes starts on one:
// one of 4 MiB and a few bytes (a vault file of the 1 MiB bucket) placed anywhere held one huge page
// at most and faulted its other 2 MiB in by the small page. The same for secret memory and for the
// plain pages of a file read whole, which are neither locked nor left out of core dumps.
TEST(SecretMemory, MegabyteMappingsStartOnAHugePageBoundary) {
    if (!secret_memory_stats().dontdump) {
        GTEST_SKIP() << "under AddressSanitizer secret blocks stay on the checked heap";
    }
    constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
    const bool huge_pages = std::filesystem::exists("/sys/kernel/mm/transparent_hugepage");
    const std::size_t sizes[] = {(4u << 20) + 544, (2u << 20) + 1, (64u << 20) + 544};
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::size_t locked = secret_memory_stats().locked_bytes;
        const std::vector<std::uint8_t, PagesAllocator<std::uint8_t>> plain(size, 0x2e);
        EXPECT_EQ(secret_memory_stats().locked_bytes, locked);
        EXPECT_FALSE(excluded_from_core_dumps(plain.data()));
        const SecretBytes secret(size, 0x2e);
        for (const void* p : {static_cast<const void*>(plain.data()), static_cast<const void*>(secret.data())}) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % HUGE_PAGE, 0u);
            if (huge_pages) {
                EXPECT_TRUE(asks_for_huge_pages(p));
            }
        }
    }
}

TEST(SecretMemory, ReleasedBlocksAreReusedWiped) {
    if (!secret_memory_stats().dontdump) {
        GTEST_SKIP() << "under AddressSanitizer secret blocks stay on the checked heap";
    }
    const void* first = nullptr;
    {
        SecretBytes secret(48, 0x77);
        first = secret.data();
    }
    // The same size class hands the block out again; reading it through a fresh allocation shows
    // what the release left there.
    ZeroingAllocator<std::uint8_t> alloc;
    std::uint8_t* again = alloc.allocate(48);
    ASSERT_EQ(static_cast<const void*>(again), first);
    EXPECT_TRUE(std::all_of(again + sizeof(void*), again + 48, [](std::uint8_t b) { return b == 0; }));
    alloc.deallocate(again, 48);
}

// A request of some kilobytes (a pasted text, the answer built for it) takes its blocks from the size
// chunks and gives them back there: mapping, locking and unmapping a block of its own every time made
// each release flush the address caches of every processor. The block is wiped before it is reused.
TEST(SecretMemory, BlocksUpTo64KiBAreKeptForReuseAndWiped) {
    if (!secret_memory_stats().dontdump) {
        GTEST_SKIP() << "under AddressSanitizer secret blocks stay on the checked heap";
    }
    for (const std::size_t size : {std::size_t{5000}, std::size_t{40'000}, std::size_t{65'536}}) {
        SCOPED_TRACE(size);
        ZeroingAllocator<std::uint8_t> alloc;
        std::uint8_t* first = alloc.allocate(size);
        std::fill_n(first, size, std::uint8_t{0x6b});
        EXPECT_TRUE(excluded_from_core_dumps(first));
        alloc.deallocate(first, size);
        const std::size_t mapped = secret_memory_stats().mapped_bytes;
        std::uint8_t* again = alloc.allocate(size);
        EXPECT_EQ(secret_memory_stats().mapped_bytes, mapped); // nothing new mapped, nothing unmapped
        EXPECT_EQ(again, first);
        EXPECT_TRUE(std::all_of(again + sizeof(void*), again + size, [](std::uint8_t b) { return b == 0; }));
        alloc.deallocate(again, size);
        EXPECT_EQ(secret_memory_stats().mapped_bytes, mapped);
    }
    // Past 64 KiB a block still has a mapping of its own, given back when it is released.
    const std::size_t before = secret_memory_stats().mapped_bytes;
    {
        SecretBytes large(65'537, 0x11);
        EXPECT_GT(secret_memory_stats().mapped_bytes, before);
    }
    EXPECT_EQ(secret_memory_stats().mapped_bytes, before);
}
