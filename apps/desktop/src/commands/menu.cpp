// The page's side of the native menu and of the maker's pages: `sync_native_menu`,
// `take_pending_menu_action`, `open_help_link`, `open_changelog`.

#include <array>

#include "commands/decoders.hpp"
#include "commands/register.hpp"
#include "menu/actions.hpp"
#include "menu/menu.hpp"
#include "platform/links.hpp"
#include "platform/open_url.hpp"

namespace zorv_app::commands {
enum class HelpKind { Docs, Support };
}

namespace zorv_app::args {

// "docs" or "support", case-sensitive.
template <> struct Decoder<commands::HelpKind> {
    static std::expected<commands::HelpKind, std::string> decode(const Json& v) {
        static constexpr std::array<std::string_view, 2> names = {"docs", "support"};
        auto index = decode_variant(v, names);
        if (!index) return std::unexpected(std::move(index.error()));
        return static_cast<commands::HelpKind>(*index);
    }
};

// `NativeMenuStateDto`: {"selected_kind": a kind name or null (may be missing), "sidebar_visible"}.
template <> struct Decoder<menu::state::NativeMenuState> {
    static std::expected<menu::state::NativeMenuState, std::string> decode(const Json& v) {
        auto r = RecordReader::open(v, "NativeMenuStateDto", 2);
        if (!r) return std::unexpected(std::move(r.error()));
        auto kind = r->optional<zorv_core::payload::ItemKind>("selected_kind");
        if (!kind) return std::unexpected(std::move(kind.error()));
        auto sidebar = r->required<bool>("sidebar_visible");
        if (!sidebar) return std::unexpected(std::move(sidebar.error()));
        if (auto done = r->finish(); !done) return std::unexpected(std::move(done.error()));
        return menu::state::NativeMenuState{*kind, *sidebar};
    }
};

} // namespace zorv_app::args

namespace zorv_app::commands {

namespace {

CommandResult sync_native_menu(Call& call) {
    auto model = call.arg<menu::state::NativeMenuState>("state");
    if (!model) return std::unexpected(std::move(model.error()));
    if (const auto native = call.app().try_state<menu::NativeMenu>()) native->set_model(*model);
    menu::refresh(call.app());
    return unit();
}

CommandResult take_pending_menu_action(Call&) {
    if (auto id = menu::take_pending()) return ResultJson(std::move(*id));
    return unit();
}

CommandResult open_help_link(Call& call) {
    auto kind = call.arg<HelpKind>("kind");
    if (!kind) return std::unexpected(std::move(kind.error()));
    const auto page = *kind == HelpKind::Docs ? platform::links::DOCS_PAGE : platform::links::SUPPORT_PAGE;
    return result_of(platform::open_url::open_https(*platform::open_url::opener(call.app()), page));
}

CommandResult open_changelog(Call& call) {
    return result_of(
        platform::open_url::open_https(*platform::open_url::opener(call.app()), platform::links::RELEASE_NOTES));
}

} // namespace

void register_menu(CommandTable& table) {
    table.add("sync_native_menu", Mode::Sync, &sync_native_menu);
    table.add("take_pending_menu_action", Mode::Sync, &take_pending_menu_action);
    table.add("open_help_link", Mode::Sync, &open_help_link);
    table.add("open_changelog", Mode::Sync, &open_changelog);
}

} // namespace zorv_app::commands
