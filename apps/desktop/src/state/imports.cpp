// The two import operations of the state: the preview's background step and the execution of a
// staged import, under the session lock, with the slots of `ZorvApp`.

#include <algorithm>
#include <array>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "import/record.hpp"
#include "state/answer.hpp"
#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"
#include "zorv/core/clock.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::state {

using error::IpcError;
namespace payload = zorv_core::payload;

namespace {

template <class T> using Refusable = std::expected<T, import::ImportError>;

// Takes the staged import out of its slot when its id is exactly `id`; otherwise leaves it there.
std::optional<import::StagedImport> take_staged(ImportPreviewSlot& slot, std::string_view id) {
    std::lock_guard held(slot.mutex);
    if (!slot.staged || slot.staged->preview_id != id) return std::nullopt;
    return std::exchange(slot.staged, std::nullopt);
}

void put_back(ImportPreviewSlot& slot, import::StagedImport staged) {
    std::optional<import::StagedImport> replaced;
    std::lock_guard held(slot.mutex);
    replaced = std::exchange(slot.staged, std::move(staged));
}

// Records a preview read but does not stage are wiped and freed on a worker, so that the answer does
// not wait for it: hundreds of thousands of them take a good part of a refused preview's time. They
// are wiped before their memory is given back, as ever; a runtime that stops first drops the task,
// which wipes them there.
void release_after_answer(runtime::SharedRuntime& rt, import::ParseOutcome unstaged) {
    if (unstaged.records.empty()) return;
    rt.spawn([dropped = std::move(unstaged)]() mutable { const import::ParseOutcome gone = std::move(dropped); });
}

std::int64_t import_now() noexcept { return std::max<std::int64_t>(0, zorv_core::clock::now_unix_secs()); }

// New item ids, drawn from the system source a few hundred at a time: one call per item was a fair
// part of a large import.
class NewIds {
public:
    payload::ItemId next() noexcept {
        if (used_ == drawn_.size()) {
            zorv_crypto::rng::fill(drawn_);
            used_ = 0;
        }
        payload::ItemId id{};
        std::copy_n(drawn_.begin() + static_cast<std::ptrdiff_t>(used_), id.size(), id.begin());
        used_ += id.size();
        return id;
    }

private:
    std::array<std::uint8_t, 256 * payload::ITEM_ID_BYTES> drawn_{};
    std::size_t used_ = drawn_.size();
};

} // namespace

// ---- preview ----

Refusable<import::ImportPreviewDto>
ZorvApp::preview_import_blocking(import::ImportFormat format, const std::filesystem::path& file,
                                 const std::optional<std::filesystem::path>& key_file,
                                 const std::optional<zorv_crypto::SecretString>& password,
                                 events::EventSink* progress) const {
    using import::ImportError;
    std::uint64_t epoch = 0;
    if (*ending_) return std::unexpected(ImportError(IpcError::Locked));
    {
        std::lock_guard held(session_->mutex);
        if (!session_->session) return std::unexpected(ImportError(IpcError::Locked));
        epoch = session_->lock_epoch;
    }
    std::optional<import::KeyFileData> key;
    if (key_file) {
        auto read = import::read_key_file(*key_file);
        if (!read) return std::unexpected(read.error());
        key = std::move(*read);
    }
    // A lock while the file is read stops a running key derivation: its records would belong to no
    // open vault. So does the end of the run, which must not wait for it.
    import::ParseControl control;
    control.cancelled = [this, epoch] {
        if (*ending_) return true;
        std::lock_guard held(session_->mutex);
        return !session_->session || session_->lock_epoch != epoch;
    };
    if (progress != nullptr)
        control.progress = [progress](std::uint64_t done, std::uint64_t total) {
            events::import_key_progress(*progress, done, total);
        };
    // Refused before the whole import was built in memory and failed to save: no vault, however
    // small its payload now, takes records that add more than the largest one holds.
    auto read = import::read_for_preview(format, file, password,
                                         key ? std::optional<import::KeyFile>(key->view()) : std::nullopt, &control,
                                         import_now(), *ports_->otp,
                                         zorv_core::format::max_payload(zorv_core::format::LARGEST_BUCKET));
    key.reset();
    if (!read) return std::unexpected(read.error());
    std::string id = import::preview_id();

    std::unordered_set<std::string> existing;
    {
        std::lock_guard held(session_->mutex);
        // Records read for a session that has been locked since belong to no open vault.
        if (!session_->session || session_->lock_epoch != epoch) {
            release_after_answer(runtime(), std::move(read->parsed));
            return std::unexpected(ImportError(IpcError::Locked));
        }
        const auto& vault = session_->session->vault();
        if (!import::fits(*read, vault.outer().encoded().size(), vault.selected().has_value())) {
            release_after_answer(runtime(), std::move(read->parsed));
            return std::unexpected(ImportError::refused(import::Reason::TooLargeForVault));
        }
        for (const payload::ItemWire& item : steps::items(*session_->session))
            if (item.kind.is_known()) existing.insert(import::record::key_of_item(item));
    }
    import::ImportPreviewDto preview = import::preview_of(read->parsed, existing, id);
    put_back(*import_preview_,
             import::StagedImport{std::move(id), std::move(read->parsed.records), std::move(read->parsed.left_out)});
    return preview;
}

