#include "grants/export.hpp"

#include <algorithm>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/dto.hpp"

namespace zorv_app::grant_export {

namespace payload = zorv_core::payload;

namespace {

constexpr std::size_t MASK_KEEP = 8;

// Stored times are signed; the export writes unsigned seconds, a time before 1970 as 0.
std::uint64_t unsigned_secs(std::int64_t t) noexcept {
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

void csv_row(std::string& out, const payload::GrantEvent& e, std::string_view handle) {
    out += std::to_string(unsigned_secs(e.ts));
    out += ',';
    out += payload::name(e.op);
    for (const std::string_view text : {std::string_view(e.title), std::string_view(e.item_id),
                                        std::string_view(e.field), handle}) {
        out += ',';
        push_csv_field(out, text);
    }
    out += ',';
    out += std::to_string(unsigned_secs(e.expires_at));
    for (const std::string_view text : {std::string_view(e.run_id), std::string_view(e.reason),
                                        std::string_view(e.alias), std::string_view(e.dest_host),
                                        std::string_view(e.status)}) {
        out += ',';
        push_csv_field(out, text);
    }
    out += '\n';
}

// The event as the page's grant-log record writes it, with the handle given and times never negative.
nlohmann::ordered_json json_event(const payload::GrantEvent& e, std::string handle) {
    dto::GrantEventDto record = dto::to_dto(e);
    record.ts = std::max<std::int64_t>(e.ts, 0);
    record.expires_at = std::max<std::int64_t>(e.expires_at, 0);
    record.handle = std::move(handle);
    return dto::to_json(record);
}

} // namespace

std::string mask_handle(std::string_view handle) {
    if (handle.size() <= MASK_KEEP) return std::string(handle);
    std::string masked(handle.substr(0, MASK_KEEP));
    masked += "\u2026";
    return masked;
}

void push_csv_field(std::string& out, std::string_view field) {
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += field;
        return;
    }
    out += '"';
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

std::string render(std::span<const payload::GrantEvent> events, Format format, bool include_handles) {
    const auto handle_of = [include_handles](const payload::GrantEvent& e) {
        return include_handles ? e.handle : mask_handle(e.handle);
    };
    if (format == Format::Csv) {
        std::string out(CSV_HEADER);
        out += '\n';
        for (const auto& e : events)
            csv_row(out, e, handle_of(e));
        return out;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : events)
        list.push_back(json_event(e, handle_of(e)));
    // Texts that are not valid UTF-8 are written with replacement characters rather than refused:
    // the export of a log must not fail.
    return list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace zorv_app::grant_export
