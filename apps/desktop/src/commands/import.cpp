// The two import commands: `parse_import_preview` chooses the file through the open panels (or
// reuses the one chosen last), then the state reads, parses and stages it; `execute_import` adds a
// staged import to the vault.

#include <array>

#include "commands/register.hpp"
#include "import/pipeline.hpp"
#include "platform/open_panel.hpp"
#include "state/imports.hpp"
#include "state/session.hpp"

namespace zorv_app::args {

template <> struct Decoder<import::ImportFormat> {
    static std::expected<import::ImportFormat, std::string> decode(const Json& v) {
        static constexpr std::array<std::string_view, 4> names = {"one_password", "bitwarden", "keepass", "chrome"};
        auto index = decode_variant(v, names);
        if (!index) return std::unexpected(std::move(index.error()));
        return static_cast<import::ImportFormat>(*index);
    }
};

// `ImportResolutionDto`: {"duplicates": "skip" | "overwrite" | "keep_both"}.
template <> struct Decoder<import::DuplicateResolution> {
    static std::expected<import::DuplicateResolution, std::string> decode(const Json& v) {
        auto r = RecordReader::open(v, "ImportResolutionDto", 1);
        if (!r) return std::unexpected(std::move(r.error()));
        auto duplicates = r->required<Json>("duplicates");
        if (!duplicates) return std::unexpected(std::move(duplicates.error()));
        static constexpr std::array<std::string_view, 3> names = {"skip", "overwrite", "keep_both"};
        auto index = decode_variant(*duplicates, names);
        if (!index) return std::unexpected(std::move(index.error()));
        if (auto done = r->finish(); !done) return std::unexpected(std::move(done.error()));
        return static_cast<import::DuplicateResolution>(*index);
    }
};

} // namespace zorv_app::args

namespace zorv_app::commands {

namespace {

namespace fs = std::filesystem;
using error::IpcError;
using import::ImportFormat;
using import::ImportPreviewDto;
using platform::open_panel::OpenPanelRequest;
using state::ImportOps;
using state::SessionOps;
using zorv_crypto::SecretString;

template <class T> using Answer = std::expected<T, IpcError>;
template <class T> using Refusable = std::expected<T, import::ImportError>;

// The rejection of a refused import: its code, with the reason when there is one.
Rejection rejection_of(const import::ImportError& e) {
    const std::string_view reason = import::reason_name(e.reason);
    return reason.empty() ? Rejection(e.code) : Rejection::with_reason(e.code, reason);
}

std::optional<fs::path> directory_of(const fs::path& file) {
    fs::path dir = file.parent_path();
    if (dir.empty()) return std::nullopt;
    return dir;
}

void set_source(const ImportOps& app, std::optional<import::ImportSource> source) {
    std::optional<import::ImportSource> replaced;
    std::lock_guard held(app.import_source()->mutex);
    replaced = std::exchange(app.import_source()->source, std::move(source));
}

std::optional<import::ImportSource> reusable_source(const ImportOps& app, ImportFormat format) {
    std::lock_guard held(app.import_source()->mutex);
    const auto& source = app.import_source()->source;
    if (source && source->format == format) return source;
    return std::nullopt;
}

// The key-file panel, starting in the import file's directory: the chosen path, none when dismissed.
Answer<std::optional<fs::path>> pick_key_file(const AppHandle& shell, const fs::path& import_file) {
    return platform::open_panel::pick_import_path(
        shell, OpenPanelRequest{{}, std::string(import::KEY_FILE_TITLE), std::string(import::KEY_FILE_MESSAGE),
                                directory_of(import_file)});
}

Refusable<ImportPreviewDto> parse_import_preview_on(const AppHandle& shell, const ImportOps& app,
                                                    const SessionOps& session, ImportFormat format,
                                                    std::optional<SecretString> password, bool with_keyfile,
                                                    bool reuse_file) {
    if (!session.is_unlocked()) return std::unexpected(IpcError::Locked);
    const auto vault = session.vault_path();
    const std::optional<fs::path> start = vault ? directory_of(*vault) : std::nullopt;

    std::optional<import::ImportSource> source = reuse_file ? reusable_source(app, format) : std::nullopt;
    if (source) {
        if (!source->key_file && with_keyfile) {
            auto key = pick_key_file(shell, source->path);
            if (!key) return std::unexpected(key.error());
            if (!*key) return ImportPreviewDto::was_cancelled();
            source->key_file = std::move(**key);
            set_source(app, source);
        }
    } else {
        const import::SourcePanel panel = import::panel_of(format);
        auto chosen = platform::open_panel::pick_import_path(
            shell, OpenPanelRequest{{std::string(panel.extension)}, std::string(panel.title),
                                    std::string(panel.message), start});
        if (!chosen) return std::unexpected(chosen.error());
        if (!*chosen) {
            set_source(app, std::nullopt);
            return ImportPreviewDto::was_cancelled();
        }
        if (!import::has_extension(**chosen, panel.extension)) {
            set_source(app, std::nullopt);
            return std::unexpected(import::ImportError::refused(import::Reason::WrongExtension));
        }
        source = import::ImportSource{std::move(**chosen), format, std::nullopt};
        if (with_keyfile) {
            auto key = pick_key_file(shell, source->path);
            if (!key) return std::unexpected(key.error());
            if (!*key) return ImportPreviewDto::was_cancelled();
            source->key_file = std::move(**key);
        }
        set_source(app, source);
    }

    if (format == ImportFormat::Keepass && !reuse_file && (!password || password->empty()))
        return ImportPreviewDto::needs_password();
    return app.preview_import(format, std::move(source->path), std::move(source->key_file), std::move(password),
                              &shell.events());
}

CommandResult parse_import_preview(Call& call) {
    return with_inputs<ImportOps>(
        call,
        [&call](ImportOps& app, SessionOps& session, ImportFormat format, std::optional<SecretString> password,
                std::optional<bool> with_keyfile, std::optional<bool> reuse_file) {
            auto preview = parse_import_preview_on(call.app(), app, session, format, std::move(password),
                                                   with_keyfile.value_or(false), reuse_file.value_or(false));
            if (!preview) return CommandResult(std::unexpected(rejection_of(preview.error())));
            return CommandResult(Result(json::Write{}(*preview)));
        },
        managed<SessionOps>(), required<ImportFormat>("format"), optional<SecretString>("password"), optional<bool>("withKeyfile"),
        optional<bool>("reuseFile"));
}

CommandResult execute_import(Call& call) {
    return with_inputs<ImportOps>(
        call,
        [&call](ImportOps& app, const std::string& preview_id, import::DuplicateResolution rule) {
            return result_of(app.execute_import(preview_id, rule, call.app().events()));
        },
        required<std::string>("previewId"), required<import::DuplicateResolution>("resolution"));
}

} // namespace

void register_import(CommandTable& table) {
    table.add("parse_import_preview", Mode::Async, &parse_import_preview);
    table.add("execute_import", Mode::Async, &execute_import);
}

} // namespace zorv_app::commands
