#pragma once
// Branch names of environment items: what a name is, how two are compared, and the variables of one
// branch. A field with an empty branch lies on the default branch.

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorv/core/payload/item.hpp"
#include "zorv/core/resolve_error.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_core::env_branch {

// The normal form of a branch name: empty for the default branch (an empty, blank or "default" name in
// any ASCII case), else the name trimmed of Unicode white space with ASCII letters lowered, which must
// be a lower-case letter or digit followed by lower-case letters, digits and "-". Any other name
// (containing "/", "@", "_", ".", an inner space, a non-ASCII character, a leading "-") is refused with
// `KindMismatch`.
[[nodiscard]] std::expected<std::string, ResolveError> normalize(std::string_view name);

// True when both names normalise, to the same text. Two equal names that do not normalise are not the
// same branch.
[[nodiscard]] bool same_branch(std::string_view a, std::string_view b);

// One variable of a branch; the value is a copy of a text or secret field's value.
using EnvVar = std::pair<std::string, zorv_crypto::SecretString>;

// The variables of one branch of an environment item, in the order their names first appear; a later
// field of the same name replaces the value in place. Fields named "notes" and byte-valued fields are
// left out. `KindMismatch` for an item that is not an environment item or a refused branch name;
// `NotFound` for a named branch that no field of the item lies on.
[[nodiscard]] std::expected<std::vector<EnvVar>, ResolveError> env_branch_vars(const payload::ItemWire& item,
                                                                               std::string_view branch);

} // namespace zorv_core::env_branch
