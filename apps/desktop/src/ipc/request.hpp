#pragma once
// Requests of the control socket. A frame body holds one MessagePack value: a map tagged by its "op"
// key (the operation's fields beside it, in any order) or an array (the operation, then every field by
// position). The decoder is strict about what it accepts, because the companion program and any other
// local client must get the same answer for the same bytes: a body that names an operation as text but
// is not a valid request is answered "unsupported" (see `Tagged`); anything else ends the connection.
//
// Texts that may carry secrets (the unlock password, imported key bytes, inject environment values,
// draft secrets) are held in wiped memory.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ipc/request_error.hpp"
#include "items/draft.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::ipc {

namespace agent_op {
struct List {};
struct Serve {
    std::string id;
    std::uint32_t ttl_secs = 0;
};
struct Import {
    std::string title;
    zorv_crypto::SecretBytes key_bytes;
    std::uint32_t ttl_secs = 0;
};
struct Revoke {
    std::string fingerprint;
};
struct Flush {};
} // namespace agent_op
using AgentOp = std::variant<agent_op::List, agent_op::Serve, agent_op::Import, agent_op::Revoke, agent_op::Flush>;

namespace grant_op {
struct Mint {
    std::string id;
    std::string field;
    std::optional<std::uint32_t> ttl_secs; // absent or nil: no lifetime asked for
    std::string run_id;
    std::string service;
    std::string alias;
};
struct Use {
    std::string handle;
};
struct Revoke {
    std::string handle;
    std::string reason;
};
struct List {};
struct Log {};
} // namespace grant_op
using GrantOp = std::variant<grant_op::Mint, grant_op::Use, grant_op::Revoke, grant_op::List, grant_op::Log>;

namespace vault_op {
struct List {};
struct Select {
    std::string name;
};
struct Create {
    std::string name;
};
struct Rename {
    std::string name;
    std::string new_name;
};
} // namespace vault_op
using VaultOp = std::variant<vault_op::List, vault_op::Select, vault_op::Create, vault_op::Rename>;

struct EnvPair {
    std::string name;
    zorv_crypto::SecretString value;
};

struct InjectSpec {
    std::string template_text; // "template" on the wire
    std::vector<std::string> argv;
    std::string cwd;
    std::vector<EnvPair> env;
    std::string item;
    std::string branch;
};

namespace request {
struct Ping {
    std::uint32_t protocol = 0;
};
struct Unlock {
    zorv_crypto::SecretString password;
};
struct Lock {};
struct ItemMeta {
    std::optional<std::string> query;
    std::optional<std::string> kind;
    std::optional<std::string> tag;
};
struct ItemDetail {
    std::string id;
};
struct Upsert {
    std::optional<std::string> id;
    items::ItemDraftDto item;
};
struct Delete {
    std::string id;
};
struct Copy {
    std::string id;
    std::optional<std::string> field;
};
struct Shutdown {};
struct Agent {
    AgentOp agent;
};
struct Inject {
    InjectSpec spec;
};
struct Grant {
    GrantOp grant;
};
struct Vault {
    VaultOp vault;
};
} // namespace request

// One request; the alternative's position is the operation's index on the wire.
struct Request {
    using Op = std::variant<request::Ping, request::Unlock, request::Lock, request::ItemMeta, request::ItemDetail,
                            request::Upsert, request::Delete, request::Copy, request::Shutdown, request::Agent,
                            request::Inject, request::Grant, request::Vault>;
    Op op;

    [[nodiscard]] static std::expected<Request, DecodeError> decode(std::span<const std::uint8_t> body);
};

// The fallback reading of a body that is no valid request: only its operation name.
struct Tagged {
    std::string op;

    [[nodiscard]] static std::expected<Tagged, DecodeError> decode(std::span<const std::uint8_t> body);
};

// What a client sends on its connection while an injected program runs.
struct InjectCtl {
    struct Signal {
        std::int32_t signo = 0;
    };
    std::variant<Signal> op;

    [[nodiscard]] static std::expected<InjectCtl, DecodeError> decode(std::span<const std::uint8_t> body);
};

} // namespace zorv_app::ipc
