#include "import/pipeline.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <utility>

#include "base/paths.hpp"
#include "items/id.hpp"
#include "zorv/core/text.hpp"
#include "zorv/core/utf8.hpp"
#include "zorv/crypto/rng.hpp"

namespace zorv_app::import {

namespace fs = std::filesystem;
using error::IpcError;
using zorv_crypto::SecretBytes;

namespace {

// A file descriptor closed when dropped.
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool ok() const noexcept { return fd_ >= 0; }
    // Closes now and answers whether the close succeeded.
    [[nodiscard]] bool close() noexcept {
        const int fd = std::exchange(fd_, -1);
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

// Opens a file for reading without waiting on it: a FIFO or device would block the open or the
// read, so only a regular file is taken. Gives the descriptor and the size fstat reported.
struct OpenedFile {
    Fd fd;
    std::uint64_t size = 0;
};
std::expected<OpenedFile, IpcError> open_regular(const fs::path& path) {
    const std::string name = path.filename().string();
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.ok()) return std::unexpected(error::with_errno(IpcError::Storage, "open " + name, errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(error::with_errno(IpcError::Storage, "stat " + name, errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(IpcError(IpcError::Storage, name + " is not a regular file"));
    return OpenedFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

// The file's bytes go into secret memory the vector does not fill with zeros first: the read writes
// every byte that is kept, and for a 64 MiB export the fill was a second pass over fresh pages the
// kernel had just zeroed.
using FileBytes = zorv_crypto::UnfilledSecretBytes;

// Reads the rest of the file; a file that grows past `cap` while it is read answers none. The bytes go
// straight into the buffer sized from the hint, in as few calls as the kernel allows: through a
// small bounce buffer a 64 MiB export cost a thousand calls and a second copy.
template <class Buffer>
std::expected<std::optional<Buffer>, IpcError> read_capped(int fd, std::uint64_t size_hint, std::size_t cap) {
    // One byte past the hint tells the end of the file from a file that grew.
    Buffer out(static_cast<std::size_t>(std::min<std::uint64_t>(size_hint, cap)) + 1);
    std::size_t len = 0;
    while (true) {
        if (len == out.size()) out.resize(std::min(out.size() * 2, cap + 1));
        const ssize_t n = ::read(fd, out.data() + len, out.size() - len);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(error::with_errno(IpcError::Storage, "read", errno));
        if (n == 0) break;
        len += static_cast<std::size_t>(n);
        if (len > cap) return std::optional<Buffer>{};
    }
    out.resize(len);
    return std::optional<Buffer>(std::move(out));
}

// The SHA-256 of everything left in the file, read in chunks.
std::expected<KeyFileDigest, IpcError> hash_stream(int fd) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::array<std::uint8_t, 65536> chunk{};
    KeyFileDigest digest;
    bool ok = true;
    int err = 0;
    while (true) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            err = errno;
            break;
        }
        crypto_hash_sha256_update(&state, chunk.data(), static_cast<unsigned long long>(n));
    }
    if (ok) crypto_hash_sha256_final(&state, digest.sha256.data());
    zorv_crypto::secure_wipe(chunk.data(), chunk.size());
    zorv_crypto::secure_wipe(&state, sizeof state);
    if (!ok) return std::unexpected(error::with_errno(IpcError::Storage, "read", err));
    return digest;
}

bool write_all(int fd, const std::uint8_t* data, std::size_t len) {
    while (len > 0) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

bool fsync_dir(const fs::path& dir) {
    Fd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return d.ok() && ::fsync(d.get()) == 0;
}

// Whether the backup would land on the vault file itself.
bool same_file(const fs::path& vault, const fs::path& backup) {
    std::error_code e1, e2;
    const fs::path a = fs::canonical(vault, e1);
    const fs::path b = fs::canonical(backup, e2);
    if (!e1 && !e2) return a == b;
    return vault == backup;
}

} // namespace

SourcePanel panel_of(ImportFormat format) noexcept {
    switch (format) {
    case ImportFormat::OnePassword: return {"Import 1Password", "Choose a .1pux export.", "1pux"};
    case ImportFormat::Bitwarden: return {"Import Bitwarden", "Choose a Bitwarden JSON export.", "json"};
    case ImportFormat::Keepass: return {"Import KeePass", "Choose a .kdbx database.", "kdbx"};
    case ImportFormat::Chrome: return {"Import Chrome / Edge", "Choose a passwords CSV.", "csv"};
    }
    return {};
}

bool has_extension(const fs::path& path, std::string_view extension) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (!zorv_core::utf8::is_valid(ext)) return false;
    return zorv_core::text::equals_ascii_ci(ext, extension);
}

std::optional<DuplicateResolution> resolution_from_name(std::string_view name) noexcept {
    if (name == "skip") return DuplicateResolution::Skip;
    if (name == "overwrite") return DuplicateResolution::Overwrite;
    if (name == "keep_both") return DuplicateResolution::KeepBoth;
    return std::nullopt;
}

nlohmann::ordered_json serialize_errors_entry(const std::vector<RowError>& errors) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const RowError& e : errors) {
        nlohmann::ordered_json row;
        row["index"] = e.index;
        row["detail"] = e.detail;
        out.push_back(std::move(row));
    }
    return out;
}

nlohmann::ordered_json serialize_left_out(const std::vector<LeftOut>& left_out) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const LeftOut& l : left_out) {
        nlohmann::ordered_json row;
        row["what"] = l.what;
        row["count"] = l.count;
        row["rows"] = l.rows;
        out.push_back(std::move(row));
    }
    return out;
}

