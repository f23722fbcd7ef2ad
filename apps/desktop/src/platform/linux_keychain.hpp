#pragma once
// The keychain of the Linux build. Linux has no keychain item that only the enrolled biometrics can
// release: a key kept in the user's secret store or in a file is readable by every process of the
// user and would open the vault without the password. So nothing is ever stored, every fetch fails
// as a refused check (never as a missing item, which would make the biometric open remove a
// sidecar), and no item is ever present: biometric unlock reports itself unavailable.

#include "platform/keychain.hpp"

namespace zorv_app::platform::keychain {

class LinuxKeychain final : public Keychain {
public:
    [[nodiscard]] std::expected<void, KeychainFailure>
    store_bio_kek(const zorv_crypto::keys::BioKek& key) override;
    [[nodiscard]] std::expected<zorv_crypto::keys::BioKek, KeychainFailure> fetch_bio_kek() override;
    void delete_bio_kek() override;
    [[nodiscard]] bool bio_kek_item_present() const override;
};

} // namespace zorv_app::platform::keychain
