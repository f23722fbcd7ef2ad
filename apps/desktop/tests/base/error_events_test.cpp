#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/events.hpp"
#include "support/recording_event_sink.hpp"

using namespace zorv_app;

namespace {

TEST(IpcError, CodesInDeclarationOrderAndBack) {
    const std::vector<std::string> expected = {"unlock_failed",
                                               "storage",
                                               "rebucket_required",
                                               "payload_too_large",
                                               "calibration",
                                               "weak_password",
                                               "not_found",
                                               "no_such_field",
                                               "kind_mismatch",
                                               "locked",
                                               "biometric_unavailable",
                                               "update_offline",
                                               "update_signature_invalid",
                                               "update_failed",
                                               "import_failed",
                                               "invalid_threshold",
                                               "proxy_bind",
                                               "read_only"};
    ASSERT_EQ(error::all_ipc_errors.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const error::Code e = error::all_ipc_errors[i];
        EXPECT_EQ(static_cast<std::size_t>(e), i);
        EXPECT_EQ(error::code(e), expected[i]);
        EXPECT_EQ(error::from_code(expected[i]), e);
    }
    // The control socket's own code, near misses and the causes a code carries are not command errors.
    for (const char* other : {"unsupported", "Locked", "locked ", "", "vault_in_use", "unsafe_folder"}) {
        EXPECT_EQ(error::from_code(other), std::nullopt) << other;
    }
}

TEST(Events, TheElevenEventsWithTheirPayloads) {
    test_support::RecordingEventSink sink;
    events::items_changed(sink);
    events::agent_keys_revoked(sink);
    events::locked(sink, lock::LockReason::Manual);
    events::locked(sink, lock::LockReason::Timeout);
    events::locked(sink, lock::LockReason::Sleep);
    events::locked(sink, lock::LockReason::ScreenLocked);
    events::clipboard_cleared(sink);
    events::menu_action(sink, "new_login");
    events::check_updates(sink, events::CheckUpdatesReason::Manual);
    events::check_updates(sink, events::CheckUpdatesReason::Weekly);
    const std::vector<events::Release> releases = {
        {"1.2.0", "2026-01-02", {{"Added", {"one", "two"}}, {"Fixed", {}}}}, {"1.1.0", "2025-12-01", {}}};
    events::whats_new(sink, releases);
    events::update_progress(sink, 4096, 1'000'000);
    events::update_progress(sink, 512, std::nullopt);
    events::import_progress(sink, 3, 10);
    events::import_key_progress(sink, 18'446'744'073'709'551'614ull, 18'446'744'073'709'551'615ull);
    events::grant_request(sink);
    events::proxy_owner_unchecked(sink);

    const std::vector<test_support::RecordingEventSink::Event> want = {
        {"zorv://items-changed", "{}"},
        {"zorv://agent-keys-revoked", "{}"},
        {"zorv://locked", R"({"reason":"manual"})"},
        {"zorv://locked", R"({"reason":"timeout"})"},
        {"zorv://locked", R"({"reason":"sleep"})"},
        {"zorv://locked", R"({"reason":"screen_locked"})"},
        {"zorv://clipboard-cleared", "{}"},
        {"zorv://menu-action", R"({"id":"new_login"})"},
        {"zorv://check-updates", R"({"reason":"manual"})"},
        {"zorv://check-updates", R"({"reason":"weekly"})"},
        {"zorv://whats-new",
         R"({"releases":[{"version":"1.2.0","date":"2026-01-02","sections":[{"title":"Added","items":["one","two"]},{"title":"Fixed","items":[]}]},{"version":"1.1.0","date":"2025-12-01","sections":[]}]})"},
        {"zorv://update-progress", R"({"chunk_length":4096,"content_length":1000000})"},
        {"zorv://update-progress", R"({"chunk_length":512,"content_length":null})"},
        {"zorv://import-progress", R"({"done":3,"total":10})"},
        {"zorv://import-progress",
         R"({"done":18446744073709551614,"total":18446744073709551615,"stage":"key"})"},
        {"zorv://grant-request", "{}"},
        {"zorv://proxy-owner-unchecked", "{}"},
    };
    EXPECT_EQ(sink.events(), want);
}

TEST(Events, NamesOutsideTheAllowedCharactersAreDropped) {
    test_support::RecordingEventSink sink;
    events::emit(sink, "zorv://fine_name-2", nlohmann::ordered_json::object());
    events::emit(sink, "zorv://bad name", nlohmann::ordered_json::object());
    events::emit(sink, "zorv://bad.name", nlohmann::ordered_json::object());
    events::emit(sink, "", nlohmann::ordered_json::object());
    ASSERT_EQ(sink.size(), 1u);
    EXPECT_EQ(sink.events()[0].name, "zorv://fine_name-2");
}

} // namespace
