#include "update/updater.hpp"

#include <algorithm>
#include <cctype>

#include "base/events.hpp"
#include "runtime/app_handle.hpp"
#include "base/product.hpp"
#include "update/install.hpp"
#include "update/prefs.hpp"
#include "update/release_notes.hpp"

namespace zorv_app::update {

namespace {

UpdaterError from_transfer(const TransferError& e) {
    switch (e.kind) {
    case TransferKind::Offline: return {UpdaterErrorKind::Http, e.message};
    case TransferKind::Status: return {UpdaterErrorKind::Status, e.message};
    case TransferKind::Request: return {UpdaterErrorKind::Request, e.message};
    case TransferKind::Refused: break;
    }
    return {UpdaterErrorKind::Other, e.message};
}

UpdaterError from_signature(SignatureError e) {
    switch (e) {
    case SignatureError::NotUtf8: return {UpdaterErrorKind::SignatureNotUtf8, std::string(describe(e))};
    // Listed with the failures of the release document, not with the verifier's.
    case SignatureError::Base64: return {UpdaterErrorKind::Other, "a base64 text of the release does not decode"};
    case SignatureError::Unreadable: return {UpdaterErrorKind::Other, std::string(describe(e))};
    default: return {UpdaterErrorKind::Signature, std::string(describe(e))};
    }
}

std::shared_ptr<HttpClient> client_of(const UpdaterConfig& config) {
    return config.http ? config.http : make_https_client(HttpsOptions{});
}

} // namespace

error::IpcError map_updater_error(const UpdaterError& e) noexcept {
    switch (e.kind) {
    case UpdaterErrorKind::Http:
    case UpdaterErrorKind::Status:
    case UpdaterErrorKind::Request: return error::IpcError::UpdateOffline;
    case UpdaterErrorKind::Signature:
    case UpdaterErrorKind::SignatureNotUtf8: return error::IpcError::UpdateSignatureInvalid;
    case UpdaterErrorKind::Other: break;
    }
    std::string lowered = e.message;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lowered.find("signature") != std::string::npos ? error::IpcError::UpdateSignatureInvalid
                                                          : error::IpcError::UpdateFailed;
}

std::string expected_trusted_comment(std::string_view version) {
    return "zorv " + std::string(version) + " " + std::string(platform_key);
}

Updater::Updater(UpdaterConfig config, PublicKey key, std::string running)
    : config_(std::move(config)), key_(key), running_(std::move(running)) {}

bool has_feed(const UpdaterConfig& config) noexcept {
    return !config.endpoint.empty() && !config.public_key.empty();
}

bool has_feed(const AppHandle& app) {
    const auto config = app.try_state<UpdaterConfig>();
    return config && has_feed(*config);
}

std::expected<Updater, UpdaterError> Updater::build(const UpdaterConfig& config, std::string_view running_version) {
    if (config.endpoint.empty()) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "no update endpoint is configured"});
    if (!is_https(config.endpoint)) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the update endpoint is not https"});
    if (config.public_key.empty()) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "no update key is configured"});
    auto key = decode_public_key(config.public_key);
    if (!key) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the configured public key is not valid"});
    if (!parse_semver(running_version)) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the running version is not valid"});
    return Updater(config, *key, std::string(running_version));
}

std::expected<std::optional<UpdateOffer>, UpdaterError> Updater::check() const {
    std::string body;
    const ChunkSink sink{[&body](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t>) {
        body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
        return true;
    }};
    if (auto got = client_of(config_)->get(GetRequest{config_.endpoint, "application/json", MAX_FEED_BYTES}, sink); !got) {
        return std::unexpected(from_transfer(got.error()));
    }
    auto feed = parse_feed(body);
    if (!feed) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the release document is not valid: " + feed.error()});
    const auto offered = parse_semver(feed->version);
    if (!offered) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the release version is not valid"});
    // The feed is not signed: only a version above ours is an offer, and the package's signed comment
    // must confirm that version before anything is installed.
    if (!(*offered > *parse_semver(running_))) return std::optional<UpdateOffer>{};
    return std::optional<UpdateOffer>(UpdateOffer{
        .version = feed->version,
        .notes = feed->notes.value_or(""),
        .pub_date = feed->pub_date ? format_pub_date(*feed->pub_date) : "",
        .url = feed->url,
        .signature = feed->signature,
    });
}

