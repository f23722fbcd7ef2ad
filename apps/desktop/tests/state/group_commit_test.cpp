// Grant-log appends written together: callers that queue while a save runs share the next save, each
// is answered with the result of the save that carried its event, the log keeps the order of the
// appends, a failed save fails every caller it carried and leaves nothing behind in the session, and
// reads neither wait for a batch's disk write nor see its events before they are on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "item_fixtures.hpp"
#include "support/state_fixture.hpp"

namespace {

using namespace zorv_app;
using namespace zorv_app::state_test;
using namespace std::chrono_literals;
using pl::GrantLogOp;
using zorv_core::storage::FileStamp;
using zorv_core::storage::IoError;
using zorv_core::storage::IoErrorKind;
using zorv_core::storage::MemStorage;
using zorv_core::test::make_item;
using zorv_core::test::secret_field;

namespace fmt = zorv_core::format;

constexpr std::uint8_t LOGIN_ITEM = 0xa1;

// The vault file in memory, with a gate before every replacing write: a write waits at the gate until
// it is let through (all of them while it is open, a counted few while it is closed).
class GatedStorage final : public zorv_core::storage::Storage {
public:
    explicit GatedStorage(std::shared_ptr<MemStorage> memory) : memory_(std::move(memory)) {}
    std::expected<std::vector<std::uint8_t>, IoError> read(const fs::path& p) override { return memory_->read(p); }
    std::expected<FileStamp, IoError> read_into(const fs::path& p, zorv_crypto::SecretBytes& into) override {
        return memory_->read_into(p, into);
    }
    std::expected<FileStamp, IoError> read_sealed_into(const fs::path& p,
                                                       zorv_core::storage::FileBytes& into) override {
        return memory_->read_sealed_into(p, into);
    }
    std::expected<bool, IoError> exists(const fs::path& p) override { return memory_->exists(p); }
    std::expected<FileStamp, IoError> write_new(const fs::path& p, std::span<const std::uint8_t> c) override {
        return memory_->write_new(p, c);
    }
    std::expected<void, IoError> write_atomic(const fs::path& p, std::span<const std::uint8_t> c) override {
        pass();
        return memory_->write_atomic(p, c);
    }
    std::expected<FileStamp, IoError> replace(const fs::path& p, std::span<const std::uint8_t> c,
                                              const FileStamp& expected) override {
        pass();
        return memory_->replace(p, c, expected);
    }
    std::expected<zorv_core::storage::Hold, IoError> hold(const fs::path& p) override { return memory_->hold(p); }

    void close() {
        std::lock_guard held(mutex_);
        allowed_ = passed_;
    }
    void open() {
        std::lock_guard held(mutex_);
        allowed_ = std::numeric_limits<std::size_t>::max();
        changed_.notify_all();
    }
    // Lets `n` more writes through a closed gate.
    void let_through(std::size_t n) {
        std::lock_guard held(mutex_);
        allowed_ += n;
        changed_.notify_all();
    }
    // Waits until `n` writes in all have reached the gate.
    void wait_for_writes(std::size_t n) {
        std::unique_lock held(mutex_);
        ASSERT_TRUE(changed_.wait_for(held, 30s, [&] { return arrived_ >= n; })) << "no write came";
    }

private:
    void pass() {
        std::unique_lock held(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(held, [&] { return passed_ < allowed_; });
        ++passed_;
    }

    std::shared_ptr<MemStorage> memory_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t arrived_ = 0;
    std::size_t passed_ = 0;
    std::size_t allowed_ = std::numeric_limits<std::size_t>::max();
};

pl::VaultPayload github(std::size_t notes = 0) {
    std::vector<pl::Field> fields{secret_field("token", "tk")};
    if (notes > 0) fields.push_back(secret_field("notes", std::string(notes, 'n')));
    return payload_with({make_item(pl::ItemKind::Login, std::move(fields), "GitHub", LOGIN_ITEM)});
}

// A vault file of `main` that can grow: its key slots are also sealed for every larger bucket, as
// creation seals them.
std::vector<std::uint8_t> growable(const pl::VaultPayload& main) {
    session_test::VaultRecipe recipe;
    recipe.main_payload = session_test::encoded(main);
    recipe.bucket_slots = true;
    return session_test::build_vault(recipe).image;
}

// The size of the payload a save of this vault file writes.
std::size_t saved_payload_size(const std::vector<std::uint8_t>& image) {
    MemStorage memory;
    memory.put("vault", image);
    session_test::CountingWork work;
    const auto s = zorv_core::save::Vault::open(memory, "vault",
                                                zorv_core::unlock::Credential::password(session_test::PASSWORD), work);
    return s ? s->vault().outer().encoded().size() : 0;
}

// A growable vault whose payload lies `room` bytes below the fill limit of the smallest bucket.
std::vector<std::uint8_t> nearly_full(std::size_t room) {
    const std::size_t target = fmt::save_fill_limit(fmt::SMALLEST_BUCKET) - room;
    std::size_t notes = target - saved_payload_size(growable(github()));
    notes -= saved_payload_size(growable(github(notes))) - target; // the longer string header
    return growable(github(notes));
}

struct GroupFixture {
    StateFixture f;
    std::shared_ptr<GatedStorage> gate;

