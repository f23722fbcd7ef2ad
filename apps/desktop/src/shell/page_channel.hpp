#pragma once
// The sealed road between the page and the program. Every command the page sends and every answer it
// gets crosses the web view's message handler as AES-256-GCM ciphertext under a key agreed with that
// page alone (ECDH on P-256, then HKDF-SHA-256 over both public keys). WebKit copies each message
// through buffers and a script engine of its own in this process, which no wipe of ours reaches; with
// the channel those copies are ciphertext whose key is gone once the program has closed the channel
// and the page's web process has ended, as both do on every lock.
//
// Wire forms (base64 with padding): a public key is the 65-byte uncompressed P-256 point; a sealed
// text is nonce (12) || ciphertext || tag (16), its associated data "page" from the page and "program"
// from the program.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/page_channel_error.hpp"
#include "zorv/crypto/keys.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::shell::page_channel {

struct ChannelKeyTag {};
using ChannelKey = zorv_crypto::keys::Key32<ChannelKeyTag>;

class Channel {
public:
    // Agrees a key with the page whose public key is `page_key` and gives the program's public key
    // for the page; the key of an earlier page is dropped first, whatever the outcome.
    [[nodiscard]] std::expected<std::string, ChannelError> open(std::string_view page_key);
    // The text the page sealed.
    [[nodiscard]] std::expected<zorv_crypto::SecretString, ChannelError> unseal(std::string_view sealed) const;
    // `text` sealed for the page.
    [[nodiscard]] std::expected<std::string, ChannelError> seal(std::string_view text) const;
    // Drops the key: nothing sealed under it opens or is sealed any more.
    void close() noexcept;
    [[nodiscard]] bool is_open() const noexcept { return key_.has_value(); }

private:
    std::optional<ChannelKey> key_;
};

} // namespace zorv_app::shell::page_channel
