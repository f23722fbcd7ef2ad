#pragma once
// The updater: asks the release feed for a newer signed release and installs it. It works through
// ports (the HTTP client, the install root, a restart request), so the commands and the tests drive
// the same code. Nothing is installed unless the whole package verified against the configured key and
// its trusted comment names exactly the offered version for this platform.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "update/feed.hpp"
#include "update/http.hpp"
#include "update/signature.hpp"
#include "update/updater_error.hpp"

namespace zorv_app {
class AppHandle;
}

namespace zorv_app::update {

inline constexpr std::uint64_t MAX_PACKAGE_BYTES = 256ull * 1024 * 1024;

// The code a failure answers: "update_offline", "update_signature_invalid" or "update_failed".
[[nodiscard]] error::IpcError map_updater_error(const UpdaterError& e) noexcept;

// How the updater is configured: the endpoint and key are build settings of the real program, switches
// of the headless shell. Managed on the application handle.
struct UpdaterConfig {
    std::string endpoint;                           // https URL of the release feed; empty: none
    std::string public_key;                         // base64 of the two-line key text; empty: none
    std::optional<std::filesystem::path> install_root; // none: not installed in the update layout
    std::shared_ptr<HttpClient> http;               // none: the HTTPS client with the system's roots
};

// Whether there is a release feed to ask: both an endpoint and a key are configured. A build without
// one (a distribution's package, a developer's build) is updated by other means: it runs no weekly
// check, and the page says so rather than reporting a failed check.
[[nodiscard]] bool has_feed(const UpdaterConfig& config) noexcept;
// The same for the managed configuration; none managed counts as no feed.
[[nodiscard]] bool has_feed(const AppHandle& app);

// Asked of the shell once an update is installed: relaunch from "<root>/current/zorv" after the event
// loop has ended.
class RestartRequest {
public:
    virtual ~RestartRequest() = default;
    virtual void request_restart() = 0;
};

struct UpdateOffer {
    std::string version;
    std::string notes;    // "" without notes
    std::string pub_date; // formatted; "" without a date
    std::string url;
    std::string signature;
};

class Updater {
public:
    // Fails (kind Other) without an endpoint or key, or with a key that does not decode.
    [[nodiscard]] static std::expected<Updater, UpdaterError> build(const UpdaterConfig& config,
                                                                    std::string_view running_version);

    // The offer of a release newer than the running one; none when there is none.
    [[nodiscard]] std::expected<std::optional<UpdateOffer>, UpdaterError> check() const;

    // Downloads the offered package into a partial version directory (one `progress` call per chunk),
    // verifies it and installs it. Any failure leaves the installed versions and "current" as they were.
    using Progress = std::function<void(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length)>;
    [[nodiscard]] std::expected<void, UpdaterError> download_and_install(const UpdateOffer& offer,
                                                                         const Progress& progress) const;

private:
    Updater(UpdaterConfig config, PublicKey key, std::string running);
    UpdaterConfig config_;
    PublicKey key_;
    std::string running_;
};

// The trusted comment a release for `version` must carry: "zorv <version> linux-x86_64".
[[nodiscard]] std::string expected_trusted_comment(std::string_view version);

// The two commands' bodies (run on the blocking pool by the command layer): the offer as the page
// gets it ({"version","notes","pub_date"} or null), and null after an install and a restart request.
[[nodiscard]] std::expected<std::optional<UpdateOffer>, error::IpcError> check_update(const AppHandle& app);
[[nodiscard]] std::expected<void, error::IpcError> download_and_install(const AppHandle& app);

} // namespace zorv_app::update
