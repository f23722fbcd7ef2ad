#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "commands/notify.hpp"
#include "commands/register.hpp"
#include "commands/dispatcher.hpp"
#include "support/app_fixture.hpp"

using namespace zorv_app;
using zorv_crypto::SecretString;

namespace {

// Commands registered only by this test, each reading its arguments the way real commands do.

template <class T> CommandResult echo_count(Call& call) {
    auto count = call.arg<T>("count");
    if (!count) {
        return std::unexpected(count.error());
    }
    return ResultJson(*count);
}

CommandResult set_exclusion(Call& call) {
    auto excluded = call.arg<bool>("excluded");
    if (!excluded) {
        return std::unexpected(excluded.error());
    }
    return unit();
}

CommandResult set_text_size(Call& call) {
    auto size = call.arg<std::string>("textSize");
    if (!size) {
        return std::unexpected(size.error());
    }
    return ResultJson(*size);
}

// Reports whether the optional password arrived, the way a create command would see it.
CommandResult create_like(Call& call) {
    auto password = call.arg<SecretString>("password");
    if (!password) {
        return std::unexpected(password.error());
    }
    auto duress = call.optional_arg<SecretString>("duressPassword");
    if (!duress) {
        return std::unexpected(duress.error());
    }
    auto k = call.optional_arg<std::uint8_t>("k");
    if (!k) {
        return std::unexpected(k.error());
    }
    ResultJson out = ResultJson::object();
    out["duress"] = duress->has_value();
    out["k"] = k->value_or(3);
    return out;
}

CommandResult recover_like(Call& call) {
    auto shares = call.arg<std::vector<SecretString>>("shares");
    if (!shares) {
        return std::unexpected(shares.error());
    }
    return ResultJson(shares->size());
}

CommandResult nameless(Call& call) {
    auto v = call.arg<bool>("");
    if (!v) {
        return std::unexpected(v.error());
    }
    return unit();
}

CommandResult no_args(Call&) {
    return ResultJson("ran");
}

CommandResult fails_locked(Call&) {
    return std::unexpected(error::IpcError::Locked);
}

CommandResult throws(Call&) {
    throw std::runtime_error("a bug");
}

// Failures whose error carries an internal reason, bare and beside a cause the page is shown.
CommandResult fails_with_reason(Call&) {
    return std::unexpected(error::IpcError(error::IpcError::Storage, "open vault.zorv: No such file or directory"));
}

// A storage failure with a cause of its own, as a vault another program holds answers.
CommandResult fails_with_cause(Call&) {
    return std::unexpected(
        error::IpcError(error::IpcError::Storage, error::IpcError::Cause::VaultInUse, "in use by another Zorv"));
}

CommandResult refuses_with_shown_cause(Call&) {
    return std::unexpected(
        Rejection::with_reason(error::IpcError(error::IpcError::ImportFailed, "header hash mismatch"), "damaged"));
}

// What the state-taking test commands see: a counter of runs and a gate for the asynchronous one.
struct Probe {
    std::atomic<int> runs{0};
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
};

// Takes the managed state first, then its argument: a missing state stops it before the argument.
CommandResult counts_runs(Call& call) {
    auto probe = call.state<Probe>();
    if (!probe) {
        return std::unexpected(probe.error());
    }
    auto count = call.arg<std::uint8_t>("count");
    if (!count) {
        return std::unexpected(count.error());
    }
    ++(*probe)->runs;
    return ResultJson((*probe)->runs.load());
}

CommandResult emits_then_answers(Call& call) {
    commands::items_changed(call.app());
    commands::agent_keys_revoked(call.app());
    return unit();
}

// Waits on the blocking pool for the test to open the gate, which it does only after the dispatcher
// returned; then emits and answers.
CommandResult waits_for_gate(Call& call) {
    auto probe = call.state<Probe>();
    if (!probe) {
        return std::unexpected(probe.error());
    }
    auto label = call.arg<std::string>("label");
    if (!label) {
        return std::unexpected(label.error());
    }
    const bool opened = call.app().runtime().run_blocking(
        [f = (*probe)->opened] { return f.wait_for(std::chrono::seconds(5)) == std::future_status::ready; });
    commands::items_changed(call.app());
    return ResultJson(opened ? *label : std::string("the dispatcher waited for the task"));
}

CommandResult blocking_job_throws(Call& call) {
    auto r = runtime::join_blocking(
        call.app().runtime(),
        []() -> std::expected<int, error::IpcError> { throw std::runtime_error("job failed"); },
        error::IpcError::UnlockFailed);
    if (!r) {
        return std::unexpected(r.error());
    }
    return ResultJson(*r);
}

// A second managed value, acquired after the arguments.
struct Extra {
    int seen = 0;
};

// The same acquisition through the shared machinery: the probe, then `count`, `label` and `Extra`.
CommandResult takes_inputs(Call& call) {
    return with_inputs<Probe>(
        call,
        [](Probe& probe, std::uint8_t count, std::optional<std::string> label,
           Extra& extra) -> CommandResult {
            ++probe.runs;
            ++extra.seen;
            ResultJson out = ResultJson::object();
            out["count"] = count;
            out["label"] = label ? ResultJson(*label) : ResultJson(nullptr);
            return out;
        },
        required<std::uint8_t>("count"), optional<std::string>("label"), managed<Extra>());
}

CommandTable test_table() {
    CommandTable t;
    t.add("take_u8", Mode::Sync, &echo_count<std::uint8_t>);
    t.add("take_u16", Mode::Sync, &echo_count<std::uint16_t>);
    t.add("take_u32", Mode::Sync, &echo_count<std::uint32_t>);
    t.add("take_i32", Mode::Sync, &echo_count<std::int32_t>);
    t.add("set_tmutil_exclusion", Mode::Sync, &set_exclusion);
    t.add("set_text_size", Mode::Sync, &set_text_size);
    t.add("create_vault", Mode::Sync, &create_like);
    t.add("recover_vault", Mode::Sync, &recover_like);
    t.add("nameless", Mode::Sync, &nameless);
    t.add("no_args", Mode::Sync, &no_args);
    t.add("fails_locked", Mode::Sync, &fails_locked);
    t.add("throws", Mode::Sync, &throws);
    t.add("fails_with_reason", Mode::Sync, &fails_with_reason);
    t.add("async_fails_with_reason", Mode::Async, &fails_with_reason);
    t.add("refuses_with_shown_cause", Mode::Sync, &refuses_with_shown_cause);
    t.add("fails_with_cause", Mode::Sync, &fails_with_cause);
    t.add("counts_runs", Mode::Sync, &counts_runs);
    t.add("takes_inputs", Mode::Sync, &takes_inputs);
    t.add("emits_then_answers", Mode::Sync, &emits_then_answers);
    t.add("waits_for_gate", Mode::Async, &waits_for_gate);
    t.add("blocking_job_throws", Mode::Async, &blocking_job_throws);
    t.add("async_throws", Mode::Async, &throws);
    return t;
}

class DispatcherTest : public ::testing::Test, public test_support::AppFixture {
protected:
    CommandTable table = test_table();
};

TEST_F(DispatcherTest, ArgumentDecodingTable) {
    struct Case {
        const char* command;
        const char* args;
        bool resolved;
        const char* answer; // JSON text the page receives
    };
    const Case cases[] = {
        // Widths are checked exactly.
        {"take_u8", R"({"count": 255})", true, "255"},
        {"take_u8", R"({"count": 256})", false,
         R"("invalid args `count` for command `take_u8`: invalid value: integer `256`, expected u8")"},
        {"take_u16", R"({"count": 65535})", true, "65535"},
        {"take_u16", R"({"count": 65536})", false,
         R"("invalid args `count` for command `take_u16`: invalid value: integer `65536`, expected u16")"},
        {"take_u32", R"({"count": 4294967295})", true, "4294967295"},
        {"take_u32", R"({"count": -1})", false,
         R"("invalid args `count` for command `take_u32`: invalid value: integer `-1`, expected u32")"},
        {"take_u32", R"({"count": 1.5})", false,
         R"("invalid args `count` for command `take_u32`: invalid type: floating point `1.5`, expected u32")"},
        {"take_u32", R"({"count": "7"})", false,
         R"("invalid args `count` for command `take_u32`: invalid type: string \"7\", expected u32")"},
        {"take_i32", R"({"count": -2147483648})", true, "-2147483648"},
        {"take_i32", R"({"count": 2147483648})", false,
         R"("invalid args `count` for command `take_i32`: invalid value: integer `2147483648`, expected i32")"},
        // Wrong types, with the decoder's own words.
        {"set_tmutil_exclusion", R"({"excluded": "yes"})", false,
         R"("invalid args `excluded` for command `set_tmutil_exclusion`: invalid type: string \"yes\", expected a boolean")"},
        {"set_tmutil_exclusion", R"({"excluded": true})", true, "null"},
        // Missing keys: the camelCase key is the only one read.
        {"set_text_size", R"({"text_size": "large"})", false,
         R"("invalid args `textSize` for command `set_text_size`: command set_text_size missing required key textSize")"},
        {"create_vault", "{}", false,
         R"("invalid args `password` for command `create_vault`: command create_vault missing required key password")"},
        // A required argument sent as null is a value of the wrong type, not a missing one.
        {"create_vault", R"({"password": null})", false,
         R"("invalid args `password` for command `create_vault`: invalid type: null, expected a string")"},
        // Null is the same as a missing optional key; unknown keys are ignored.
        {"create_vault", R"({"password": "pw"})", true, R"({"duress":false,"k":3})"},
        {"create_vault", R"({"password": "pw", "duressPassword": null, "k": null})", true,
         R"({"duress":false,"k":3})"},
        {"create_vault", R"({"password": "pw", "duressPassword": "d", "k": 4, "extra": [1, 2]})", true,
         R"({"duress":true,"k":4})"},
        {"create_vault", R"({"password": "pw", "k": 256})", false,
         R"("invalid args `k` for command `create_vault`: invalid value: integer `256`, expected u8")"},
        // Secrets are not quoted back when they arrive in the wrong shape.
        {"recover_vault", R"({"shares": "tiger apple", "newPassword": "x"})", false,
         R"("invalid args `shares` for command `recover_vault`: invalid type: string, expected a sequence")"},
        {"recover_vault", R"({"shares": ["a", 7]})", false,
         R"("invalid args `shares` for command `recover_vault`: invalid type: integer `7`, expected a string")"},
        {"nameless", "{}", false,
         R"("invalid args `` for command `nameless`: command nameless has an argument with no name with a non-optional value")"},
        // A payload that is not an object has no keys.
        {"take_u8", "[1]", false,
         R"("invalid args `count` for command `take_u8`: command take_u8 missing required key count")"},
        // Command failures are bare codes.
        {"fails_locked", "{}", false, R"("locked")"},
        {"throws", "{}", false, R"("storage")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        const auto reply = call(table, c.command, c.args);
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->resolved, c.resolved);
        EXPECT_EQ(reply->json, c.answer);
    }
}

TEST_F(DispatcherTest, OnlyExactNamesAreHandledAndOthersGetTheShellText) {
    for (const char* name : {"Take_u8", "take_u8 ", " take_u8", "take_u", "TAKE_U8", ""}) {
        CommandMessage m{name, Payload(nlohmann::json::object()), Responder([](Answer) { FAIL(); })};
        EXPECT_FALSE(invoke_handler(table, app, m)) << name;
        EXPECT_EQ(m.name, name); // left untouched for the shell
        const auto reply = call(table, name, "{}");
        ASSERT_TRUE(reply.has_value());
        EXPECT_FALSE(reply->resolved);
        EXPECT_EQ(reply->json, nlohmann::json("Command " + std::string(name) + " not found").dump());
    }
}

TEST_F(DispatcherTest, BytesPayloadIsRefusedForEveryArgument) {
    const auto with_arg = call(table, "take_u8", Payload::raw(zorv_crypto::SecretBytes{1, 2, 3}));
    ASSERT_TRUE(with_arg.has_value());
    EXPECT_EQ(
        with_arg->json,
        R"("invalid args `count` for command `take_u8`: command take_u8 expected a value for key count but the IPC call used a bytes payload")");
    const auto without_args = call(table, "no_args", Payload::raw(zorv_crypto::SecretBytes{1}));
    ASSERT_TRUE(without_args.has_value());
    EXPECT_EQ(without_args->json, R"("ran")");
}

TEST_F(DispatcherTest, MissingStateStopsTheCommandBeforeItsArgumentsAndItsWork) {
    const auto reply = call(table, "counts_runs", R"({"count": 999})");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(
        reply->json,
        R"("state not managed for field `state` on command `counts_runs`. You must call `.manage()` before using this command")");

    auto probe = std::make_shared<Probe>();
    ASSERT_TRUE(app.manage(probe));
    EXPECT_FALSE(app.manage(std::make_shared<Probe>())); // one value per type
    const auto bad = call(table, "counts_runs", R"({"count": 999})");
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(probe->runs.load(), 0);
    const auto good = call(table, "counts_runs", R"({"count": 1})");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->json, "1");
}

