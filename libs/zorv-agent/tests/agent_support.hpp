#pragma once
// What the agent's tests share: a key provider over a fixed list, a counting observer, keys made from
// seeds, and a raw protocol client over a Unix socket.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorv/agent/handle.hpp"
#include "zorv/agent/sign.hpp"
#include "zorv/core/agent_boundary.hpp"

namespace zorv_agent::test {

using zorv_core::agent_boundary::AgentKey;
using zorv_core::agent_boundary::KeyProvider;
using zorv_core::agent_boundary::Lifetime;
using zorv_core::agent_boundary::ServedKey;
using zorv_core::agent_boundary::WallTime;

inline std::vector<std::uint8_t> seed_of(std::uint8_t fill) {
    return std::vector<std::uint8_t>(32, fill);
}

// A key for `seed` whose blob is the one derived from it, expiring at `expires`.
inline AgentKey key_for(std::span<const std::uint8_t> seed, std::string comment, WallTime expires) {
    auto blob = sign::public_blob_of(seed);
    auto key = AgentKey::make(blob.value_or(std::vector<std::uint8_t>{}), std::move(comment),
                              zorv_crypto::SecretBytes(seed.begin(), seed.end()), Lifetime{1, 0}, WallTime{});
    key.expires_at = expires;
    return key;
}

// Serves a fixed list of keys in order; records how often each operation ran.
class ListProvider final : public KeyProvider {
public:
    std::vector<ServedKey> served_keys() const override {
        std::lock_guard held(mutex_);
        ++listed;
        std::vector<ServedKey> out;
        for (const auto& k : keys_)
            out.push_back(ServedKey::from(k));
        return out;
    }
    void with_served_keys(const std::function<void(std::span<const AgentKey>)>& use) const override {
        std::lock_guard held(mutex_);
        ++used;
        use(keys_);
    }
    void revoke_all() override {
        std::lock_guard held(mutex_);
        keys_.clear();
    }
    void add(AgentKey key) {
        std::lock_guard held(mutex_);
        keys_.push_back(std::move(key));
    }

    mutable std::atomic<int> listed{0};
    mutable std::atomic<int> used{0};

private:
    mutable std::mutex mutex_;
    std::vector<AgentKey> keys_;
};

class CountingObserver final : public handle::RevocationObserver {
public:
    void keys_revoked() override { ++calls; }
    std::atomic<int> calls{0};
};

inline void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void put_string(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> s) {
    put_u32(out, static_cast<std::uint32_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}

inline std::vector<std::uint8_t> sign_request_body(std::span<const std::uint8_t> blob,
                                                   std::span<const std::uint8_t> data, std::uint32_t flags = 0) {
    std::vector<std::uint8_t> body{13};
    put_string(body, blob);
    put_string(body, data);
    put_u32(body, flags);
    return body;
}

inline std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
           b[at + 3];
}

// A blocking client of one agent connection.
class Client {
public:
    explicit Client(const std::filesystem::path& socket_path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Client() {
        if (fd_ >= 0) ::close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    [[nodiscard]] bool connected() const { return fd_ >= 0; }
    [[nodiscard]] int fd() const { return fd_; }

    bool send_raw(std::span<const std::uint8_t> bytes) const {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool send_frame(std::span<const std::uint8_t> body) const {
        std::vector<std::uint8_t> frame;
        put_string(frame, body);
        return send_raw(frame);
    }
    // The next reply body, or none when the agent closed the connection (or an error came first).
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> read_frame() const {
        std::uint8_t prefix[4];
        if (!read_exact(prefix, 4)) return std::nullopt;
        std::vector<std::uint8_t> body(get_u32(prefix, 0));
        if (!read_exact(body.data(), body.size())) return std::nullopt;
        return body;
    }
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> request(std::span<const std::uint8_t> body) const {
        if (!send_frame(body)) return std::nullopt;
        return read_frame();
    }
    // True when the peer closed the connection without sending a single byte.
    [[nodiscard]] bool closed_without_bytes() const {
        std::uint8_t b = 0;
        for (;;) {
            const ssize_t n = ::recv(fd_, &b, 1, 0);
            if (n < 0 && errno == EINTR) continue;
            return n == 0 || (n < 0 && errno == ECONNRESET);
        }
    }

private:
    bool read_exact(std::uint8_t* out, std::size_t len) const {
        std::size_t got = 0;
        while (got < len) {
            const ssize_t n = ::recv(fd_, out + got, len - got, 0);
            if (n <= 0) return false;
            got += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
};

} // namespace zorv_agent::test
