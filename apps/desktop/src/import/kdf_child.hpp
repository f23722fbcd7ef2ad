#pragma once
// An Argon2 derivation in a worker process, so that stopping it gives its memory and processor back at
// once: libargon2 computes a whole derivation in one call that cannot be interrupted, and a thread left
// to finish one would keep up to 1 GiB and a core per lane for as long as a minute after a lock.
//
// The workers come from a small service that the program forks first thing, once it has made itself not
// dumpable and before any library has started a thread (`start_service`). A fork keeps the
// not-dumpable flag and the core-file limit, where an exec would give them up; no exec happens here, so
// neither the service nor a worker is ever open to another process of the user (no trace, no
// /proc/<pid>/mem, no /proc/<pid>/fd), from its first instruction to its last. For each derivation the
// caller makes a socket pair and hands one end to the service, which forks a worker holding it and sends
// the worker's pidfd back through that end. The parameters, salt and key then go from the caller to the
// worker alone, never through the service, which holds no secret; the 32-byte result comes back the same
// way. The caller kills the worker through its pidfd (never a pid that may have been reused) when it
// stops waiting. The service dies with the program's main thread, a worker with the service, and
// neither keeps any descriptor of the program but its own socket.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::kdf_child {

// Forks the derivation service. Call right after the process was made not dumpable, while it has one
// thread: a process forked from one with several may only make system calls, and the service would
// serve as long as the program runs (the programs call it before any library is initialised:
// runtime/early_start.cpp). Gives a sentence when no service runs; derivations then run in the
// caller's process (`Failure::NoChild`). A later call forks nothing and gives the first call's answer.
[[nodiscard]] std::string start_service() noexcept;

// The service's process id; 0 when none was started, or once it was found to have ended (and was
// reaped).
[[nodiscard]] pid_t service_pid() noexcept;

// The service's pidfd, which turns readable when the service has ended; -1 when none runs. It stays
// open for the process's life (or until an exec), so its number never names another descriptor.
[[nodiscard]] int service_pidfd() noexcept;

// Reaps a service that has ended (killed from outside), so that it does not stay a zombie of the
// program; waits for it to end, so call it once the pidfd has turned readable. The shared runtime
// watches for that (runtime/kdf_service.hpp); a derivation that finds the service gone reaps it too.
// Later derivations find no service.
void reap_service() noexcept;

// Ends the service (and with it any worker) and reaps it before returning: for a process about to
// replace itself (exec), whose new image would otherwise inherit it as a child it does not know and
// never reaps. Later derivations find no service.
void end_service() noexcept;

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
    NoChild, // no worker could be had (no service in this program, or it has ended): the caller may
             // derive in its own process instead
    Stopped, // `go_on` answered false: the worker was killed and is gone
    Refused, // libargon2 refused the parameters
    Ended,   // the worker ended without an answer: killed from outside, or by the out-of-memory killer
};

// The 32-byte output of the derivation, computed by a worker. While it runs, `go_on` is asked about
// ten times a second (progress may be told from it); false stops it.
[[nodiscard]] std::expected<zorv_crypto::SecretBytes, Failure> derive(const Argon2Input& input,
                                                                      const std::function<bool()>& go_on);

} // namespace zorv_app::import::kdf_child
