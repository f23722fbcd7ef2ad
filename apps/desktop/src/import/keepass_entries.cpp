#include "import/keepass_entries.hpp"

#include <string>
#include <utility>
#include <vector>

#include "import/util.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::import::keepass {

namespace {

using zorv_crypto::SecretString;

constexpr std::string_view HISTORY_OPEN = "<History>";
constexpr std::string_view HISTORY_CLOSE = "</History>";
constexpr std::string_view ENTRY_OPEN = "<Entry>";
constexpr std::string_view ENTRY_CLOSE = "</Entry>";
constexpr std::string_view GROUP_OPEN = "<Group>";
constexpr std::string_view GROUP_CLOSE = "</Group>";

// The text between the first `open` and the next `close` after it, or none.
std::optional<std::string_view> between(std::string_view text, std::string_view open, std::string_view close,
                                        std::size_t from = 0) {
    const auto a = text.find(open, from);
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = text.find(close, a + open.size());
    if (b == std::string_view::npos) return std::nullopt;
    return text.substr(a + open.size(), b - a - open.size());
}

// Old versions of entries live in <History> blocks; they are not items of their own.
SecretString without_history(std::string_view text) {
    SecretString out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        const auto open = text.find(HISTORY_OPEN, at);
        if (open == std::string_view::npos) break;
        out.append(text.substr(at, open - at));
        const auto close = text.find(HISTORY_CLOSE, open + HISTORY_OPEN.size());
        if (close == std::string_view::npos) return out;
        at = close + HISTORY_CLOSE.size();
    }
    out.append(text.substr(at));
    return out;
}

// Where the recycle bin group sits in the text, when the database keeps one: entries deleted by the
// user live there and must not come back as live items.
std::optional<std::pair<std::size_t, std::size_t>> recycle_bin(std::string_view text) {
    const auto enabled = between(text, "<RecycleBinEnabled>", "</RecycleBinEnabled>");
    const auto uuid = between(text, "<RecycleBinUUID>", "</RecycleBinUUID>");
    if (!enabled || !uuid || zorv_core::text::trim_unicode(*enabled) != "True") return std::nullopt;
    const auto wanted = zorv_core::text::trim_unicode(*uuid);
    if (wanted.empty()) return std::nullopt;
    for (std::size_t at = text.find(GROUP_OPEN); at != std::string_view::npos; at = text.find(GROUP_OPEN, at + 1)) {
        // A group's own UUID is its first element.
        const auto rest = zorv_core::text::trim_unicode(text.substr(at + GROUP_OPEN.size()));
        if (rest.substr(0, 6) != "<UUID>") continue;
        const auto close = rest.find("</UUID>");
        if (close == std::string_view::npos || zorv_core::text::trim_unicode(rest.substr(6, close - 6)) != wanted) {
            continue;
        }
        std::size_t depth = 0;
        for (std::size_t p = at;;) {
            const auto next_open = text.find(GROUP_OPEN, p);
            const auto next_close = text.find(GROUP_CLOSE, p);
            if (next_close == std::string_view::npos) return std::pair{at, text.size()};
            if (next_open != std::string_view::npos && next_open < next_close) {
                ++depth;
                p = next_open + GROUP_OPEN.size();
            } else {
                p = next_close + GROUP_CLOSE.size();
                if (--depth == 0) return std::pair{at, p};
            }
        }
    }
    return std::nullopt;
}

void map_entry(std::string_view entry, std::uint32_t index, ParseOutcome& out) {
    const auto title = string_value(entry, "Title");
    const auto user = string_value(entry, "UserName");
    const auto password = string_value(entry, "Password");
    const auto url = string_value(entry, "URL");
    const auto notes = string_value(entry, "Notes");
    if (!title.empty() && url.empty() && user.empty() && password.empty()) {
        auto note = ImportRecord::of_kind(ImportRecord::ItemKind::Note, std::string(title.view()));
        note.push_text("body", notes);
        out.records.push_back(std::move(note));
        return;
    }
    std::string name;
    if (!title.empty()) {
        name = title.view();
    } else if (user.empty() && password.empty()) {
        if (url.empty()) {
            out.add_error(index, "empty entry");
            return;
        }
        name = url.view();
    } else {
        name = url.empty() ? std::string("Imported login") : std::string(url.view());
    }
    auto login = ImportRecord::login(std::move(name), user, password, url);
    if (!zorv_core::text::trim_unicode(notes).empty()) login.push_text("notes", notes);
    if (const auto tags = between(entry, "<Tags>", "</Tags>")) {
        for (auto& tag : util::split_tags(util::xml_unescape(*tags, util::NumericReferences::Decode))) login.add_tag(std::move(tag));
    }
    out.records.push_back(std::move(login));
}

} // namespace

ParseOutcome read_entries(std::string_view document) {
    const auto text = without_history(document);
    const auto bin = recycle_bin(text);
    ParseOutcome out;
    std::uint32_t index = 0;
    std::size_t at = 0;
    for (;;) {
        const auto open = text.find(ENTRY_OPEN, at);
        if (open == std::string_view::npos) break;
        const auto close = text.find(ENTRY_CLOSE, open + ENTRY_OPEN.size());
        if (close == std::string_view::npos) break;
        ++index;
        at = close + ENTRY_CLOSE.size();
        if (bin && open >= bin->first && open < bin->second) continue;
        map_entry(std::string_view(text).substr(open + ENTRY_OPEN.size(), close - open - ENTRY_OPEN.size()), index,
                  out);
    }
    return out;
}

std::expected<ParseOutcome, KdbxError> read(std::span<const std::uint8_t> file, std::string_view password,
                                            const std::optional<KeyFile>& key_file) {
    auto text = open(file, password, key_file);
    if (!text) return std::unexpected(text.error());
    return read_entries(*text);
}

} // namespace zorv_app::import::keepass
