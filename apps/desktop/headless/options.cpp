#include "options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace zorv_headless {

namespace {

// The switches that take a text and keep it as given.
struct TextSwitch {
    std::string_view name;
    std::optional<std::string> Options::* slot;
};

constexpr std::array<TextSwitch, 8> TEXT_SWITCHES = {{
    {"--token-file", &Options::token_file},
    {"--vault", &Options::vault},
    {"--data-dir", &Options::data_dir},
    {"--upstream-ca", &Options::upstream_ca},
    {"--update-endpoint", &Options::update_endpoint},
    {"--update-ca", &Options::update_ca},
    {"--update-pubkey", &Options::update_pubkey},
    {"--install-root", &Options::install_root},
}};

// A whole decimal number no larger than `most`.
std::optional<unsigned> number_up_to(std::string_view text, unsigned most) {
    unsigned n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n > most) return std::nullopt;
    return n;
}

} // namespace

std::expected<Options, std::string> parse_options(std::span<const char* const> argv) {
    Options o;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string_view a = argv[i];
        const auto value = [&](std::string_view name) -> std::expected<std::string, std::string> {
            if (i + 1 >= argv.size()) {
                return std::unexpected(std::string(name) + " needs a value");
            }
            return std::string(argv[++i]);
        };
        if (a == "--port") {
            auto v = value(a);
            if (!v) {
                return std::unexpected(v.error());
            }
            const auto port = number_up_to(*v, 65535);
            if (!port) {
                return std::unexpected("--port takes a number from 0 to 65535");
            }
            o.port = static_cast<std::uint16_t>(*port);
        } else if (a == "--end-wait-ms") {
            auto v = value(a);
            if (!v) {
                return std::unexpected(v.error());
            }
            const auto ms = number_up_to(*v, MAX_END_WAIT_MS);
            if (!ms) {
                return std::unexpected("--end-wait-ms takes a number from 0 to " + std::to_string(MAX_END_WAIT_MS));
            }
            o.end_wait = std::chrono::milliseconds(*ms);
        } else if (const auto text = std::ranges::find(TEXT_SWITCHES, a, &TextSwitch::name);
                   text != TEXT_SWITCHES.end()) {
            auto v = value(a);
            if (!v) {
                return std::unexpected(v.error());
            }
            o.*(text->slot) = std::move(*v);
        } else if (a == "--sockets") {
            o.sockets = true;
        } else if (a == "--floor-kdf") {
            o.floor_kdf = true;
        } else if (a == "--proxy") {
            o.proxy = true;
        } else if (a == "--upstream") {
            auto v = value(a);
            if (!v) {
                return std::unexpected(v.error());
            }
            // Loopback addresses only: the seam cannot send a preset's secret anywhere else.
            const auto eq = v->find('=');
            const std::string_view addr = eq == std::string::npos ? std::string_view() : std::string_view(*v).substr(eq + 1);
            unsigned port = 0;
            const auto colon = addr.rfind(':');
            const std::string_view port_text = colon == std::string_view::npos ? std::string_view() : addr.substr(colon + 1);
            const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
            if (eq == 0 || !addr.starts_with("127.0.0.1:") || ec != std::errc() ||
                end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
                return std::unexpected("--upstream takes HOST=127.0.0.1:PORT");
            }
            o.upstreams.insert_or_assign(v->substr(0, eq), std::string(addr));
        } else if (a == "--notifications") {
            o.notifications = true;
        } else {
            return std::unexpected("unknown switch " + std::string(a));
        }
    }
    return o;
}

} // namespace zorv_headless
