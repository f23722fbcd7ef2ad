#include "platform/fake_keychain.hpp"

namespace zorv_app::platform::keychain {

std::expected<void, KeychainFailure> FakeKeychain::store_bio_kek(const zorv_crypto::keys::BioKek& key) {
    std::lock_guard lock(mutex_);
    ++stores_;
    if (store_fault_ == StoreFault::AccessControl) {
        return std::unexpected(KeychainFailure::Other);
    }
    ++deletes_;
    item_.reset();
    if (store_fault_ == StoreFault::Add) {
        return std::unexpected(KeychainFailure::Other);
    }
    item_ = zorv_crypto::to_secret_bytes(key.bytes());
    return {};
}

std::expected<zorv_crypto::keys::BioKek, KeychainFailure> FakeKeychain::fetch_bio_kek() {
    std::lock_guard lock(mutex_);
    if (!item_) {
        return std::unexpected(KeychainFailure::NoItem);
    }
    ++prompts_;
    if (cancel_prompts_ || item_->size() != zorv_crypto::keys::KEY_BYTES) {
        return std::unexpected(KeychainFailure::Other);
    }
    return zorv_crypto::keys::BioKek(std::span<const std::uint8_t, zorv_crypto::keys::KEY_BYTES>(
        item_->data(), zorv_crypto::keys::KEY_BYTES));
}

void FakeKeychain::delete_bio_kek() {
    std::lock_guard lock(mutex_);
    ++deletes_;
    item_.reset();
}

bool FakeKeychain::bio_kek_item_present() const {
    std::lock_guard lock(mutex_);
    return item_.has_value();
}

void FakeKeychain::set_store_fault(StoreFault fault) {
    std::lock_guard lock(mutex_);
    store_fault_ = fault;
}

void FakeKeychain::set_cancel_prompts(bool cancel) {
    std::lock_guard lock(mutex_);
    cancel_prompts_ = cancel;
}

void FakeKeychain::plant_item(std::span<const std::uint8_t> data) {
    std::lock_guard lock(mutex_);
    item_ = zorv_crypto::to_secret_bytes(data);
}

std::optional<zorv_crypto::SecretBytes> FakeKeychain::item() const {
    std::lock_guard lock(mutex_);
    return item_;
}

std::size_t FakeKeychain::prompts() const {
    std::lock_guard lock(mutex_);
    return prompts_;
}

std::size_t FakeKeychain::stores() const {
    std::lock_guard lock(mutex_);
    return stores_;
}

std::size_t FakeKeychain::deletes() const {
    std::lock_guard lock(mutex_);
    return deletes_;
}

} // namespace zorv_app::platform::keychain
