#pragma once
// The platform keychain as biometric unlock uses it: one item that holds the 32-byte biometric key,
// released only after a check against the enrolled biometrics. The core's biometric operations store,
// fetch and delete the key through `zorv_core::biometric::BioKeychain`; the application's port is
// that interface plus the one query the vault status needs, whether the item exists, which must
// never show the biometric prompt that a fetch shows.
//
// Implementations: `LinuxKeychain` (linux_keychain.hpp) for the real program and `FakeKeychain`
// (fake_keychain.hpp) for tests and the headless shell.

#include "zorv/core/biometric.hpp"

namespace zorv_app::platform::keychain {

// Why a fetch gave no key: `NoItem` when the keychain holds none (a stale enrolment), `Other` for
// everything else (a cancelled or failed biometric check, data that is not exactly 32 bytes).
using KeychainFailure = zorv_core::biometric::KeychainFailure;

class Keychain : public zorv_core::biometric::BioKeychain {
public:
    // Whether the keychain holds the biometric key item. Never prompts, never reads the key; every
    // failure of the query answers false.
    [[nodiscard]] virtual bool bio_kek_item_present() const = 0;
};

} // namespace zorv_app::platform::keychain
