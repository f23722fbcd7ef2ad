#include "test_control.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "grants/request_queue.hpp"
#include "grants/presets.hpp"
#include "shred_gate.hpp"

namespace zorv_headless {

namespace {

using zorv_app::CommandResult;
using zorv_app::Rejection;
using zorv_app::ResultJson;
using zorv_app::args::Json;

// The body's fields, read like a record argument; a refusal is the decoder's sentence.
template <class T> std::expected<T, Rejection> field(zorv_app::args::RecordReader& body, const char* key) {
    auto v = body.required<T>(key);
    if (!v) {
        return std::unexpected(Rejection::shell(v.error()));
    }
    return std::move(*v);
}

std::expected<zorv_app::args::RecordReader, Rejection> fields(const Json& body, std::size_t count) {
    auto reader = zorv_app::args::RecordReader::open(body, "request", count);
    if (!reader) {
        return std::unexpected(Rejection::shell(reader.error()));
    }
    return std::move(*reader);
}

// A body of one field, read as `field` reads it.
template <class T> std::expected<T, Rejection> only_field(const Json& body, const char* key) {
    auto reader = fields(body, 1);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    return field<T>(*reader, key);
}

CommandResult read_clipboard(TestControl& c, const Json&) {
    const auto contents = c.clipboard->contents();
    ResultJson out = ResultJson::object();
    out["text"] = contents.text ? ResultJson(std::string(contents.text->view())) : ResultJson(nullptr);
    out["concealed"] = contents.concealed;
    out["change_count"] = contents.change_count;
    return out;
}

CommandResult other_app_copies(TestControl& c, const Json& body) {
    auto text = only_field<zorv_crypto::SecretString>(body, "text");
    if (!text) {
        return std::unexpected(text.error());
    }
    c.clipboard->write_as_other_app(text->view());
    return zorv_app::unit();
}

CommandResult copy_with_clear(TestControl& c, const Json& body) {
    auto reader = fields(body, 2);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    auto text = field<zorv_crypto::SecretString>(*reader, "text");
    if (!text) {
        return std::unexpected(text.error());
    }
    auto delay = field<std::uint32_t>(*reader, "delaySecs");
    if (!delay) {
        return std::unexpected(delay.error());
    }
    auto generation = c.app->put_clipboard(c.clipboard, *text, std::chrono::seconds(*delay));
    if (!generation) {
        return std::unexpected(Rejection(generation.error()));
    }
    ResultJson out = ResultJson::object();
    out["generation"] = *generation;
    return out;
}

CommandResult clear_pending(TestControl& c, const Json&) {
    ResultJson out = ResultJson::object();
    out["was_pending"] = zorv_app::clipboard::clear_pending_now(*c.app->clipboard_guard(),
                                                                *c.app->secure_clipboard(), *c.clipboard);
    return out;
}

CommandResult fire_lock(TestControl& c, const Json& body) {
    auto name = only_field<Json>(body, "reason");
    if (!name) {
        return std::unexpected(name.error());
    }
    using zorv_app::lock::LockReason;
    static constexpr std::array<LockReason, 4> reasons = {LockReason::Manual, LockReason::Timeout,
                                                          LockReason::Sleep, LockReason::ScreenLocked};
    static constexpr std::array<std::string_view, 4> names = {
        zorv_app::lock::reason_text(reasons[0]), zorv_app::lock::reason_text(reasons[1]),
        zorv_app::lock::reason_text(reasons[2]), zorv_app::lock::reason_text(reasons[3])};
    auto index = zorv_app::args::decode_variant(*name, names);
    if (!index) {
        return std::unexpected(Rejection::shell(index.error()));
    }
    zorv_app::lock::fire(reasons[*index], *c.app, *c.effects);
    return zorv_app::unit();
}

CommandResult advance_clock(TestControl& c, const Json& body) {
    auto secs = only_field<std::uint32_t>(body, "secs");
    if (!secs) {
        return std::unexpected(secs.error());
    }
    ResultJson out = ResultJson::object();
    out["fired"] = c.timers->advance(std::chrono::seconds(*secs));
    return out;
}

// A {"held": bool} body, read for the routes that hold something still.
std::expected<bool, Rejection> held_of(const Json& body) {
    return only_field<bool>(body, "held");
}

CommandResult hold_clock(TestControl& c, const Json& body) {
    auto held = held_of(body);
    if (!held) {
        return std::unexpected(held.error());
    }
    c.timers->hold(*held);
    return zorv_app::unit();
}

CommandResult hold_shred(TestControl& c, const Json& body) {
    auto held = held_of(body);
    if (!held) {
        return std::unexpected(held.error());
    }
    c.handle.try_state<ShredGate>()->hold(*held);
    return zorv_app::unit();
}

CommandResult waiting_timers(TestControl& c, const Json&) {
    ResultJson secs = ResultJson::array();
    for (const auto left : c.timers->waiting()) {
        secs.push_back(std::chrono::ceil<std::chrono::seconds>(left).count());
    }
    ResultJson out = ResultJson::object();
    out["waiting_secs"] = std::move(secs);
    return out;
}

// What the process protections left in force, read inside the process itself.
CommandResult process_state(TestControl&, const Json&) {
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    ResultJson out = ResultJson::object();
    out["dumpable"] = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    out["core_limit"] = static_cast<std::uint64_t>(core.rlim_cur);
    return out;
}

// The queued answers of the open or the save panel: {"answers": [path or null, ...]}.
std::expected<std::vector<std::optional<std::filesystem::path>>, Rejection> panel_answers(const Json& body) {
    auto answers = only_field<std::vector<std::optional<std::string>>>(body, "answers");
    if (!answers) {
        return std::unexpected(answers.error());
    }
    std::vector<std::optional<std::filesystem::path>> paths;
    for (auto& a : *answers) {
        paths.push_back(a ? std::optional<std::filesystem::path>(std::move(*a)) : std::nullopt);
    }
    return paths;
}

ResultJson start_directory_json(const std::optional<std::filesystem::path>& dir) {
    return dir ? ResultJson(dir->string()) : ResultJson(nullptr);
}

CommandResult set_open_panel_answers(TestControl& c, const Json& body) {
    auto paths = panel_answers(body);
    if (!paths) {
        return std::unexpected(paths.error());
    }
    c.panels->set_open_answers(std::move(*paths));
    return zorv_app::unit();
}

CommandResult shown_open_panels(TestControl& c, const Json&) {
    ResultJson shown = ResultJson::array();
    for (const auto& panel : c.panels->shown_open()) {
        ResultJson p = ResultJson::object();
        p["title"] = panel.title;
        p["message"] = panel.message;
        p["extensions"] = panel.extensions;
        p["start_directory"] = start_directory_json(panel.start_directory);
        shown.push_back(std::move(p));
    }
    ResultJson out = ResultJson::object();
    out["shown"] = std::move(shown);
    return out;
}

CommandResult set_save_panel_answers(TestControl& c, const Json& body) {
    auto paths = panel_answers(body);
    if (!paths) {
        return std::unexpected(paths.error());
    }
    c.panels->set_save_answers(std::move(*paths));
    return zorv_app::unit();
}

CommandResult shown_save_panels(TestControl& c, const Json&) {
    ResultJson shown = ResultJson::array();
    for (const auto& panel : c.panels->shown_save()) {
        ResultJson p = ResultJson::object();
        p["title"] = panel.labels.title;
        p["message"] = panel.labels.message;
        p["prompt"] = panel.labels.prompt;
        p["suggested_name"] = panel.suggested_name;
        p["start_directory"] = start_directory_json(panel.start_directory);
        shown.push_back(std::move(p));
    }
    ResultJson out = ResultJson::object();
    out["shown"] = std::move(shown);
    return out;
}

CommandResult drop_files(TestControl& c, const Json& body) {
    auto paths = only_field<std::vector<std::string>>(body, "paths");
    if (!paths) {
        return std::unexpected(paths.error());
    }
    ResultJson payload = ResultJson::object();
    payload["kind"] = "drop";
    payload["paths"] = std::move(*paths);
    zorv_app::events::emit(*c.events, "zorv-drag", payload);
    return zorv_app::unit();
}

CommandResult fail_writes(TestControl& c, const Json& body) {
    auto count = only_field<std::uint32_t>(body, "count");
    if (!count) {
        return std::unexpected(count.error());
    }
    c.storage->fail_next_writes(*count);
    return zorv_app::unit();
}

CommandResult hold_storage(TestControl& c, const Json& body) {
    auto held = held_of(body);
    if (!held) {
        return std::unexpected(held.error());
    }
    c.storage->hold(*held);
    return zorv_app::unit();
}

CommandResult storage_waiting(TestControl& c, const Json&) {
    ResultJson out = ResultJson::object();
    out["waiting"] = c.storage->waiting();
    return out;
}

// The page's twelve events, and the two deliveries the window shell makes outside the event table (a
// menu choice as a document event, a file drag), which the event stream carries under these names.
constexpr std::array<std::string_view, 14> emittable = {
    zorv_app::events::items_changed_event,   zorv_app::events::agent_keys_revoked_event,
    zorv_app::events::locked_event,          zorv_app::events::clipboard_cleared_event,
    zorv_app::events::menu_action_event,     zorv_app::events::check_updates_event,
    zorv_app::events::whats_new_event,       zorv_app::events::update_progress_event,
    zorv_app::events::import_progress_event, zorv_app::events::grant_request_event,
    zorv_app::events::proxy_owner_unchecked_event, zorv_app::events::proxy_ca_trust_event,
    "zorv-menu-action",                            "zorv-drag",
};

CommandResult emit_event(TestControl& c, const Json& body) {
    auto reader = fields(body, 2);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    auto name = field<Json>(*reader, "event");
    if (!name) {
        return std::unexpected(name.error());
    }
    auto index = zorv_app::args::decode_variant(*name, emittable);
    if (!index) {
        return std::unexpected(Rejection::shell(index.error()));
    }
    auto payload = field<Json>(*reader, "payload");
    if (!payload) {
        return std::unexpected(payload.error());
    }
    c.events->emit(emittable[*index], payload->dump());
    return zorv_app::unit();
}

CommandResult notifications(TestControl& c, const Json&) {
    ResultJson bodies = ResultJson::array();
    if (c.notifier) {
        for (auto& b : c.notifier->bodies())
            bodies.push_back(std::move(b));
    }
    ResultJson out = ResultJson::object();
    out["bodies"] = std::move(bodies);
    return out;
}

// The proxy's checks before a request is queued: a scope, a known preset, an open session.
CommandResult file_grant_request(TestControl& c, const Json& body) {
    auto text = only_field<std::string>(body, "scope");
    if (!text) {
        return std::unexpected(text.error());
    }
    auto scope = zorv_app::request_queue::ScopeKey::parse(*text);
    if (!scope) {
        return std::unexpected(Rejection::shell("scope: not service:alias"));
    }
    if (zorv_app::proxy::lookup_service(scope->service) == nullptr) {
        return std::unexpected(Rejection::shell("scope: no such service"));
    }
    if (!c.app->is_unlocked()) {
        return std::unexpected(Rejection(zorv_app::error::IpcError::Locked));
    }
    const auto filed = c.app->file_grant_request(std::move(*scope));
    using Kind = zorv_app::request_queue::EnqueueOutcome::Kind;
    ResultJson out = ResultJson::object();
    out["request_id"] = filed.request_id;
    out["outcome"] = filed.outcome.kind == Kind::Queued           ? "queued"
                     : filed.outcome.kind == Kind::AlreadyPending ? "already_pending"
                                                                  : "too_many";
    out["notify"] = filed.outcome.notify;
    return out;
}

// Grants for the proxy's end-to-end tests, minted and revoked as the control socket would.
CommandResult mint_grant(TestControl& c, const Json& body) {
    auto reader = fields(body, 5);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    auto item_id = field<std::string>(*reader, "item_id");
    auto field_name = field<std::string>(*reader, "field");
    auto service = field<std::string>(*reader, "service");
    auto alias = field<std::string>(*reader, "alias");
    auto ttl = field<std::uint32_t>(*reader, "ttl_secs");
    if (!item_id || !field_name || !service || !alias || !ttl) {
        return std::unexpected(Rejection::shell("mint takes item_id, field, service, alias, ttl_secs"));
    }
    zorv_app::grants::MintRequest request;
    request.item_id = std::move(*item_id);
    request.field = std::move(*field_name);
    request.service = std::move(*service);
    request.alias = std::move(*alias);
    request.ttl_secs = *ttl;
    auto grant = c.app->mint_grant(std::move(request));
    if (!grant) {
        return std::unexpected(grant.error());
    }
    return ResultJson(zorv_app::dto::to_json(*grant));
}

CommandResult revoke_grant(TestControl& c, const Json& body) {
    auto handle = only_field<std::string>(body, "handle");
    if (!handle) {
        return std::unexpected(handle.error());
    }
    if (auto done = c.app->revoke_grant(*handle, "manual"); !done) {
        return std::unexpected(done.error());
    }
    return zorv_app::unit();
}

CommandResult read_grant_log(TestControl& c, const Json&) {
    auto log = c.app->grant_log();
    if (!log) {
        return std::unexpected(log.error());
    }
    ResultJson events = ResultJson::array();
    for (const auto& e : *log) {
        events.push_back(zorv_app::dto::to_json(zorv_app::dto::to_dto(e)));
    }
    ResultJson out = ResultJson::object();
    out["events"] = std::move(events);
    return out;
}

CommandResult choose_menu_item(TestControl& c, const Json& body) {
    auto id = only_field<std::string>(body, "id");
    if (!id) {
        return std::unexpected(id.error());
    }
    zorv_app::menu::on_event(c.handle, std::move(*id));
    return zorv_app::unit();
}

CommandResult set_focus(TestControl& c, const Json& body) {
    auto focused = only_field<bool>(body, "focused");
    if (!focused) {
        return std::unexpected(focused.error());
    }
    c.window->set_focused(*focused);
    return zorv_app::unit();
}

CommandResult opened(TestControl& c, const Json&) {
    ResultJson out = ResultJson::object();
    out["launched"] = c.opener->launched();
    return out;
}

// The kernel's tracing setting as the page hears it: {"text": the file's text, or null for a kernel
// without Yama}.
CommandResult set_tracing_scope(TestControl& c, const Json& body) {
    auto text = only_field<std::optional<std::string>>(body, "text");
    if (!text) {
        return std::unexpected(text.error());
    }
    c.tracing->set(std::move(*text));
    return zorv_app::unit();
}

CommandResult page_loaded(TestControl& c, const Json&) {
    if (c.page_loaded) c.page_loaded();
    return zorv_app::unit();
}

CommandResult restart_state(TestControl& c, const Json&) {
    ResultJson out = ResultJson::object();
    out["requests"] = c.restart ? c.restart->requests() : 0u;
    return out;
}

CommandResult plant_webkit_heap(TestControl& c, const Json& body) {
    auto reader = fields(body, 3);
    if (!reader) {
        return std::unexpected(reader.error());
    }
    auto own = field<bool>(*reader, "own_allocator");
    auto error = field<std::optional<std::string>>(*reader, "restart_error");
    auto override = field<std::optional<std::string>>(*reader, "override");
    if (!own || !error || !override) {
        return std::unexpected(!own ? own.error() : !error ? error.error() : override.error());
    }
    c.webkit_heap->plant({.hosted = true,
                          .own_allocator = *own,
                          .restart_error = error->value_or(""),
                          .override = override->value_or("")});
    return zorv_app::unit();
}

constexpr std::array routes = {
    ControlRoute{"POST", "/__zorv/test/page-loaded", &page_loaded},
    ControlRoute{"GET", "/__zorv/test/update/restart", &restart_state},
    ControlRoute{"GET", "/__zorv/test/clipboard", &read_clipboard},
    ControlRoute{"POST", "/__zorv/test/clipboard", &other_app_copies},
    ControlRoute{"POST", "/__zorv/test/clipboard/copy", &copy_with_clear},
    ControlRoute{"POST", "/__zorv/test/clipboard/clear-pending", &clear_pending},
    ControlRoute{"POST", "/__zorv/test/lock", &fire_lock},
    ControlRoute{"POST", "/__zorv/test/clock/advance", &advance_clock},
    ControlRoute{"GET", "/__zorv/test/clock/timers", &waiting_timers},
    ControlRoute{"POST", "/__zorv/test/clock/hold", &hold_clock},
    ControlRoute{"POST", "/__zorv/test/shred/hold", &hold_shred},
    ControlRoute{"GET", "/__zorv/test/process", &process_state},
    ControlRoute{"POST", "/__zorv/test/open-panel", &set_open_panel_answers},
    ControlRoute{"GET", "/__zorv/test/open-panel", &shown_open_panels},
    ControlRoute{"POST", "/__zorv/test/save-panel", &set_save_panel_answers},
    ControlRoute{"GET", "/__zorv/test/save-panel", &shown_save_panels},
    ControlRoute{"POST", "/__zorv/test/drop", &drop_files},
    ControlRoute{"POST", "/__zorv/test/storage/fail-writes", &fail_writes},
    ControlRoute{"POST", "/__zorv/test/storage/hold", &hold_storage},
    ControlRoute{"GET", "/__zorv/test/storage/hold", &storage_waiting},
    ControlRoute{"POST", "/__zorv/test/emit", &emit_event},
    ControlRoute{"GET", "/__zorv/test/notifications", &notifications},
    ControlRoute{"POST", "/__zorv/test/grant-request", &file_grant_request},
    ControlRoute{"POST", "/__zorv/test/grants/mint", &mint_grant},
    ControlRoute{"POST", "/__zorv/test/grants/revoke", &revoke_grant},
    ControlRoute{"GET", "/__zorv/test/grants/log", &read_grant_log},
    ControlRoute{"POST", "/__zorv/test/menu", &choose_menu_item},
    ControlRoute{"POST", "/__zorv/test/focus", &set_focus},
    ControlRoute{"GET", "/__zorv/test/opened", &opened},
    ControlRoute{"POST", "/__zorv/test/tracing-scope", &set_tracing_scope},
    ControlRoute{"POST", "/__zorv/test/webkit-heap", &plant_webkit_heap},
};

} // namespace

std::span<const ControlRoute> control_routes() {
    return routes;
}

} // namespace zorv_headless