TEST_F(DispatcherTest, SharedAcquisitionAnswersTheFirstFailureInDeclaredOrder) {
    const std::string missing_state =
        R"("state not managed for field `state` on command `takes_inputs`. You must call `.manage()` before using this command")";
    // The state comes before every argument.
    auto reply = call(table, "takes_inputs", R"({"count": 999, "label": 5})");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->json, missing_state);

    auto probe = std::make_shared<Probe>();
    ASSERT_TRUE(app.manage(probe));
    struct Case {
        const char* args;
        std::string answer;
    };
    const Case cases[] = {
        // Both arguments are wrong: the first key's refusal is the answer.
        {R"({"count": 999, "label": 5})",
         R"("invalid args `count` for command `takes_inputs`: invalid value: integer `999`, expected u8")"},
        {R"({"label": 5})",
         R"("invalid args `count` for command `takes_inputs`: command takes_inputs missing required key count")"},
        {R"({"count": 1, "label": 5})",
         R"("invalid args `label` for command `takes_inputs`: invalid type: integer `5`, expected a string")"},
        // The arguments are fine; the second managed value is what is missing.
        {R"({"count": 1})", missing_state},
    };
    for (const Case& c : cases) {
        reply = call(table, "takes_inputs", c.args);
        ASSERT_TRUE(reply.has_value()) << c.args;
        EXPECT_FALSE(reply->resolved) << c.args;
        EXPECT_EQ(reply->json, c.answer) << c.args;
    }
    EXPECT_EQ(probe->runs.load(), 0); // no failure reached the body

    auto extra = std::make_shared<Extra>();
    ASSERT_TRUE(app.manage(extra));
    reply = call(table, "takes_inputs", R"({"count": 7, "label": null})");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->json, R"({"count":7,"label":null})");
    reply = call(table, "takes_inputs", R"({"count": 8, "label": "x"})");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->json, R"({"count":8,"label":"x"})");
    EXPECT_EQ(probe->runs.load(), 2);
    EXPECT_EQ(extra->seen, 2);
}