Refusable<import::ImportPreviewDto> ZorvApp::preview_import(import::ImportFormat format, std::filesystem::path file,
                                                         std::optional<std::filesystem::path> key_file,
                                                         std::optional<zorv_crypto::SecretString> password,
                                                         events::EventSink* progress) const {
    // The job refers to this call's frame, which outlives it: the call waits.
    return runtime::join_blocking(
        runtime(), [&] { return preview_import_blocking(format, file, key_file, password, progress); },
        IpcError::Storage);
}

// ---- execute ----

Answer<import::ImportReportDto>
ZorvApp::execute_import_blocking(const std::optional<std::filesystem::path>& path,
                                 std::vector<import::ImportRecord> records, import::DuplicateResolution rule,
                                 events::EventSink& progress, std::vector<import::LeftOut> left_out) const {
    return detail::change_and_save(
        *session_, path, *ports_->storage, [&](Session& s) -> Answer<import::ImportReportDto> {
            const std::int64_t now = import_now();
            const std::uint64_t total = records.size();
            import::ImportReportDto report;
            report.left_out = left_out;
            bool ran = false;

            // The whole loop is one edit of the current payload: one encoding at its end.
            auto edited = steps::edit_items(s, [&](payload::VaultPayload& p) -> std::expected<void, zorv_core::ResolveError> {
                ran = true;
                // Duplicate key -> position of the last item with that key.
                std::unordered_map<std::string, std::size_t> by_key;
                by_key.reserve(p.items.size() + total);
                p.items.reserve(p.items.size() + total);
                NewIds ids;
                for (std::size_t i = 0; i < p.items.size(); ++i)
                    if (p.items[i].kind.is_known()) by_key.insert_or_assign(import::record::key_of_item(p.items[i]), i);

                for (std::uint64_t i = 0; i < total; ++i) {
                    events::import_progress(progress, i, total);
                    import::ImportRecord& record = records[i];
                    const auto found = by_key.find(record.duplicate_key());
                    if (found != by_key.end() && rule == import::DuplicateResolution::Skip) {
                        ++report.skipped;
                    } else if (found != by_key.end() && rule == import::DuplicateResolution::Overwrite) {
                        payload::ItemWire& old = p.items[found->second];
                        auto item = std::move(record).into_item(old.id, now, *ports_->otp);
                        if (!item) {
                            ++report.failed;
                            continue;
                        }
                        item->created_at = old.created_at;
                        const std::uint32_t v = std::max<std::uint32_t>(old.version, 1);
                        item->version = v == std::numeric_limits<std::uint32_t>::max() ? v : v + 1;
                        old = std::move(*item);
                        ++report.overwritten;
                    } else {
                        auto item = std::move(record).into_item(ids.next(), now, *ports_->otp);
                        if (!item) {
                            ++report.failed;
                            continue;
                        }
                        by_key.insert_or_assign(import::record::key_of_item(*item), p.items.size());
                        p.items.push_back(std::move(*item));
                        ++report.added;
                    }
                }
                events::import_progress(progress, total, total);
                return {};
            });
            if (edited) return report;
            // Refused after the records were applied (the result could not be encoded): nothing of the
            // import stays, and the whole import fails.
            if (ran) return std::unexpected(edited.error());

            // A payload that may not be written takes no record: each is skipped or failed, as the
            // rule and the vault's keys say.
            std::unordered_set<std::string> keys;
            for (const payload::ItemWire& item : steps::items(s))
                if (item.kind.is_known()) keys.insert(import::record::key_of_item(item));
            report = {};
            report.left_out = left_out;
            for (std::uint64_t i = 0; i < total; ++i) {
                events::import_progress(progress, i, total);
                if (rule == import::DuplicateResolution::Skip && keys.contains(records[i].duplicate_key()))
                    ++report.skipped;
                else
                    ++report.failed;
            }
            events::import_progress(progress, total, total);
            return report;
        });
}

Answer<import::ImportReportDto> ZorvApp::execute_import(std::string_view id, import::DuplicateResolution rule,
                                                        events::EventSink& progress) const {
    if (!is_unlocked()) return std::unexpected(IpcError::Locked);
    const auto path = vault_path();
    if (!path) return std::unexpected(IpcError::Storage);
    std::optional<import::StagedImport> staged = take_staged(*import_preview_, id);
    if (!staged) return std::unexpected(IpcError::NotFound);
    if (!import::backup_vault(*path)) {
        put_back(*import_preview_, std::move(*staged));
        return std::unexpected(IpcError::Storage);
    }
    return detail::run_change(
        *this,
        [&] {
            return execute_import_blocking(path, std::move(staged->records), rule, progress,
                                           std::move(staged->left_out));
        },
        detail::Announce::ItemsChanged);
}

} // namespace zorv_app::state
