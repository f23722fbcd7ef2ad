#pragma once
// The local certificate authority through which the proxy terminates its clients' TLS: its files on
// disk, their one-time loading or creation, the trust step, and one TLS server configuration per
// intercepted host (a leaf signed by the authority, kept a day).
//
// Files live in the CA directory: `ZORV_MITM_CA_DIR` when set (used as it is), else
// `$XDG_DATA_HOME/wemblo.zorv.desktop` (default `~/.local/share/...`), else `./wemblo.zorv.desktop`.
// The directory must be a real directory of this user and is kept at mode 0700; both PEM files are
// regular files of this user with mode 0600 from their first byte.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

using SSL_CTX = struct ssl_ctx_st;

namespace zorv_app::mitm_ca {

// A TLS server configuration (an OpenSSL context) shared by every handshake for one host.
using ServerConfig = std::shared_ptr<SSL_CTX>;

// Where the authority's files live.
[[nodiscard]] std::filesystem::path ca_dir();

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

// System trust is never changed on the user's behalf: unless `ZORV_SKIP_MITM_TRUST` is set, prints
// the certificate's path and the ways to trust it to standard error, once per certificate (the
// marker "mitm-ca.trusted" holds the SHA-256 fingerprint of the certificate it was written for).
void try_install_trust();

// Test seams. The monotonic clock of the leaf cache, and the end of the process-wide state so that a
// test can load the authority again from another directory.
void set_clock_for_tests(std::function<std::chrono::steady_clock::time_point()> clock);
void reset_for_tests();

} // namespace zorv_app::mitm_ca
