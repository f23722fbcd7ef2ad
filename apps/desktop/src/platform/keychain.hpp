#pragma once
// The platform keychain as the vault status sees it: whether the item that holds the biometric key
// exists. Storing, fetching and deleting the key go through the core's `biometric::BioKeychain`;
// this query is apart from them because it must never show the biometric prompt that a fetch shows.

namespace zorv_app::platform::keychain {

class BioKeyPresence {
public:
    virtual ~BioKeyPresence() = default;
    // Whether the keychain holds the biometric key item. Never prompts, never reads the key; every
    // failure of the query answers false.
    [[nodiscard]] virtual bool bio_kek_item_present() const = 0;
};

// The Linux keychain: there is no keychain with biometric access control, so no biometric key item
// can exist.
class NoBioKeychain final : public BioKeyPresence {
public:
    [[nodiscard]] bool bio_kek_item_present() const override { return false; }
};

} // namespace zorv_app::platform::keychain
