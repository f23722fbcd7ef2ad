#pragma once
// An Argon2 derivation in a child process, so that stopping it gives its memory and processor back at
// once: libargon2 computes a whole derivation in one call that cannot be interrupted, and a thread left
// to finish one would keep up to 1 GiB and a core per lane for as long as a minute after a lock.
//
// The child is this same program, started again through /proc/self/exe with one argument that makes it
// derive before its own start-up begins: a constructor of this file does that, so every program that
// links the derivation serves it (the window program, the headless shell, the test suites), and no
// helper file can be missing or stale. The parameters, salt and key reach it through a pipe on its
// standard input, never its arguments or a file; the 32-byte result comes back through a pipe on its
// standard output. It is killed when the caller stops waiting, and when the thread that started it ends.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::kdf_child {

struct Argon2Input {
    std::uint32_t type = 0; // libargon2's argon2_type
    std::uint32_t version = 0;
    std::uint32_t passes = 0;
    std::uint32_t memory_kib = 0;
    std::uint32_t lanes = 0;
    std::uint32_t threads = 0;
    std::span<const std::uint8_t> salt;
    std::span<const std::uint8_t> key;
};

enum class Failure {
    NoChild, // no child could be started: the caller may derive in this process instead
    Stopped, // `go_on` answered false: the child was killed and reaped
    Refused, // libargon2 refused the parameters, or the child ended without a result
};

// The 32-byte output of the derivation, computed by a child. While it runs, `go_on` is asked about
// ten times a second (progress may be told from it); false stops it.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, Failure> derive(const Argon2Input& input,
                                                                      const std::function<bool()>& go_on);

} // namespace zorv_app::import::kdf_child
