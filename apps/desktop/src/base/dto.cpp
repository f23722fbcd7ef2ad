#include "base/dto.hpp"

#include "base/json_write.hpp"

namespace zorv_app::dto {

namespace payload = zorv_core::payload;

GrantEventDto to_dto(const payload::GrantEvent& e) {
    return GrantEventDto{.ts = e.ts,
                         .op = std::string(payload::name(e.op)),
                         .item_id = e.item_id,
                         .title = e.title,
                         .field = e.field,
                         .handle = e.handle,
                         .expires_at = e.expires_at,
                         .run_id = e.run_id,
                         .reason = e.reason,
                         .alias = e.alias,
                         .dest_host = e.dest_host,
                         .status = e.status};
}

// Settings live in the core, where argument-dependent lookup does not find their `fields`.
nlohmann::ordered_json to_json(const payload::Settings& s) {
    return json::members_of([&s](json::Members& members) { fields(s, members); });
}

} // namespace zorv_app::dto
