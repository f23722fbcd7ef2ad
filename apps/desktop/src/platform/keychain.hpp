#pragma once
// The platform keychain as the state sees it: whether the item that holds the biometric key exists.
// Reading, storing and deleting the key come with the biometric commands.

namespace zorv_app::platform::keychain {

class BioKeychain {
public:
    virtual ~BioKeychain() = default;
    // Whether the keychain holds the biometric key item. Never prompts, never reads the key; every
    // failure of the query answers false.
    [[nodiscard]] virtual bool bio_kek_item_present() const = 0;
};

// The Linux keychain: there is no keychain with biometric access control, so no biometric key item
// can exist.
class NoBioKeychain final : public BioKeychain {
public:
    [[nodiscard]] bool bio_kek_item_present() const override { return false; }
};

} // namespace zorv_app::platform::keychain