TEST_F(DispatcherTest, SynchronousCommandAnswersInsideTheCallAfterItsEvents) {
    std::optional<Answer> got;
    CommandMessage m{"emits_then_answers", Payload(), Responder([&](Answer a) { got = std::move(a); })};
    ASSERT_TRUE(invoke_handler(table, app, m));
    ASSERT_TRUE(got.has_value()); // answered before invoke_handler returned
    EXPECT_TRUE(got->resolved);
    EXPECT_EQ(got->value.dump(), "null");
    EXPECT_EQ(events->events(), (std::vector<test_support::RecordingEventSink::Event>{
                                    {"zorv://items-changed", "{}"}, {"zorv://agent-keys-revoked", "{}"}}));
}

TEST_F(DispatcherTest, AsynchronousCommandRunsAsATaskAndAnswersAfterItsEvents) {
    auto probe = std::make_shared<Probe>();
    ASSERT_TRUE(app.manage(probe));
    std::promise<test_support::Reply> replied;
    auto reply_future = replied.get_future();
    CommandMessage m{
        "waits_for_gate", Payload(nlohmann::json{{"label", "done"}}), Responder([&, sink = events](Answer a) {
            replied.set_value({a.resolved, a.value.dump(), sink->size(), std::this_thread::get_id()});
        })};
    ASSERT_TRUE(invoke_handler(table, app, m)); // returns without waiting for the task
    probe->gate.set_value();
    ASSERT_EQ(reply_future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const test_support::Reply reply = reply_future.get();
    EXPECT_TRUE(reply.resolved);
    EXPECT_EQ(reply.json, R"("done")");
    EXPECT_EQ(reply.events_before, 1u);
    EXPECT_NE(reply.thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AsynchronousFailuresAreAnsweredFromTheTask) {
    ASSERT_TRUE(app.manage(std::make_shared<Probe>()));
    const auto missing = call(table, "waits_for_gate", "{}");
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(
        missing->json,
        R"("invalid args `label` for command `waits_for_gate`: command waits_for_gate missing required key label")");
    EXPECT_NE(missing->thread, std::this_thread::get_id());

    const auto job = call(table, "blocking_job_throws", "{}");
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(job->json, R"("unlock_failed")");

    const auto thrown = call(table, "async_throws", "{}");
    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->json, R"("storage")");
    EXPECT_TRUE(events->events().empty()); // a failed command emits nothing
}

// The last guard names what escaped so that the fault can be found, but never repeats the exception's
// text, which may hold data of the call.
TEST_F(DispatcherTest, EscapedExceptionIsLoggedByTypeOnly) {
    ::testing::internal::CaptureStderr();
    const auto reply = call(table, "throws", "{}");
    const std::string logged = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->json, R"("storage")");
    EXPECT_NE(logged.find("throws"), std::string::npos) << logged;
    EXPECT_NE(logged.find("std::runtime_error"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("a bug"), std::string::npos) << logged;
}

// An error's reason goes to the log where the call is answered, one line naming the command and the
// code sent; the page receives the same bytes as for the bare code.
TEST_F(DispatcherTest, ReasonsAreLoggedAndNeverAnswered) {
    struct Case {
        const char* command;
        const char* answer;
        const char* logged; // "" for nothing
    };
    const Case cases[] = {
        {"fails_with_reason", R"("storage")",
         "zorv: fails_with_reason answered \"storage\": open vault.zorv: No such file or directory\n"},
        {"async_fails_with_reason", R"("storage")",
         "zorv: async_fails_with_reason answered \"storage\": open vault.zorv: No such file or directory\n"},
        {"refuses_with_shown_cause", R"({"code":"import_failed","reason":"damaged"})",
         "zorv: refuses_with_shown_cause answered \"import_failed\": header hash mismatch\n"},
        {"fails_with_cause", R"({"code":"storage","reason":"vault_in_use"})",
         "zorv: fails_with_cause answered \"storage\" (vault_in_use): in use by another Zorv\n"},
        {"blocking_job_throws", R"("unlock_failed")",
         "zorv: blocking_job_throws answered \"unlock_failed\": a blocking-pool job threw and did not complete\n"},
        {"fails_locked", R"("locked")", ""},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStderr();
        const auto reply = call(table, c.command, "{}");
        const std::string logged = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(reply.has_value()) << c.command;
        EXPECT_FALSE(reply->resolved) << c.command;
        EXPECT_EQ(reply->json, c.answer) << c.command;
        EXPECT_EQ(logged, c.logged) << c.command;
    }
}

TEST_F(DispatcherTest, ResponderAnswersOnce) {
    int delivered = 0;
    Responder r([&](Answer) { ++delivered; });
    r.resolve(ResultJson(1));
    r.reject(Rejection(error::IpcError::Locked));
    EXPECT_EQ(delivered, 1);
    EXPECT_TRUE(r.answered());
}

TEST(CommandTableDeathTest, RegisteringANameTwiceStopsTheProcess) {
    EXPECT_DEATH(
        {
            CommandTable t;
            t.add("platform_caps", Mode::Sync, &no_args);
            t.add("platform_caps", Mode::Async, &no_args);
        },
        "registered twice");
}

TEST(RuntimeTest, BlockingJobsRunOnThePoolAndNestedOnesRunInline) {
    runtime::SharedRuntime rt({1, 1});
    EXPECT_FALSE(runtime::SharedRuntime::on_blocking_pool());
    // With a single pool thread, a job that waits for another job would never finish unless the
    // nested one runs inline.
    const auto [outer_on_pool, inner_on_pool, value] = rt.run_blocking([&rt] {
        const bool outer = runtime::SharedRuntime::on_blocking_pool();
        auto [inner, v] =
            rt.run_blocking([] { return std::pair(runtime::SharedRuntime::on_blocking_pool(), 41); });
        return std::tuple(outer, inner, v + 1);
    });
    EXPECT_TRUE(outer_on_pool);
    EXPECT_TRUE(inner_on_pool);
    EXPECT_EQ(value, 42);
    EXPECT_THROW(rt.run_blocking([]() -> int { throw std::runtime_error("job failed"); }),
                 std::runtime_error);
}

class ProgramCommandsTest : public ::testing::Test, public test_support::AppFixture {
protected:
    CommandTable table = test_support::program_table();
};

TEST_F(ProgramCommandsTest, PlatformCapsAnswersTheLinuxFactsInRecordOrder) {
    const auto reply = call(table, "platform_caps", R"({"ignored": 1})");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->resolved);
    EXPECT_EQ(
        reply->json,
        R"({"os":"linux","biometric":"none","file_manager":"Files","modifier":"ctrl","time_machine":false})");
    ASSERT_NE(table.find("platform_caps"), nullptr);
    EXPECT_EQ(table.find("platform_caps")->mode, Mode::Sync);
}

} // namespace
