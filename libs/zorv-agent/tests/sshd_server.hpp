#pragma once
// A throwaway OpenSSH server on 127.0.0.1: its own configuration, host key and authorized key, on a
// free port, admitting the current user by public key only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "child_process.hpp"
#include "test_process.hpp"

namespace zorv_agent::test {

inline int free_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
        port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
}

inline bool accepts_connections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

class SshServer {
public:
    static constexpr const char* kSshd = "/usr/sbin/sshd";

    // Starts sshd admitting `authorized_line`; `ready()` tells whether it listens.
    SshServer(const zorv_core::test::ScratchDir& dir, const std::string& authorized_line) : dir_(dir) {
        using zorv_core::test::run_shell;
        using zorv_core::test::write_file;
        // sshd refuses to start as root without its privilege-separation directory.
        run_shell("mkdir -p /run/sshd && chmod 0755 /run/sshd");
        if (run_shell("ssh-keygen -q -t ed25519 -N '' -f '" + dir.file("host_key") + "' </dev/null").status != 0) return;
        write_file(dir.file("authorized_keys"), authorized_line + "\n");
        port_ = free_loopback_port();
        write_file(dir.file("sshd_config"),
                   "Port " + std::to_string(port_) + "\nListenAddress 127.0.0.1\nHostKey " + dir.file("host_key") +
                       "\nPidFile " + dir.file("sshd.pid") + "\nAuthorizedKeysFile " + dir.file("authorized_keys") +
                       "\nStrictModes no\nPubkeyAuthentication yes\nPasswordAuthentication no\n"
                       "KbdInteractiveAuthentication no\nUsePAM no\nPermitRootLogin prohibit-password\n"
                       "AuthenticationMethods publickey\nLogLevel VERBOSE\n");
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kSshd, "-D", "-e", "-f", dir.file("sshd_config")}, dir.file("sshd.log"));
        for (int i = 0; i < 100 && !accepts_connections(port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ready_ = accepts_connections(port_);
    }

    [[nodiscard]] bool ready() const { return ready_; }
    [[nodiscard]] std::string log() const { return zorv_core::test::read_file(dir_.file("sshd.log")); }

    // `ssh` to this server running `echo zorv-login-ok`, with the agent at `agent_socket` as the only
    // source of keys; standard error is folded into the output.
    [[nodiscard]] zorv_core::test::ProcessResult login(const std::string& agent_socket) const {
        return zorv_core::test::run_shell(
            "ssh -F /dev/null -o IdentityAgent='" + agent_socket + "' -o IdentityFile='" + dir_.file("no-such-key") +
            "' -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR"
            " -o PreferredAuthentications=publickey -p " + std::to_string(port_) +
            " \"$(id -un)\"@127.0.0.1 echo zorv-login-ok 2>&1 </dev/null");
    }

private:
    const zorv_core::test::ScratchDir& dir_;
    int port_ = 0;
    std::unique_ptr<ChildProcess> process_;
    bool ready_ = false;
};

} // namespace zorv_agent::test