    // Unlocks the vault of `github()`, or the vault file given.
    explicit GroupFixture(const std::optional<std::vector<std::uint8_t>>& image = std::nullopt) {
        f.use_memory_storage();
        gate = std::make_shared<GatedStorage>(f.memory);
        f.storage = gate;
        if (!image) {
            f.unlock(github());
            return;
        }
        f.memory->put(f.vault, *image);
        EXPECT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)).has_value());
    }


    // Append `n`: a proxy request under a grant of the default vault for odd `n`, a decision for the
    // vault in use for even `n`, so that a batch holds runs of both kinds; its reason or host says `n`.
    std::expected<void, error::IpcError> append(int n) {
        if (n % 2 == 1) {
            grants::LiveGrant grant;
            grant.item_id = id_of(LOGIN_ITEM);
            grant.title = "GitHub";
            grant.field = "token";
            return f.app().log_proxy_request(grant, "h" + std::to_string(n), "attached");
        }
        return f.app().log_grant_decision({.op = GrantLogOp::Deny, .reason = "r" + std::to_string(n)});
    }

    // Starts appends first..last-1 one after another, each queued before the next starts, while
    // the save in progress is held at the gate.
    std::vector<std::future<std::expected<void, error::IpcError>>> queue_appends(int first, int last) {
        std::vector<std::future<std::expected<void, error::IpcError>>> answers;
        auto& queue = f.app().session_slot()->appends;
        for (int n = first; n < last; ++n) {
            answers.push_back(std::async(std::launch::async, [this, n] { return append(n); }));
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (queue.queued() < static_cast<std::size_t>(n - first + 1) &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
        return answers;
    }
};

std::string label(const pl::GrantEvent& e) {
    return e.op == GrantLogOp::Deny ? e.reason : e.dest_host;
}
std::vector<std::string> labels(std::span<const pl::GrantEvent> log) {
    std::vector<std::string> out;
    for (const auto& e : log) out.push_back(label(e));
    return out;
}
std::vector<std::string> expected_labels(int first, int last) {
    std::vector<std::string> out;
    for (int n = first; n < last; ++n) out.push_back((n % 2 == 1 ? "h" : "r") + std::to_string(n));
    return out;
}

TEST(StateGroupCommit, AppendsQueuedDuringASaveShareTheNextSaveInTheirOrder) {
    constexpr int N = 24;
    GroupFixture g;
    const std::size_t writes_before = g.f.memory->write_count();
    g.gate->close();
    // The first append leads and is held in its save; the others queue behind it meanwhile.
    auto first = std::async(std::launch::async, [&] { return g.append(0); });
    g.gate->wait_for_writes(1);
    auto rest = g.queue_appends(1, N);
    EXPECT_EQ(rest.front().wait_for(50ms), std::future_status::timeout) << "answered before its save";
    g.gate->open();
    EXPECT_TRUE(first.get());
    for (auto& answer : rest) EXPECT_TRUE(answer.get());

    EXPECT_EQ(g.f.memory->write_count() - writes_before, 2u) << "one save for the first, one for the rest";
    EXPECT_EQ(labels(g.f.reopen().grant_log()), expected_labels(0, N));
    EXPECT_EQ(labels(g.f.app().grant_log().value()), expected_labels(0, N));
}

TEST(StateGroupCommit, AFailedSaveFailsEveryCallerItCarriedAndLeavesNothingBehind) {
    constexpr int N = 12;
    GroupFixture g;
    g.gate->close();
    auto first = std::async(std::launch::async, [&] { return g.append(0); });
    g.gate->wait_for_writes(1);
    auto rest = g.queue_appends(1, N);
    // The first save goes through; the batch's save fails.
    g.f.memory->fail_writes_after(1, IoError::make(IoErrorKind::WriteZero, "disk full"));
    g.gate->open();
    EXPECT_TRUE(first.get());
    for (auto& answer : rest) EXPECT_EQ(answer.get().error(), error::IpcError::Storage);

    EXPECT_EQ(labels(g.f.reopen().grant_log()), expected_labels(0, 1));
    EXPECT_EQ(labels(g.f.app().grant_log().value()), expected_labels(0, 1)) << "the failed batch is undone";
    // The next save writes its own event and none of the failed batch's.
    g.f.memory->clear_failures();
    EXPECT_TRUE(g.append(N));
    const std::vector<std::string> after{"r0", "r" + std::to_string(N)};
    EXPECT_EQ(labels(g.f.reopen().grant_log()), after);
    EXPECT_EQ(labels(g.f.app().grant_log().value()), after);
}

// The session's payloads as bytes (the outer one, and the selected named vault's when there is one).
std::vector<std::vector<std::uint8_t>> session_bytes(StateFixture& f) {
    auto& slot = *f.app().session_slot();
    std::lock_guard held(slot.mutex);
    const auto& vault = slot.session->vault();
    std::vector<std::vector<std::uint8_t>> out{
        {vault.outer().encoded().begin(), vault.outer().encoded().end()}};
    if (const auto* inner = vault.inner()) out.emplace_back(inner->encoded().begin(), inner->encoded().end());
    return out;
}

// A batch whose save fails leaves the session byte for byte as it was, both where its events are made
// ready beside the session (the default vault's log) and where the session is changed and set aside
// while the save runs (a named vault in use, whose log lives sealed inside the outer payload); and a
// later append builds on that, not on the failed one.
TEST(StateGroupCommit, AFailedBatchLeavesTheSessionByteForByteAsItWas) {
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "a named vault in use" : "the default vault");
        GroupFixture g;
        if (named) {
            ASSERT_TRUE(g.f.app().add_named_vault("work", false));
            ASSERT_TRUE(g.f.app().select_named_vault("work"));
        }
        ASSERT_TRUE(g.append(0));
        const auto before = session_bytes(g.f);
        const auto file_before = g.f.vault_bytes();
        g.f.memory->fail_writes_after(0, IoError::make(IoErrorKind::WriteZero, "disk full"));
        // Decisions go to the vault in use, so with "work" selected none goes to the outer payload.
        for (int n = 2; n <= 6; n += 2)
            EXPECT_EQ(g.append(n).error(), error::IpcError::Storage);
        EXPECT_EQ(session_bytes(g.f), before);
        EXPECT_EQ(g.f.vault_bytes(), file_before);

        g.f.memory->clear_failures();
        ASSERT_TRUE(g.append(8));
        EXPECT_EQ(labels(g.f.app().grant_log().value()), (std::vector<std::string>{"r0", "r8"}));
        auto reopened = g.f.reopen();
        if (named) {
            ASSERT_TRUE(reopened.select_vault("work"));
        }
        EXPECT_EQ(labels(reopened.grant_log()), (std::vector<std::string>{"r0", "r8"}));
    }
}

