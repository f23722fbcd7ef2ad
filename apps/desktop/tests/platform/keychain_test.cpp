// The fake keychain behaves like the one keychain item it stands for, so that what the biometric
// flows are tested against is what they will meet.

#include <gtest/gtest.h>

#include <vector>

#include "platform/fake_keychain.hpp"
#include "zorv/crypto/keys.hpp"

namespace zorv_app::platform::keychain {
namespace {

using zorv_crypto::keys::BioKek;
using zorv_crypto::keys::random_key;

std::vector<std::uint8_t> bytes_of(const BioKek& k) {
    return {k.bytes().begin(), k.bytes().end()};
}

TEST(FakeKeychain, HoldsOneItemThatAStoreReplaces) {
    FakeKeychain keychain;
    const auto missing = keychain.fetch_bio_kek();
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), KeychainFailure::NoItem);
    EXPECT_EQ(keychain.prompts(), 0u) << "no prompt for an item that is not there";

    const auto first = random_key<BioKek>();
    const auto second = random_key<BioKek>();
    ASSERT_TRUE(keychain.store_bio_kek(first));
    ASSERT_TRUE(keychain.store_bio_kek(second));
    const auto fetched = keychain.fetch_bio_kek();
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(bytes_of(*fetched), bytes_of(second));
    EXPECT_EQ(keychain.prompts(), 1u);

    // The presence test neither prompts nor reads.
    EXPECT_TRUE(keychain.bio_kek_item_present());
    EXPECT_EQ(keychain.prompts(), 1u);
    keychain.delete_bio_kek();
    EXPECT_FALSE(keychain.bio_kek_item_present());
    keychain.delete_bio_kek(); // deleting nothing is fine
    EXPECT_EQ(keychain.fetch_bio_kek().error(), KeychainFailure::NoItem);
}

TEST(FakeKeychain, DataOfAnyOtherLengthOrARefusedPromptIsNoKeyButNoMissingItem) {
    FakeKeychain keychain;
    for (const std::size_t length : {31u, 33u}) {
        keychain.plant_item(std::vector<std::uint8_t>(length, 1));
        const auto fetched = keychain.fetch_bio_kek();
        ASSERT_FALSE(fetched.has_value());
        EXPECT_EQ(fetched.error(), KeychainFailure::Other) << length;
    }
    ASSERT_TRUE(keychain.store_bio_kek(random_key<BioKek>()));
    keychain.set_cancel_prompts(true);
    EXPECT_EQ(keychain.fetch_bio_kek().error(), KeychainFailure::Other);
    EXPECT_TRUE(keychain.bio_kek_item_present()) << "a cancelled prompt keeps the item";
}

TEST(FakeKeychain, AFailedStoreLeavesNoItemBehindOnlyWhenTheAddFailed) {
    FakeKeychain keychain;
    ASSERT_TRUE(keychain.store_bio_kek(random_key<BioKek>()));
    keychain.set_store_fault(FakeKeychain::StoreFault::AccessControl);
    EXPECT_FALSE(keychain.store_bio_kek(random_key<BioKek>()));
    EXPECT_TRUE(keychain.bio_kek_item_present()) << "no access control: the keychain is not touched";
    keychain.set_store_fault(FakeKeychain::StoreFault::Add);
    EXPECT_FALSE(keychain.store_bio_kek(random_key<BioKek>()));
    EXPECT_FALSE(keychain.bio_kek_item_present()) << "the older item is deleted before the add";
}

} // namespace
} // namespace zorv_app::platform::keychain
