#include "shell/page_channel.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <sodium.h>

#include <array>
#include <memory>

#include "zorv/core/base64.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::shell::page_channel {

namespace {

constexpr std::size_t POINT_BYTES = 65; // 0x04 || x || y
constexpr std::size_t NONCE_BYTES = 12;
constexpr std::size_t TAG_BYTES = 16;
constexpr std::string_view INFO = "zorv page channel v1";
constexpr std::string_view FROM_PAGE = "page";
constexpr std::string_view FROM_PROGRAM = "program";

using Point = std::array<std::uint8_t, POINT_BYTES>;

// Frees an OpenSSL object with its own free function.
template <auto Free>
struct Freer {
    void operator()(auto* p) const noexcept { Free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX_free>>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX_free>>;
using ParamBld = std::unique_ptr<OSSL_PARAM_BLD, Freer<OSSL_PARAM_BLD_free>>;
using Params = std::unique_ptr<OSSL_PARAM, Freer<OSSL_PARAM_free>>;

const unsigned char* bytes_of(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

std::string base64_of(std::span<const std::uint8_t> bytes) {
    return zorv_core::base64::encode(bytes, zorv_core::base64::Alphabet::Standard, true);
}

// The page's point, checked to lie on the curve.
Pkey peer_key(std::span<const std::uint8_t> point) {
    ParamBld build(OSSL_PARAM_BLD_new());
    if (!build || OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) != 1) {
        return nullptr;
    }
    Params params(OSSL_PARAM_BLD_to_param(build.get()));
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        return nullptr;
    }
    Pkey key(raw);
    PkeyCtx check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1) return nullptr;
    return key;
}

bool point_of(EVP_PKEY* key, Point& out) {
    std::size_t written = 0;
    return EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out.data(), out.size(),
                                           &written) == 1 &&
           written == POINT_BYTES && out[0] == 0x04;
}

// HKDF-SHA-256 of the shared secret, salted with both points (the page's first).
bool derive_channel_key(EVP_PKEY* own, EVP_PKEY* peer, const Point& page, const Point& program, ChannelKey& out) {
    PkeyCtx agree(EVP_PKEY_CTX_new_from_pkey(nullptr, own, nullptr));
    zorv_crypto::SecretBytes shared(32);
    std::size_t shared_len = shared.size();
    if (!agree || EVP_PKEY_derive_init(agree.get()) != 1 || EVP_PKEY_derive_set_peer(agree.get(), peer) != 1 ||
        EVP_PKEY_derive(agree.get(), shared.data(), &shared_len) != 1 || shared_len != shared.size()) {
        return false;
    }
    std::array<std::uint8_t, 2 * POINT_BYTES> salt{};
    std::copy(page.begin(), page.end(), salt.begin());
    std::copy(program.begin(), program.end(), salt.begin() + POINT_BYTES);
    EVP_KDF* hkdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    KdfCtx kdf(hkdf != nullptr ? EVP_KDF_CTX_new(hkdf) : nullptr);
    EVP_KDF_free(hkdf);
    if (!kdf) return false;
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(INFO.data()), INFO.size()),
        OSSL_PARAM_construct_end(),
    };
    return EVP_KDF_derive(kdf.get(), out.mutable_bytes().data(), out.bytes().size(), params) == 1;
}

} // namespace

std::expected<std::string, ChannelError> Channel::open(std::string_view page_key) {
    close();
    const auto decoded = zorv_core::base64::decode(page_key, zorv_core::base64::Rules{});
    if (!decoded || decoded->size() != POINT_BYTES) return std::unexpected(ChannelError::BadKey);
    Point page{};
    std::copy(decoded->begin(), decoded->end(), page.begin());
    const Pkey peer = peer_key(page);
    if (!peer) return std::unexpected(ChannelError::BadKey);

    // A key pair for this page only: its private half is freed (and cleared by the library) here.
    const Pkey own(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Point program{};
    ChannelKey key;
    const bool agreed = own && point_of(own.get(), program) && derive_channel_key(own.get(), peer.get(), page, program, key);
    // The agreement's arithmetic and the derivation ran in frames below this one.
    zorv_crypto::wipe_stack_below();
    if (!agreed) return std::unexpected(ChannelError::Crypto);
    key_.emplace(std::move(key));
    return base64_of(program);
}

std::expected<zorv_crypto::SecretString, ChannelError> Channel::unseal(std::string_view sealed) const {
    if (!key_) return std::unexpected(ChannelError::NotOpen);
    const auto bytes = zorv_core::base64::decode(sealed, zorv_core::base64::Rules{});
    if (!bytes || bytes->size() < NONCE_BYTES + TAG_BYTES) return std::unexpected(ChannelError::Malformed);
    const std::size_t text_len = bytes->size() - NONCE_BYTES - TAG_BYTES;
    zorv_crypto::SecretString text(text_len, '\0');
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool opened =
        ctx && EVP_DecryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key_->data(), bytes->data(), nullptr) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(FROM_PAGE), static_cast<int>(FROM_PAGE.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(text.data()), &len,
                          bytes->data() + NONCE_BYTES, static_cast<int>(text_len)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(TAG_BYTES),
                            const_cast<std::uint8_t*>(bytes->data() + NONCE_BYTES + text_len)) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(text.data()) + len, &len) == 1;
    ctx.reset();
    zorv_crypto::wipe_stack_below();
    if (!opened) return std::unexpected(ChannelError::Forged); // `text` wipes what was written
    return text;
}

std::expected<std::string, ChannelError> Channel::seal(std::string_view text) const {
    if (!key_) return std::unexpected(ChannelError::NotOpen);
    std::vector<std::uint8_t> out(NONCE_BYTES + text.size() + TAG_BYTES);
    zorv_crypto::rng::fill(std::span(out).first(NONCE_BYTES));
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    const bool sealed =
        ctx && EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_gcm(), key_->data(), out.data(), nullptr) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(FROM_PROGRAM), static_cast<int>(FROM_PROGRAM.size())) ==
            1 &&
        EVP_EncryptUpdate(ctx.get(), out.data() + NONCE_BYTES, &len, bytes_of(text), static_cast<int>(text.size())) ==
            1 &&
        EVP_EncryptFinal_ex(ctx.get(), out.data() + NONCE_BYTES + len, &len) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(TAG_BYTES),
                            out.data() + NONCE_BYTES + text.size()) == 1;
    ctx.reset();
    zorv_crypto::wipe_stack_below();
    if (!sealed) return std::unexpected(ChannelError::Crypto);
    return base64_of(out);
}

void Channel::close() noexcept {
    key_.reset();
}

} // namespace zorv_app::shell::page_channel