TEST(StateGroupCommit, ReadsDoNotWaitForTheDiskWriteAndSeeAnAppendOnceItReturned) {
    GroupFixture g;
    g.gate->close();
    auto held = std::async(std::launch::async, [&] { return g.append(1); });
    g.gate->wait_for_writes(1);
    // While the append's save is held at the gate, the reads answer from what is on disk.
    auto reads = std::async(std::launch::async, [&] {
        const bool unlocked = g.f.app().status().unlocked;
        const auto items = g.f.app().list_items();
        const auto found = g.f.app().search_items("git");
        const auto item = g.f.app().get_item(id_of(LOGIN_ITEM));
        const auto log = g.f.app().grant_log();
        return unlocked && items && items->size() == 1 && found && found->size() == 1 && item && log &&
               log->empty();
    });
    const bool answered = reads.wait_for(10s) == std::future_status::ready;
    g.gate->open();
    EXPECT_TRUE(answered) << "a read waited for the save in progress";
    EXPECT_TRUE(reads.get()) << "a read saw the event before it was on disk";
    ASSERT_TRUE(held.get());
    // Issued after the append returned, a read sees it.
    EXPECT_EQ(labels(g.f.app().grant_log().value()), expected_labels(1, 2));
}

TEST(StateGroupCommit, ALockWaitsForTheSaveInProgress) {
    GroupFixture g;
    g.gate->close();
    auto held = std::async(std::launch::async, [&] { return g.append(2); });
    g.gate->wait_for_writes(1);
    auto locked = std::async(std::launch::async, [&] { g.f.app().lock(); });
    EXPECT_EQ(locked.wait_for(100ms), std::future_status::timeout) << "the session went while being saved";
    g.gate->open();
    EXPECT_TRUE(held.get());
    locked.get();
    EXPECT_FALSE(g.f.app().is_unlocked());
    EXPECT_EQ(labels(g.f.reopen().grant_log()), expected_labels(2, 3));
}

