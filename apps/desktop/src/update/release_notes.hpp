#pragma once
// The release notes compiled into the program (the page's "whats-new.json") and the what's-new step:
// after an upgrade the releases the user has not seen yet go to the page as "zorv://whats-new", until
// the page dismisses them, which records the running version as seen.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"

namespace zorv_app {
class AppHandle;
}

namespace zorv_app::update {

using WhatsNewReleaseDto = events::Release;
using WhatsNewSectionDto = events::ReleaseSection;

struct VersionTriple {
    std::uint64_t major = 0, minor = 0, patch = 0;
    friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// Exactly three "."-separated unsigned 64-bit decimals, each with an optional leading "+"; leading
// zeros are fine. Anything else (two or four parts, an empty part, a letter, a pre-release suffix,
// white space, a value above 2^64 - 1) gives none.
[[nodiscard]] std::optional<VersionTriple> parse_semver(std::string_view text) noexcept;

// A release-notes document: {"releases": [{"version", "date", "sections": [{"title", "items"}]}]};
// every key required, unknown keys ignored, nothing after the document.
[[nodiscard]] std::expected<std::vector<WhatsNewReleaseDto>, std::string> parse_release_notes(std::string_view text);

// The embedded document, parsed once on first use. A build whose document does not parse ends the
// process with "whats-new.json is valid".
[[nodiscard]] const std::vector<WhatsNewReleaseDto>& release_notes();
// The embedded text itself.
[[nodiscard]] std::string_view embedded_release_notes() noexcept;

// The releases above `last_seen` and not above `running`, in document order; releases whose version
// does not parse are skipped. Both bounds must parse (otherwise nothing is shown).
[[nodiscard]] std::vector<WhatsNewReleaseDto> unseen_releases(std::string_view last_seen, std::string_view running,
                                                           std::span<const WhatsNewReleaseDto> releases);

// The what's-new step of the start-up checks; quiet on every failure. `notes` stands in for the
// embedded document (tests); `running` for the program's version.
void maybe_whats_new(const AppHandle& app) noexcept;
void maybe_whats_new(const AppHandle& app, std::string_view running,
                     const std::vector<WhatsNewReleaseDto>& (*notes)()) noexcept;

// Records the running version as seen; the failure of the preference file otherwise.
[[nodiscard]] std::expected<void, error::IpcError> dismiss_whats_new(const AppHandle& app);
[[nodiscard]] std::expected<void, error::IpcError> dismiss_whats_new(const AppHandle& app, std::string_view running);

} // namespace zorv_app::update
