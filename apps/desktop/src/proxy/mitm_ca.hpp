#pragma once
// The local certificate authority through which the proxy terminates its clients' TLS: its files on
// disk, their one-time loading or creation, the trust step, and one TLS server configuration per
// intercepted host (a leaf signed by the authority, kept a day).
//
// Files live in the CA directory, `paths::mitm_ca_dir` (base/paths.hpp): `ZORV_MITM_CA_DIR` when set,
// else the application's folder under the data home, else `./wemblo.zorv.desktop`.
// The directory must be a real directory of this user and is kept at mode 0700; both PEM files are
// regular files of this user with mode 0600 from their first byte.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

using SSL_CTX = struct ssl_ctx_st;

namespace zorv_app::mitm_ca {

// A TLS server configuration (an OpenSSL context) shared by every handshake for one host.
using ServerConfig = std::shared_ptr<SSL_CTX>;

// The certificate's path after initialising the authority; an error text starting "mitm CA" when it
// cannot be loaded or created. A failed initialisation is retried by the next call.
[[nodiscard]] std::expected<std::filesystem::path, std::string> cert_pem_path();
// The same, and the certificate file must exist ("mitm CA missing after init").
[[nodiscard]] std::expected<std::filesystem::path, std::string> ensure_ca();

// The configuration for the host: the cached one while it is younger than a day by the monotonic
// clock, else a new leaf (common name and the only alternative name = the host). TLS 1.2 and 1.3,
// ALPN "http/1.1" only (a client offering nothing else fails the handshake), the leaf alone as its
// chain, and the client's server name never consulted.
[[nodiscard]] std::expected<ServerConfig, std::string> server_config_for(std::string_view host);

// System trust is never changed on the user's behalf. The page shows how to trust the certificate, in
// the settings and when a proxy grant is minted before they were shown, and records that it showed
// them: the marker "mitm-ca.trusted" holds the SHA-256 fingerprint of the certificate they were shown
// for, so a new authority brings them up again. The marker says nothing about trust itself.
struct TrustStatus {
    std::filesystem::path cert_path;        // where the certificate is, or will be once the proxy starts
    std::optional<std::string> fingerprint; // SHA-256 as colon-separated upper-case hex; none before it exists
    bool shown = false;                     // the instructions were shown for this certificate
};

// The certificate and the marker as they are on disk; the authority is never created here.
[[nodiscard]] TrustStatus trust_status();
// Whether a proxy grant should bring the instructions up: the certificate exists, they were not shown
// for it, and `ZORV_SKIP_MITM_TRUST` is not set (to any value, the empty one too).
[[nodiscard]] bool instructions_due();
// Writes the marker for the certificate on disk; false when there is none, or the marker could not be
// written.
[[nodiscard]] bool mark_instructions_shown();

// Ready-to-paste shell commands that trust the certificate at `cert`, its path quoted for a POSIX shell.
struct TrustCommands {
    std::string system; // every program of the machine: the system store, as root
    std::string nss;    // browsers and tools that read the user's NSS database (Chromium, curl built on NSS)
    std::string curl;   // one curl command
    std::string env;    // programs built on OpenSSL started from this shell (its whole trust store)
};
[[nodiscard]] TrustCommands trust_commands(const std::filesystem::path& cert);

// Test seams. The monotonic clock of the leaf cache, and the end of the process-wide state so that a
// test can load the authority again from another directory.
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);
void reset_for_tests();

} // namespace zorv_app::mitm_ca