// Another program puts an older copy of the vault back while a save waits before its rename: that save
// is refused, and so is the batch queued behind it (or, put back while the batch waits, the batch
// alone). Every caller of a refused save is told, the session keeps what the last successful save
// wrote, and the file stays the copy that was put there.
TEST(StateGroupCommit, ASaveRefusedForAFileChangedOnDiskFailsEveryCallerItCarried) {
    constexpr int N = 10;
    struct Case {
        const char* name;
        std::size_t held_write; // which write (1: the first append's, 2: the batch's) finds the copy
    };
    for (const Case c : {Case{"during the first save", 1}, Case{"during the batch's save", 2}}) {
        SCOPED_TRACE(c.name);
        GroupFixture g;
        const auto older = g.f.vault_bytes();
        g.gate->close();
        auto first = std::async(std::launch::async, [&] { return g.append(0); });
        g.gate->wait_for_writes(1);
        auto rest = g.queue_appends(1, N);
        if (c.held_write == 2) {
            g.gate->let_through(1);
            g.gate->wait_for_writes(2);
        }
        g.f.memory->put(g.f.vault, older);
        g.gate->open();
        const bool first_saved = first.get().has_value();
        EXPECT_EQ(first_saved, c.held_write == 2);
        for (auto& answer : rest) EXPECT_EQ(answer.get().error(), error::IpcError::Storage);

        const std::vector<std::string> kept = first_saved ? expected_labels(0, 1) : std::vector<std::string>{};
        EXPECT_EQ(labels(g.f.app().grant_log().value()), kept) << "the refused events stay out of the session";
        EXPECT_EQ(g.f.vault_bytes(), older) << "the copy put back was written over";
        // The session does not write over that copy later either, with or without a batch.
        EXPECT_EQ(g.append(N).error(), error::IpcError::Storage);
        EXPECT_EQ(g.f.vault_bytes(), older);
        EXPECT_EQ(labels(g.f.app().grant_log().value()), kept);
    }
}

