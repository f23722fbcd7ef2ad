#include "update/release_notes.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/args.hpp"
#include "runtime/app_handle.hpp"
#include "base/product.hpp"
#include "update/prefs.hpp"

namespace zorv_app::update {

namespace {

using args::Json;

std::optional<std::uint64_t> parse_part(std::string_view part) noexcept {
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    if (part.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

std::expected<std::string, std::string> text_field(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
    if (!it->is_string()) return std::unexpected(args::invalid_type(*it, "a string"));
    return it->get<std::string>();
}

std::expected<const Json*, std::string> list_field(const Json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::unexpected(std::string("missing field `") + key + "`");
    if (!it->is_array()) return std::unexpected(args::invalid_type(*it, "a sequence"));
    return &*it;
}

std::expected<WhatsNewSectionDto, std::string> parse_section(const Json& v) {
    if (!v.is_object()) return std::unexpected(args::invalid_type(v, "struct WhatsNewSectionDto"));
    WhatsNewSectionDto section;
    auto title = text_field(v, "title");
    if (!title) return std::unexpected(title.error());
    section.title = std::move(*title);
    auto items = list_field(v, "items");
    if (!items) return std::unexpected(items.error());
    for (const Json& item : **items) {
        if (!item.is_string()) return std::unexpected(args::invalid_type(item, "a string"));
        section.items.push_back(item.get<std::string>());
    }
    return section;
}

std::expected<WhatsNewReleaseDto, std::string> parse_release(const Json& v) {
    if (!v.is_object()) return std::unexpected(args::invalid_type(v, "struct WhatsNewReleaseDto"));
    WhatsNewReleaseDto release;
    auto version = text_field(v, "version");
    if (!version) return std::unexpected(version.error());
    release.version = std::move(*version);
    auto date = text_field(v, "date");
    if (!date) return std::unexpected(date.error());
    release.date = std::move(*date);
    auto sections = list_field(v, "sections");
    if (!sections) return std::unexpected(sections.error());
    for (const Json& s : **sections) {
        auto section = parse_section(s);
        if (!section) return std::unexpected(section.error());
        release.sections.push_back(std::move(*section));
    }
    return release;
}

// The program's release notes, as the build copied them from the page's sources.
constexpr std::string_view embedded_text =
#include "update/whats_new_text.inc"
    ;

} // namespace

std::optional<VersionTriple> parse_semver(std::string_view text) noexcept {
    std::uint64_t parts[3] = {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (count == 3) return std::nullopt;
        const auto value = parse_part(part);
        if (!value) return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (count != 3) return std::nullopt;
    return VersionTriple{parts[0], parts[1], parts[2]};
}

std::expected<std::vector<WhatsNewReleaseDto>, std::string> parse_release_notes(std::string_view text) {
    auto doc = args::parse_bounded(text);
    if (!doc) return std::unexpected(std::move(doc.error()));
    if (!doc->is_object()) return std::unexpected(args::invalid_type(*doc, "a release-notes document"));
    auto list = list_field(*doc, "releases");
    if (!list) return std::unexpected(list.error());
    std::vector<WhatsNewReleaseDto> releases;
    for (const Json& r : **list) {
        auto release = parse_release(r);
        if (!release) return std::unexpected(release.error());
        releases.push_back(std::move(*release));
    }
    return releases;
}

std::string_view embedded_release_notes() noexcept {
    return embedded_text;
}

const std::vector<WhatsNewReleaseDto>& release_notes() {
    static std::once_flag once;
    static std::vector<WhatsNewReleaseDto> parsed;
    std::call_once(once, [] {
        auto notes = parse_release_notes(embedded_text);
        if (!notes) {
            // A build fault: the shipped document is checked by a test.
            std::fputs("whats-new.json is valid\n", stderr);
            std::abort();
        }
        parsed = std::move(*notes);
    });
    return parsed;
}

std::vector<WhatsNewReleaseDto> unseen_releases(std::string_view last_seen, std::string_view running,
                                                std::span<const WhatsNewReleaseDto> releases) {
    std::vector<WhatsNewReleaseDto> out;
    const auto low = parse_semver(last_seen);
    const auto high = parse_semver(running);
    if (!low || !high) return out;
    for (const auto& r : releases) {
        const auto v = parse_semver(r.version);
        if (v && *v > *low && *v <= *high) out.push_back(r);
    }
    return out;
}

void maybe_whats_new(const AppHandle& app) noexcept {
    maybe_whats_new(app, product::version, &release_notes);
}

void maybe_whats_new(const AppHandle& app, std::string_view running,
                     const std::vector<WhatsNewReleaseDto>& (*notes)()) noexcept {
    try {
        auto path = prefs_path(app);
        if (!path) return;
        std::unique_lock lock(prefs_lock());
        auto prefs = read_prefs(*path);
        if (!prefs) return;
        const auto record_running = [&] {
            prefs->last_seen_version = std::string(running);
            [[maybe_unused]] auto ignored = write_prefs(*path, *prefs);
        };
        if (!prefs->last_seen_version) {
            record_running();
            return;
        }
        const auto seen = parse_semver(*prefs->last_seen_version);
        const auto now = parse_semver(running);
        if (!seen || !now || !(*seen < *now)) return;
        auto unseen = unseen_releases(*prefs->last_seen_version, running, notes());
        if (unseen.empty()) {
            record_running();
            return;
        }
        lock.unlock();
        events::whats_new(app.events(), unseen);
    } catch (...) {
        // The step reports to nobody.
    }
}

std::expected<void, error::IpcError> dismiss_whats_new(const AppHandle& app) {
    return dismiss_whats_new(app, product::version);
}

std::expected<void, error::IpcError> dismiss_whats_new(const AppHandle& app, std::string_view running) {
    return update_prefs(app, [running](UpdaterPrefsDto& prefs) {
        prefs.last_seen_version = std::string(running);
        return true;
    });
}

} // namespace zorv_app::update