nlohmann::ordered_json to_json(const ImportPreviewDto& p) {
    nlohmann::ordered_json out;
    out["cancelled"] = p.cancelled;
    out["awaiting_password"] = p.awaiting_password;
    out["preview_id"] = p.preview_id;
    out["total_items"] = p.total_items;
    nlohmann::ordered_json kinds = nlohmann::ordered_json::array();
    for (const KindCountDto& k : p.by_kind) {
        nlohmann::ordered_json row;
        row["kind"] = std::string(zorv_core::payload::item_kind_key(k.kind));
        row["count"] = k.count;
        kinds.push_back(std::move(row));
    }
    out["by_kind"] = std::move(kinds);
    out["duplicates_detected"] = p.duplicates_detected;
    out["errors"] = serialize_errors_entry(p.errors);
    out["left_out"] = serialize_left_out(p.left_out);
    return out;
}

nlohmann::ordered_json to_json(const ImportReportDto& r) {
    nlohmann::ordered_json out;
    out["added"] = r.added;
    out["overwritten"] = r.overwritten;
    out["skipped"] = r.skipped;
    out["failed"] = r.failed;
    out["left_out"] = serialize_left_out(r.left_out);
    return out;
}

KeyFile KeyFileData::view() const {
    if (contents) return KeyFileBytes{std::span<const std::uint8_t>(contents->data(), contents->size())};
    return digest;
}

std::expected<KeyFileData, ImportError> read_key_file(const fs::path& path) {
    const auto unreadable = [](IpcError cause) { return ImportError(std::move(cause), Reason::KeyFileUnreadable); };
    auto file = open_regular(path);
    if (!file) return std::unexpected(unreadable(file.error()));
    KeyFileData data;
    if (file->size <= MAX_IMPORT_BYTES) {
        auto bytes = read_capped<SecretBytes>(file->fd.get(), file->size, MAX_IMPORT_BYTES);
        if (!bytes) return std::unexpected(unreadable(bytes.error()));
        if (*bytes) {
            data.contents = std::move(**bytes);
            return data;
        }
        // It grew past the cap while it was read: hash it from the start.
        if (::lseek(file->fd.get(), 0, SEEK_SET) != 0)
            return std::unexpected(unreadable(error::with_errno(IpcError::Storage, "seek", errno)));
    }
    auto digest = hash_stream(file->fd.get());
    if (!digest) return std::unexpected(unreadable(digest.error()));
    data.digest = *digest;
    return data;
}