// A batch that takes the payload past the fill limit moves the vault into the next bucket with the
// one save that carries it; a failed move fails every caller and leaves vault and session as they
// were, and the next append still saves in the smaller bucket.
TEST(StateGroupCommit, ABatchThatFillsTheBucketMovesTheVaultWithItsSave) {
    constexpr int N = 24;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "the move fails" : "the move succeeds");
        // Room for the first event alone, not for the batch behind it.
        const auto image = nearly_full(400);
        ASSERT_EQ(saved_payload_size(image), fmt::save_fill_limit(fmt::SMALLEST_BUCKET) - 400);
        GroupFixture g(image);
        const auto small_file = fmt::file_size(fmt::SMALLEST_BUCKET);
        ASSERT_EQ(g.f.vault_bytes().size(), small_file);
        const std::size_t writes_before = g.f.memory->write_count();
        g.gate->close();
        auto first = std::async(std::launch::async, [&] { return g.append(0); });
        g.gate->wait_for_writes(1);
        auto rest = g.queue_appends(1, N);
        if (fails) g.f.memory->fail_writes_after(1, IoError::make(IoErrorKind::StorageFull, "disk full"));
        g.gate->open();
        ASSERT_TRUE(first.get());
        for (auto& answer : rest) {
            if (fails)
                EXPECT_EQ(answer.get().error(), error::IpcError::Storage);
            else
                EXPECT_TRUE(answer.get());
        }
        const auto logged = fails ? expected_labels(0, 1) : expected_labels(0, N);
        EXPECT_EQ(g.f.vault_bytes().size(), fails ? small_file : fmt::file_size(fmt::BUCKET_1_MIB));
        EXPECT_EQ(g.f.memory->write_count() - writes_before, fails ? 1u : 2u) << "one save for the whole batch";
        EXPECT_EQ(labels(g.f.reopen().grant_log()), logged);
        EXPECT_EQ(labels(g.f.app().grant_log().value()), logged);

        if (fails) {
            g.f.memory->clear_failures();
            ASSERT_TRUE(g.append(N));
            EXPECT_EQ(g.f.vault_bytes().size(), small_file);
            const std::vector<std::string> after{"r0", "r" + std::to_string(N)};
            EXPECT_EQ(labels(g.f.reopen().grant_log()), after);
            EXPECT_EQ(labels(g.f.app().grant_log().value()), after);
        }
    }
}


namespace queue_only {

using zorv_app::state::AppendQueue;
using zorv_app::state::QueuedAppend;

// Writes that the test can hold, noting the size of each batch written.
class Writes {
public:
    void write(AppendQueue::Batch batch) {
        std::unique_lock held(mutex_);
        ++arrived_;
        changed_.notify_all();
        changed_.wait(held, [&] { return !closed_; });
        sizes_.push_back(batch.size());
        for (QueuedAppend* a : batch) a->result = {};
    }
    void close() {
        std::lock_guard held(mutex_);
        closed_ = true;
    }
    void open() {
        std::lock_guard held(mutex_);
        closed_ = false;
        changed_.notify_all();
    }
    void wait_for_writes(std::size_t n) {
        std::unique_lock held(mutex_);
        ASSERT_TRUE(changed_.wait_for(held, 30s, [&] { return arrived_ >= n; })) << "no write came";
    }
    std::vector<std::size_t> sizes() {
        std::lock_guard held(mutex_);
        return sizes_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::size_t arrived_ = 0;
    std::vector<std::size_t> sizes_;
};

struct Queue {
    AppendQueue queue;
    Writes writes;
    explicit Queue(AppendQueue::Clock::duration most_gather) : queue(most_gather) {}

