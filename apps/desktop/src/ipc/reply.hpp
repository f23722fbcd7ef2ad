#pragma once
// Replies of the control socket: {"result": "ok", "payload": <Response>} or {"result": "err", "tag":
// <code>}, each record a map keyed by field name in a fixed order, every header and integer in its
// shortest form, so a reply's bytes are fixed by its value.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/dto.hpp"
#include "base/error.hpp"
#include "base/vault_dto.hpp"
#include "ipc/reply_error.hpp"
#include "items/views.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::ipc {

namespace response {
struct Pong {
    std::uint32_t protocol = 1;
    std::string app_version;
    bool unlocked = false;
};
struct Unit {};
struct Meta {
    std::vector<items::ItemSummaryDto> items;
};
struct Detail {
    items::ItemDetailDto item;
};
struct CopyOk {
    std::uint32_t cleared_after_secs = 0;
};
struct Served {
    dto::ServedKeyDto key;
};
struct Keys {
    std::vector<dto::ServedKeyDto> keys;
};
struct InjectStarted {};
struct InjectExited {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
};
struct Grant {
    dto::GrantDto grant;
};
struct Grants {
    std::vector<dto::GrantDto> grants;
};
struct GrantLog {
    std::vector<dto::GrantEventDto> events;
};
struct NamedVaults {
    std::vector<dto::NamedVaultDto> vaults;
};
struct NamedVault {
    dto::NamedVaultDto vault;
};
} // namespace response

using Response = std::variant<response::Pong, response::Unit, response::Meta, response::Detail, response::CopyOk,
                              response::Served, response::Keys, response::InjectStarted, response::InjectExited,
                              response::Grant, response::Grants, response::GrantLog, response::NamedVaults, response::NamedVault>;

// A failure of the application, or a request this socket cannot serve ("unsupported").
struct Unsupported {};
using ReplyError = std::variant<error::IpcError, Unsupported>;

using Reply = std::expected<Response, ReplyError>;

// The failure reply carrying an application error's code.
[[nodiscard]] inline Reply failed(error::IpcError e) {
    return Reply(std::unexpected(ReplyError(e)));
}

} // namespace zorv_app::ipc

namespace zorv_app::ipc::listen {

[[nodiscard]] std::expected<zorv_crypto::SecretBytes, EncodeError> encode_reply(const Reply& reply);

} // namespace zorv_app::ipc::listen