std::expected<ParseOutcome, ImportError> parse_file(ImportFormat format, const fs::path& path,
                                                    const std::optional<zorv_crypto::SecretString>& password,
                                                    const std::optional<KeyFile>& key_file,
                                                    const ParseControl* control) {
    const auto unreadable = [](IpcError cause) { return ImportError(std::move(cause), Reason::FileUnreadable); };
    auto file = open_regular(path);
    if (!file) return std::unexpected(unreadable(file.error()));
    if (file->size > MAX_IMPORT_BYTES) return std::unexpected(ImportError::refused(Reason::TooLarge));
    auto bytes = read_capped<FileBytes>(file->fd.get(), file->size, MAX_IMPORT_BYTES);
    if (!bytes) return std::unexpected(unreadable(bytes.error()));
    if (!*bytes) return std::unexpected(ImportError::refused(Reason::TooLarge));
    static_cast<void>(file->fd.close());
    // The buffer wipes its whole capacity when it goes out of scope, on every path.
    return parse_bytes(format, std::span<const std::uint8_t>((*bytes)->data(), (*bytes)->size()), password,
                       key_file, control);
}

void drop_refused(ParseOutcome& parsed, std::int64_t now, const items::OtpParamsReader& otp) {
    bool dropped = false;
    std::erase_if(parsed.records, [&](const ImportRecord& r) {
        auto why = r.refusal(now, otp);
        if (!why) return false;
        parsed.add_error(r.entry(), std::move(*why));
        dropped = true;
        return true;
    });
    if (dropped) std::ranges::stable_sort(parsed.errors, {}, &RowError::index);
}

std::uint64_t encoded_size(const std::vector<ImportRecord>& records, std::int64_t now) noexcept {
    // The item list's header may grow from one byte to five.
    std::uint64_t size = LIST_HEADER_GROWTH;
    for (const ImportRecord& r : records) size += r.encoded_size(now);
    return size;
}

std::expected<PreviewRecords, ImportError>
read_for_preview(ImportFormat format, const fs::path& path, const std::optional<zorv_crypto::SecretString>& password,
                 const std::optional<KeyFile>& key_file, const ParseControl* control, std::int64_t now,
                 const items::OtpParamsReader& otp, std::uint64_t room) {
    ParseControl with = control != nullptr ? *control : ParseControl{};
    with.budget = room;
    auto parsed = parse_file(format, path, password, key_file, &with);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    PreviewRecords out{std::move(*parsed), room};
    drop_refused(out.parsed, now, otp);
    out.adds = encoded_size(out.parsed.records, now);
    return out;
}

bool fits(const PreviewRecords& records, std::uint64_t payload_bytes, bool named_vault_selected) noexcept {
    const std::uint64_t adds = named_vault_selected ? 2 * records.adds : records.adds;
    return payload_bytes + adds <= records.room;
}

ImportPreviewDto preview_of(const ParseOutcome& parsed, const std::unordered_set<std::string>& existing_keys,
                            std::string id) {
    ImportPreviewDto p;
    p.preview_id = std::move(id);
    std::unordered_set<std::string> keys = existing_keys;
    std::array<std::uint64_t, zorv_core::payload::ITEM_KIND_COUNT> counts{};
    for (const ImportRecord& r : parsed.records) {
        if (!keys.insert(r.duplicate_key()).second) ++p.duplicates_detected;
        ++counts[static_cast<std::size_t>(r.kind())];
    }
    p.total_items = parsed.records.size();
    for (std::size_t k = 0; k < counts.size(); ++k)
        if (counts[k] > 0) p.by_kind.push_back({static_cast<zorv_core::payload::ItemKind>(k), counts[k]});

    p.left_out = parsed.left_out;
    const std::uint64_t total_errors = parsed.errors.size() + parsed.errors_left_out;
    if (total_errors <= MAX_ROW_ERRORS) {
        p.errors = parsed.errors;
    } else {
        p.errors.assign(parsed.errors.begin(), parsed.errors.begin() + (MAX_ROW_ERRORS - 1));
        const std::uint64_t left_out = total_errors - (MAX_ROW_ERRORS - 1);
        p.errors.push_back(RowError{parsed.errors[MAX_ROW_ERRORS - 1].index,
                                    "and " + std::to_string(left_out) + " more problems not listed"});
    }
    return p;
}