std::expected<void, UpdaterError> Updater::download_and_install(const UpdateOffer& offer, const Progress& progress) const {
    if (!config_.install_root) {
        return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the program was not installed in the update layout"});
    }
    const auto offered = parse_semver(offer.version);
    if (!offered || !(*offered > *parse_semver(running_))) {
        return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the offered version is not newer"});
    }
    auto signature = decode_signature(offer.signature);
    if (!signature) return std::unexpected(from_signature(signature.error()));

    auto staged = StagedVersion::begin(*config_.install_root, offer.version);
    if (!staged) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, staged.error().message});
    bool write_failed = false;
    // A hashed signature covers the package's hash, taken as the bytes arrive: no second pass over them.
    PackageHash hash;
    const ChunkSink sink{[&](std::span<const std::uint8_t> chunk, std::optional<std::uint64_t> content_length) {
        if (signature->prehashed) hash.update(chunk);
        if (!staged->write(chunk)) {
            write_failed = true;
            return false;
        }
        if (progress) progress(chunk.size(), content_length);
        return true;
    }};
    auto got = client_of(config_)->get(GetRequest{offer.url, "application/octet-stream", MAX_PACKAGE_BYTES}, sink);
    if (write_failed) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, "the package cannot be written"});
    if (!got) return std::unexpected(from_transfer(got.error()));
    auto file = staged->finish();
    if (!file) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, file.error().message});

    const auto verified = signature->prehashed ? verify_hashed(key_, *signature, hash.final())
                                               : verify_file(key_, *signature, *file);
    if (!verified) {
        return std::unexpected(from_signature(verified.error()));
    }
    if (signature->trusted_comment != expected_trusted_comment(offer.version)) {
        return std::unexpected(UpdaterError{UpdaterErrorKind::Signature, "the signed comment names another release"});
    }
    if (auto done = staged->commit(); !done) return std::unexpected(UpdaterError{UpdaterErrorKind::Other, done.error().message});
    return {};
}

namespace {

std::expected<Updater, error::IpcError> build_for(const AppHandle& app) {
    const auto config = app.try_state<UpdaterConfig>();
    auto updater = Updater::build(config ? *config : UpdaterConfig{}, product::version);
    if (!updater) return std::unexpected(map_updater_error(updater.error()));
    return std::move(*updater);
}

// Check, then stamp: a successful check is recorded whatever it found; a failed one is not.
std::expected<std::optional<UpdateOffer>, error::IpcError> check_and_stamp(const AppHandle& app, const Updater& updater) {
    auto offer = updater.check();
    if (!offer) return std::unexpected(map_updater_error(offer.error()));
    if (auto stamped = stamp_last_checked(app); !stamped) return std::unexpected(stamped.error());
    return std::move(*offer);
}

} // namespace

std::expected<std::optional<UpdateOffer>, error::IpcError> check_update(const AppHandle& app) {
    auto updater = build_for(app);
    if (!updater) return std::unexpected(updater.error());
    return check_and_stamp(app, *updater);
}

std::expected<void, error::IpcError> download_and_install(const AppHandle& app) {
    auto updater = build_for(app);
    if (!updater) return std::unexpected(updater.error());
    auto offer = check_and_stamp(app, *updater);
    if (!offer) return std::unexpected(offer.error());
    if (!*offer) return {};
    auto installed = updater->download_and_install(**offer, [&app](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        events::update_progress(app.events(), chunk, total);
    });
    if (!installed) return std::unexpected(map_updater_error(installed.error()));
    const auto restart = app.try_state<RestartRequest>();
    if (!restart) return std::unexpected(error::IpcError::UpdateFailed);
    restart->request_restart();
    return {};
}

} // namespace zorv_app::update
