// Serves the control socket with a scripted handler, for tests that speak the protocol from outside.
// Usage: zorv_ctl_test_server RECORD_FILE. Puts "ctl.sock" in place as the program would (from
// XDG_RUNTIME_DIR or HOME), prints "ready", and serves until a shutdown request. Every request that
// reaches the handler is appended to RECORD_FILE as one line: the operation index and whether a peer
// process id came with it. Answers: ping -> pong (state "locked"), unlock -> the error "locked",
// shutdown -> unit, then exit 0, anything else -> unit. An inject writes "slot N\n" to each of its
// three descriptors and closes them. Exits 1 when another instance answers on the socket.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "ipc/listen.hpp"

namespace {

using namespace zorv_app::ipc;

class Scripted : public listen::Handler {
public:
    explicit Scripted(std::string record) : record_(std::move(record)) {}

    listen::HandleResult handle(Request request, std::optional<std::int32_t> pid) override {
        note(std::to_string(request.op.index()) + (pid ? " pid" : " nopid"));
        if (auto* ping = std::get_if<request::Ping>(&request.op)) {
            if (ping->protocol != 1) return {Reply(std::unexpected(ReplyError(Unsupported{}))), false};
            return {Reply(response::Pong{1, "1.0.1", false}), false};
        }
        if (std::holds_alternative<request::Unlock>(request.op)) {
            return {Reply(std::unexpected(ReplyError(zorv_app::error::IpcError::Locked))), false};
        }
        return {Reply(response::Unit{}), std::holds_alternative<request::Shutdown>(request.op)};
    }

    void quit() override { std::_Exit(0); }

    void inject(zorv_core::UniqueFd connection, InjectSpec, scm_rights::Slots fds) override {
        note("10 inject");
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (!fds[i]) continue;
            const std::string line = "slot " + std::to_string(i) + "\n";
            [[maybe_unused]] auto n = ::write(fds[i].get(), line.data(), line.size());
        }
        connection.reset();
    }

private:
    void note(const std::string& line) {
        std::lock_guard g(m_);
        std::ofstream(record_, std::ios::app) << line << '\n';
    }
    std::mutex m_;
    std::string record_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s RECORD_FILE\n", argv[0]);
        return 2;
    }
    auto established = listen::establish();
    if (!established) {
        std::fprintf(stderr, "establish failed: %d\n", static_cast<int>(established.error()));
        return established.error() == listen::ListenError::InUse ? 1 : 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    listen::serve(established->fd.get(), std::make_shared<Scripted>(argv[1]));
    return 0;
}
