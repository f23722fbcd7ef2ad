#pragma once
// An in-memory keychain for tests and the headless shell, with the behaviour of the real item: a
// store replaces the one item, a fetch of a missing item is `NoItem`, a fetch of data that is not
// exactly 32 bytes or with the biometric prompt refused is `Other`, a delete of a missing item is
// fine, and the presence test neither reads data nor prompts. Faults and odd data can be planted.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "platform/keychain.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::platform::keychain {

class FakeKeychain final : public Keychain {
public:
    // Where a store fails: creating the access control (nothing touched) or adding the item (the
    // older item is already deleted by then).
    enum class StoreFault { None, AccessControl, Add };

    [[nodiscard]] std::expected<void, KeychainFailure>
    store_bio_kek(const zorv_crypto::keys::BioKek& key) override;
    [[nodiscard]] std::expected<zorv_crypto::keys::BioKek, KeychainFailure> fetch_bio_kek() override;
    void delete_bio_kek() override;
    [[nodiscard]] bool bio_kek_item_present() const override;

    void set_store_fault(StoreFault fault);
    // While set, every biometric prompt is refused (the user cancelled it).
    void set_cancel_prompts(bool cancel);
    // Puts an item with these bytes in place, of any length.
    void plant_item(std::span<const std::uint8_t> data);
    // A copy of the item's data, or nothing.
    [[nodiscard]] std::optional<zorv_crypto::SecretBytes> item() const;

    [[nodiscard]] std::size_t prompts() const; // fetches that reached the prompt
    [[nodiscard]] std::size_t stores() const;  // store calls, failed ones included
    [[nodiscard]] std::size_t deletes() const; // delete calls, including the one inside a store

private:
    mutable std::mutex mutex_;
    std::optional<zorv_crypto::SecretBytes> item_;
    StoreFault store_fault_ = StoreFault::None;
    bool cancel_prompts_ = false;
    std::size_t prompts_ = 0;
    std::size_t stores_ = 0;
    std::size_t deletes_ = 0;
};

} // namespace zorv_app::platform::keychain
