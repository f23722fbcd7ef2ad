// The size check of an import's preview against the largest vault, through the state: the largest
// browser CSV that fits is previewed and executed into an empty vault of the largest bucket; one row
// more is refused at the preview, with nothing staged and the vault unchanged. With a named vault
// selected, whose items the outer payload holds sealed as a list of numbers, the same records take
// more room and the check counts them so. What a refused preview read is wiped and freed after its
// answer. An import into a new vault moves it, in one write after the backup, straight into the
// bucket that holds the result; when that write fails, the vault and the session stay as they were.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "base/paths.hpp"
#include "import/csv.hpp"
#include "import/pipeline.hpp"
#include "support/state_fixture.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/payload/codec.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::state_test {
namespace {

namespace fmt = zorv_core::format;
using import::DuplicateResolution;
using import::ImportFormat;
using import::Reason;

// Logins with a long note each, so that a few thousand rows fill the largest vault.
std::string rows_csv(std::size_t rows) {
    std::string text = "name,url,username,password,note\n";
    for (std::size_t n = 0; n < rows; ++n)
        text += "site-" + std::to_string(n) + ",https://login.example.org/" + std::to_string(n) + ",user" +
                std::to_string(n) + "@example.org,pw-" + std::to_string(n * 7919) + "," +
                std::string(2'000 + n % 7, 'n') + "\n";
    return text;
}

// How many rows of `rows_csv` the largest vault takes beside an empty payload, at most `share` of it
// counted.
std::size_t rows_that_fit(double share) {
    // Read whole, past what the vault takes.
    import::ParseControl unbounded;
    unbounded.budget = UINT64_MAX;
    const auto parsed = import::csv::read(rows_csv(12'000), &unbounded);
    const auto empty = zorv_core::payload::encode(payload_with({}));
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // The item list's header may grow by four bytes.
    const auto budget = static_cast<std::uint64_t>(
        share * static_cast<double>(fmt::max_payload(fmt::LARGEST_BUCKET) - empty->size() - 4));
    std::uint64_t used = 0;
    std::size_t rows = 0;
    while (rows < parsed->records.size() && used + parsed->records[rows].encoded_size(now) <= budget)
        used += parsed->records[rows++].encoded_size(now);
    EXPECT_LT(rows, parsed->records.size()) << "the rows never fill the vault";
    return rows;
}

struct LargestVault : StateFixture {
    LargestVault() {
        make_vault(payload_with({}), fmt::LARGEST_BUCKET);
        EXPECT_TRUE(app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)));
    }

    std::expected<import::ImportPreviewDto, import::ImportError> preview(std::size_t rows) {
        const fs::path csv = dir.path() / "export.csv";
        const std::string text = rows_csv(rows);
        write_file(csv, std::vector<std::uint8_t>(text.begin(), text.end()));
        return app().preview_import(ImportFormat::Chrome, csv, std::nullopt, std::nullopt, nullptr);
    }
};

TEST(StateImports, TheLargestFileThatFitsIsImportedAndOneRowMoreIsRefusedAtThePreview) {
    LargestVault f;
    const std::size_t fit = rows_that_fit(1.0);
    const auto before = f.vault_bytes();

    const auto too_many = f.preview(fit + 1);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().reason, Reason::TooLargeForVault);
    EXPECT_FALSE(f.app().import_preview()->staged.has_value());

    const auto fits = f.preview(fit);
    ASSERT_TRUE(fits) << import::reason_name(fits.error().reason);
    EXPECT_EQ(f.vault_bytes(), before);
    const auto report = f.app().execute_import(fits->preview_id, DuplicateResolution::KeepBoth, *f.events);
    ASSERT_TRUE(report) << error::code(report.error());
    EXPECT_EQ(report->added, fit);
    EXPECT_EQ(f.reopen().items().size(), fit);
}

TEST(StateImports, ARefusedPreviewWipesAndFreesWhatItReadOnceItHasAnswered) {
    LargestVault f;
    const std::size_t fit = rows_that_fit(1.0);
    // One row over, found only once every record was sized; half as many again, where the reader
    // stops building records part of the way.
    for (const std::size_t rows : {fit + 1, fit + fit / 2}) {
        const std::size_t before = zorv_crypto::secret_memory_stats().in_use_bytes;
        const auto refused = f.preview(rows);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().reason, Reason::TooLargeForVault);
        // The records go on a worker after the answer: they are given back within a while.
        std::size_t in_use = zorv_crypto::secret_memory_stats().in_use_bytes;
        for (int waited = 0; in_use > before && waited < 3000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            in_use = zorv_crypto::secret_memory_stats().in_use_bytes;
        }
        EXPECT_LE(in_use, before) << rows << " rows";
    }
}

TEST(StateImports, WithANamedVaultSelectedTheRecordsCountForTheirSealedForm) {
    LargestVault f;
    const auto work = f.app().add_named_vault("work", true);
    ASSERT_TRUE(work);
    ASSERT_TRUE(f.app().select_named_vault(work->id));

    // Four fifths of the room as plain items would come to more than all of it once sealed.
    const auto refused = f.preview(rows_that_fit(0.8));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, Reason::TooLargeForVault);

    const std::size_t rows = rows_that_fit(0.45);
    const auto fits = f.preview(rows);
    ASSERT_TRUE(fits) << import::reason_name(fits.error().reason);
    const auto report = f.app().execute_import(fits->preview_id, DuplicateResolution::KeepBoth, *f.events);
    ASSERT_TRUE(report) << error::code(report.error());
    EXPECT_EQ(report->added, rows);
}