std::string preview_id() {
    std::array<std::uint8_t, 16> bytes{};
    zorv_crypto::rng::fill(bytes);
    return items::render_id(bytes);
}

namespace {

// Gives the backup a second name for the vault file itself. A save never writes into the vault file:
// it writes a new file and renames it over the vault, so the file named here stays as it is now, and
// once the import's save is done the backup is its only name. Nothing is copied or flushed but the
// directory. Only a file of ours with mode 0600 is linked (the backup gets the vault's mode); false
// when the file system has no links or the link cannot be made, and then nothing is left behind.
bool link_backup(const OpenedFile& source, const fs::path& tmp, const fs::path& backup) {
    struct stat st {};
    if (::fstat(source.fd.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0600) return false;
    // Through the descriptor, so that the file linked is the one opened, whatever the path names now.
    const std::string self = "/proc/self/fd/" + std::to_string(source.fd.get());
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tmp.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    if (::rename(tmp.c_str(), backup.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // A backup that already was a name of this file leaves the rename nothing to do, and the
    // temporary name in place.
    ::unlink(tmp.c_str());
    return true;
}

} // namespace

std::expected<fs::path, IpcError> backup_vault(const fs::path& vault) {
    const fs::path backup = paths::import_backup(vault);
    const std::string name = backup.filename().string();
    const auto failed = [&name](std::string_view step, int err) {
        return std::unexpected(error::with_errno(IpcError::Storage, std::string(step) + " " + name, err));
    };
    if (same_file(vault, backup)) return std::unexpected(IpcError(IpcError::Storage, name + " is the vault itself"));
    fs::path tmp = backup;
    tmp.replace_extension("zorv.tmp");

    auto source = open_regular(vault);
    if (!source) return std::unexpected(source.error());
    // A temporary file left by an interrupted backup is ours to replace; a link there is removed, not
    // followed.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return failed("remove the temporary of", errno);
    if (link_backup(*source, tmp, backup)) {
        if (!fsync_dir(backup.parent_path())) return failed("sync the folder of", errno);
        return backup;
    }
    Fd out(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.ok()) return failed("create the temporary of", errno);
    const auto fail = [&tmp, &failed](std::string_view step, int err) -> std::expected<fs::path, IpcError> {
        ::unlink(tmp.c_str());
        return failed(step, err);
    };

    bool ok = true;
    int err = 0;
    while (::fchmod(out.get(), 0600) != 0) {
        if (errno != EINTR) {
            ok = false;
            err = errno;
            break;
        }
    }
    std::array<std::uint8_t, 65536> chunk{};
    while (ok) {
        const ssize_t n = ::read(source->fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            err = errno;
            break;
        }
        ok = write_all(out.get(), chunk.data(), static_cast<std::size_t>(n));
        if (!ok) err = errno;
    }
    zorv_crypto::secure_wipe(chunk.data(), chunk.size());
    if (!ok) return fail("copy the vault into", err);
    if (::fsync(out.get()) != 0 || !out.close()) return fail("write", errno);
    if (::rename(tmp.c_str(), backup.c_str()) != 0) return fail("rename the temporary to", errno);
    if (!fsync_dir(backup.parent_path())) return failed("sync the folder of", errno);
    return backup;
}

} // namespace zorv_app::import
