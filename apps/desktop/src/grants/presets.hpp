#pragma once
// The built-in table of API services the loopback proxy serves. Static data: it never changes at run
// time and is not stored in the vault. Every part of the proxy, and grant minting, decides with it
// whether a service name or host is served at all.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace zorv_app::proxy {

// The proxy's fixed loopback port; grant endpoints are built from it.
inline constexpr std::uint16_t PROXY_PORT = 18787;

// One preset. Every member refers to static text, so an entry costs no allocation and lives for the
// whole process.
struct RegistryService {
    // Lower-case ASCII letters, unique in the table: the first path segment of a path-routed request
    // and the part before ":" of a grant request.
    std::string_view name;
    // Upstream host names, lower case, no trailing dot; at least one; the first is the primary host.
    std::span<const std::string_view> hosts;
    // The placeholder token handed out in place of the real one and swapped for it upstream. It keeps
    // the vendor's key prefix, so clients that check a key's shape accept it, and says plainly that
    // it is no secret. No two placeholders are equal or contain one another.
    std::string_view dummy;
    // Where the service's clients look for their token; the proxy itself never reads this.
    std::span<const std::string_view> env_vars;

    // The host path-routed requests go to. Every preset has one.
    [[nodiscard]] constexpr std::string_view primary_host() const noexcept { return hosts.front(); }
};

inline constexpr std::size_t SERVICE_COUNT = 11;

// The table, in its fixed order.
[[nodiscard]] std::span<const RegistryService, SERVICE_COUNT> services() noexcept;

// The preset with exactly this name (byte for byte, case-sensitive), or nullptr.
[[nodiscard]] const RegistryService* lookup_service(std::string_view name) noexcept;

// The preset that lists the host, after removing every trailing "." and lower-casing ASCII A-Z; no
// other trimming (a port or a blank makes the host match nothing), no Unicode folding. Nullptr for no
// match, an empty host or one of dots only.
[[nodiscard]] const RegistryService* lookup_service_by_host(std::string_view host) noexcept;

} // namespace zorv_app::proxy