// The file system, counting the writes that put a vault file in place; every write fails while
// `fail` is set.
class CountingStorage final : public zorv_core::storage::Storage {
public:
    using IoError = zorv_core::storage::IoError;
    using FileStamp = zorv_core::storage::FileStamp;

    std::expected<std::vector<std::uint8_t>, IoError> read(const fs::path& path) override {
        return fs_.read(path);
    }
    std::expected<FileStamp, IoError> read_into(const fs::path& path,
                                                zorv_crypto::SecretBytes& into) override {
        return fs_.read_into(path, into);
    }
    std::expected<FileStamp, IoError> read_sealed_into(const fs::path& path,
                                                       zorv_core::storage::FileBytes& into) override {
        return fs_.read_sealed_into(path, into);
    }
    std::expected<bool, IoError> exists(const fs::path& path) override { return fs_.exists(path); }
    std::expected<FileStamp, IoError> write_new(const fs::path& path,
                                                std::span<const std::uint8_t> contents) override {
        if (fail) return std::unexpected(refused());
        auto written = fs_.write_new(path, contents);
        if (written) ++writes;
        return written;
    }
    std::expected<void, IoError> write_atomic(const fs::path& path,
                                              std::span<const std::uint8_t> contents) override {
        if (fail) return std::unexpected(refused());
        auto written = fs_.write_atomic(path, contents);
        if (written) ++writes;
        return written;
    }
    std::expected<FileStamp, IoError> replace(const fs::path& path, std::span<const std::uint8_t> contents,
                                              const FileStamp& expected) override {
        if (fail) return std::unexpected(refused());
        auto written = fs_.replace(path, contents, expected);
        if (written) ++writes;
        return written;
    }
    std::expected<zorv_core::storage::Hold, IoError> hold(const fs::path& path) override {
        return fs_.hold(path);
    }

    std::atomic<std::size_t> writes{0};
    std::atomic<bool> fail{false};

private:
    static IoError refused() {
        return IoError::make(zorv_core::storage::IoErrorKind::StorageFull, "no space left");
    }
    zorv_core::storage::FsStorage fs_;
};

// The bucket of the vault file `bytes`, from its length.
std::uint64_t bucket_of(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() < fmt::REGIONS_OFFSET ? 0 : (bytes.size() - fmt::REGIONS_OFFSET) / 4;
}

TEST(StateImports, AnImportIntoANewVaultMovesItInOneWriteStraightToTheBucketThatHoldsItOrLeavesItAsItWas) {
    // 600 rows with their notes come to about 1.2 MB: past the fill limit of 1 MiB, within that of 4 MiB.
    constexpr std::size_t ROWS = 600;
    for (const bool write_fails : {false, true}) {
        SCOPED_TRACE(write_fails ? "the write fails" : "the write succeeds");
        StateFixture f;
        const auto storage = std::make_shared<CountingStorage>();
        f.storage = storage;
        // A vault as creation makes it: the smallest bucket, the key slots kept for the larger ones.
        session_test::VaultRecipe recipe;
        recipe.bucket_slots = true;
        write_file(f.vault, session_test::build_vault(recipe).image);
        ASSERT_TRUE(f.app().unlock(zorv_crypto::SecretString(session_test::PASSWORD)));
        const auto before = f.vault_bytes();
        ASSERT_EQ(bucket_of(before), fmt::SMALLEST_BUCKET);

        const fs::path csv = f.dir.path() / "export.csv";
        const std::string text = rows_csv(ROWS);
        write_file(csv, std::vector<std::uint8_t>(text.begin(), text.end()));
        const auto preview =
            f.app().preview_import(ImportFormat::Chrome, csv, std::nullopt, std::nullopt, nullptr);
        ASSERT_TRUE(preview) << import::reason_name(preview.error().reason);
        storage->fail = write_fails;
        const auto report =
            f.app().execute_import(preview->preview_id, DuplicateResolution::KeepBoth, *f.events);
        storage->fail = false;
        EXPECT_EQ(read_file(paths::import_backup(f.vault)), before)
            << "the backup is the vault before the import";

        if (write_fails) {
            ASSERT_FALSE(report);
            EXPECT_EQ(report.error(), IpcError::Storage);
            EXPECT_EQ(storage->writes, 0u);
            EXPECT_EQ(f.vault_bytes(), before);
            EXPECT_TRUE(f.app().list_items().value().empty());
            // The session kept the vault's old size: its next save goes on there.
            ASSERT_TRUE(f.app().create_item(login_draft("after")));
            EXPECT_EQ(bucket_of(f.vault_bytes()), fmt::SMALLEST_BUCKET);
            EXPECT_EQ(titles(f.reopen()), std::vector<std::string>{"after"});
            continue;
        }
        ASSERT_TRUE(report) << error::code(report.error());
        EXPECT_EQ(report->added, ROWS);
        EXPECT_EQ(storage->writes, 1u) << "one write of the whole file, however many buckets it moved";
        const auto reopened = f.reopen();
        EXPECT_EQ(fmt::smallest_bucket_for(reopened.vault().outer().encoded().size()), fmt::BUCKET_4_MIB);
        EXPECT_EQ(bucket_of(f.vault_bytes()), fmt::BUCKET_4_MIB);
        const auto saved = titles(reopened);
        ASSERT_EQ(saved.size(), ROWS);
        EXPECT_EQ(saved.front(), "site-0");
        EXPECT_EQ(saved.back(), "site-" + std::to_string(ROWS - 1));
    }
}

} // namespace
} // namespace zorv_app::state_test
