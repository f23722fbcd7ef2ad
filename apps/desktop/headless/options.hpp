#pragma once
// Command-line switches of the headless shell.

#include <chrono>
#include <cstdint>
#include <map>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace zorv_headless {

struct Options {
    std::uint16_t port = 0;                // 0: a free port chosen by the system
    std::optional<std::string> token_file; // where the token is also written, mode 0600
    // The vault file of the application state (none: no vault path), and whether vaults created here
    // get the floor key-derivation costs instead of a calibration (the real program never can).
    std::optional<std::string> vault;
    bool floor_kdf = false;
    // The application data directory ("chrome.json" lives there); none: a private directory of the
    // process's own, removed when it ends.
    std::optional<std::string> data_dir;
    // Grant-request notifications on, recorded instead of shown (GET /__zorv/test/notifications).
    bool notifications = false;
    // The token proxy: started on unlock and on proxy grants (--proxy); local servers standing in for
    // preset hosts (--upstream HOST=127.0.0.1:PORT, repeatable) and an extra upstream trust anchor
    // (--upstream-ca FILE). Test seams: the real program has none of them.
    bool proxy = false;
    // "ctl.sock" and "agent.sock" installed as the program's set-up does (in the runtime directory of
    // XDG_RUNTIME_DIR, else HOME); a shutdown over the control socket ends the shell with status 0.
    bool sockets = false;
    std::map<std::string, std::string, std::less<>> upstreams;
    std::optional<std::string> upstream_ca;
    // The updater: the release feed's URL, the only trust anchors of its HTTPS connections (a PEM file),
    // the base64 of the key packages are signed with, and the root of the install layout updates go
    // into. Test seams: the real program's endpoint and key are fixed at build time, it trusts only the
    // system's roots, and it installs where it was started from.
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_ca;
    std::optional<std::string> update_pubkey;
    std::optional<std::string> install_root;
    // How long the end of the run waits for work under way before it abandons it (none: the program's
    // own wait). Tests of an abandoned end shorten it.
    std::optional<std::chrono::milliseconds> end_wait;
};

inline constexpr unsigned MAX_END_WAIT_MS = 600'000;

inline constexpr const char* usage =
    "usage: zorv-headless [--port N] [--token-file PATH] [--vault PATH] [--data-dir DIR] [--floor-kdf]\n"
    "                     [--sockets] [--end-wait-ms N]\n"
    "                     [--notifications] [--proxy [--upstream HOST=127.0.0.1:PORT]... [--upstream-ca FILE]]\n"
    "                     [--update-endpoint URL] [--update-ca FILE] [--update-pubkey BASE64] [--install-root DIR]\n";

// The options, or a sentence saying what is wrong with the command line.
[[nodiscard]] std::expected<Options, std::string> parse_options(std::span<const char* const> argv);

} // namespace zorv_headless
