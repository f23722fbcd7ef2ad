#include "platform/linux_keychain.hpp"

namespace zorv_app::platform::keychain {

std::expected<void, KeychainFailure> LinuxKeychain::store_bio_kek(const zorv_crypto::keys::BioKek& /*key*/) {
    return std::unexpected(KeychainFailure::Other);
}

std::expected<zorv_crypto::keys::BioKek, KeychainFailure> LinuxKeychain::fetch_bio_kek() {
    return std::unexpected(KeychainFailure::Other);
}

void LinuxKeychain::delete_bio_kek() {}

bool LinuxKeychain::bio_kek_item_present() const {
    return false;
}

} // namespace zorv_app::platform::keychain