    std::future<bool> submit(std::function<void()> meanwhile = {}) {
        return std::async(std::launch::async, [this, meanwhile = std::move(meanwhile)] {
            QueuedAppend append;
            queue.submit(append, [this](AppendQueue::Batch b) { writes.write(b); }, meanwhile);
            return append.done && append.result.has_value();
        });
    }
    // Starts `n` callers, one after another, each once the one before it is queued.
    std::vector<std::future<bool>> submit_in_turn(std::size_t n) {
        std::vector<std::future<bool>> answers;
        for (std::size_t k = 0; k < n; ++k) {
            answers.push_back(submit());
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (queue.queued() < k + 1 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(1ms);
        }
        return answers;
    }
    // One caller whose write is held while `n` queue behind it, then let through: the `n` callers, who
    // now lead or wait for the next write.
    std::vector<std::future<bool>> behind_one(std::size_t n) {
        writes.close();
        auto first = submit();
        writes.wait_for_writes(1);
        auto rest = submit_in_turn(n);
        writes.open();
        EXPECT_TRUE(first.get());
        return rest;
    }
    static bool all_answered(std::vector<std::future<bool>>& answers) {
        bool ok = true;
        for (auto& a : answers) ok = a.wait_for(30s) == std::future_status::ready && a.get() && ok;
        return ok;
    }
};

// Callers come back one after another: the first to lead after a batch waits for as many as that
// batch carried and as queued while it was written, instead of leaving the rest to queue behind a
// save of its own event alone.
TEST(StateGroupCommit, ALeaderWaitsForTheCallersOfThePreviousBatchAndThoseQueuedBehindIt) {
    // Long enough for any machine to line the callers up: the wait ends when they are there.
    Queue q(std::chrono::hours(1));
    // Four queue behind the first one's save, and its caller comes back while they wait.
    auto four = q.behind_one(4);
    auto back = q.submit();
    ASSERT_TRUE(Queue::all_answered(four));
    ASSERT_EQ(back.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(back.get());
    // All five come back one by one, the first of them with nobody else queued.
    auto again = q.submit_in_turn(5);
    EXPECT_TRUE(Queue::all_answered(again));
    EXPECT_EQ(q.writes.sizes(), (std::vector<std::size_t>{1, 5, 5}));
}

// The wait is bounded, and a lone caller does not wait at all: one after a lone caller is written at
// once whatever the bound, and a leader waiting for callers who do not come writes when the moment
// has passed.
TEST(StateGroupCommit, ALoneCallerIsNotHeldForCallersThatDoNotCome) {
    {
        SCOPED_TRACE("after a lone caller");
        Queue q(std::chrono::hours(1));
        for (int k = 0; k < 3; ++k) {
            auto one = q.submit();
            ASSERT_EQ(one.wait_for(30s), std::future_status::ready) << "held for nobody";
            EXPECT_TRUE(one.get());
        }
        EXPECT_EQ(q.writes.sizes(), (std::vector<std::size_t>{1, 1, 1}));
    }
    {
        SCOPED_TRACE("callers that do not come back");
        Queue q(50ms);
        auto four = q.behind_one(4);
        // The four expect the first one back, which does not come.
        ASSERT_TRUE(Queue::all_answered(four)) << "held past its bound";
        auto alone = q.submit();
        ASSERT_EQ(alone.wait_for(30s), std::future_status::ready) << "held past its bound";
        EXPECT_TRUE(alone.get());
        EXPECT_EQ(q.writes.sizes(), (std::vector<std::size_t>{1, 4, 1}));
    }
}

// Work a caller does while its append waits (the proxy opens the upstream connection): the append is
// queued before it starts, so another caller's batch can carry it meanwhile, and the caller returns
// as soon as that batch is written; an exception out of the work waits for the write all the same.
TEST(StateGroupCommit, WorkDoneMeanwhileLeavesTheAppendQueuedForAnotherLeaderToCarry) {
    Queue q(0ms);
    std::promise<void> started;
    std::promise<void> finish;
    std::size_t queued_at_start = 0;
    auto worker = q.submit([&] {
        queued_at_start = q.queue.queued();
        started.set_value();
        finish.get_future().wait();
    });
    ASSERT_EQ(started.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(queued_at_start, 1u);
    // A second caller leads and its write carries both appends while the first is still at its work.
    auto other = q.submit();
    ASSERT_EQ(other.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(other.get());
    finish.set_value();
    ASSERT_EQ(worker.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(worker.get());
    EXPECT_EQ(q.writes.sizes(), (std::vector<std::size_t>{2}));

    // Work that throws: the append is written, then the exception reaches the caller.
    auto thrown = std::async(std::launch::async, [&] {
        QueuedAppend append;
        bool rethrown = false;
        try {
            q.queue.submit(
                append, [&](AppendQueue::Batch b) { q.writes.write(b); }, [] { throw std::runtime_error("work"); });
        } catch (const std::runtime_error&) {
            rethrown = true;
        }
        return rethrown && append.done && append.result.has_value();
    });
    ASSERT_EQ(thrown.wait_for(30s), std::future_status::ready);
    EXPECT_TRUE(thrown.get());
    EXPECT_EQ(q.writes.sizes(), (std::vector<std::size_t>{2, 1}));
}

} // namespace queue_only

} // namespace
