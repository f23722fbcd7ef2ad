#pragma once
// What a program started with secrets asks of the state: the environment it is given, from a
// template or from one branch of an environment item. `ZorvApp` implements it.
//
// Both hold the session lock once for their whole work, on the caller's thread ("locked" without a
// session), and give each variable once, in the order its name first appears, with the value of its
// last occurrence.

#include <expected>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "zorv/core/env_branch.hpp"
#include "zorv/core/env_template.hpp"

namespace zorv_app::state {

class EnvOps {
public:
    virtual ~EnvOps() = default;

    // Literal lines as written; a reference reads the one unbranched text or secret field of that name
    // of the item it names in the current vault. The first reference that fails is the answer:
    // "not_found", "no_such_field", "kind_mismatch".
    [[nodiscard]] virtual std::expected<std::vector<zorv_core::env_branch::EnvVar>, error::IpcError>
    resolve_template(const zorv_core::env_template::Template& parsed) const = 0;
    // The variables of one branch (empty: the default branch) of the environment item a reference names.
    [[nodiscard]] virtual std::expected<std::vector<zorv_core::env_branch::EnvVar>, error::IpcError>
    resolve_env_branch(std::string_view item_reference, std::string_view branch) const = 0;

protected:
    EnvOps() = default;
    EnvOps(const EnvOps&) = default;
    EnvOps& operator=(const EnvOps&) = default;
};

} // namespace zorv_app::state
