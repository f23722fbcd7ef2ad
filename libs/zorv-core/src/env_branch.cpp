#include "zorv/core/env_branch.hpp"

#include "zorv/core/text.hpp"

#include <algorithm>

namespace zorv_core::env_branch {

namespace {

bool is_lower_alnum(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

std::expected<std::string, ResolveError> normalize(std::string_view name) {
    const std::string_view trimmed = text::trim_unicode(name);
    if (trimmed.empty() || text::equals_ascii_ci(trimmed, "default")) return std::string{};
    if (trimmed.find_first_of("/@") != std::string_view::npos)
        return std::unexpected(ResolveError::KindMismatch);
    std::string out;
    out.reserve(trimmed.size());
    for (char c : trimmed)
        out.push_back(text::ascii_lower(c));
    if (!is_lower_alnum(out.front())) return std::unexpected(ResolveError::KindMismatch);
    for (char c : out)
        if (!is_lower_alnum(c) && c != '-') return std::unexpected(ResolveError::KindMismatch);
    return out;
}

bool same_branch(std::string_view a, std::string_view b) {
    const auto na = normalize(a);
    if (!na) return false;
    const auto nb = normalize(b);
    return nb && *na == *nb;
}

} // namespace zorv_core::env_branch

namespace zorv_core::env_branch {

std::expected<std::vector<EnvVar>, ResolveError> env_branch_vars(const payload::ItemWire& item,
                                                                 std::string_view branch) {
    if (item.kind.known() != payload::ItemKind::Env) return std::unexpected(ResolveError::KindMismatch);
    const auto wanted = normalize(branch);
    if (!wanted) return std::unexpected(ResolveError::KindMismatch);

    std::vector<EnvVar> vars;
    bool found = false;
    for (const payload::Field& f : item.fields) {
        if (f.name == "notes") continue;
        if (!same_branch(f.branch, *wanted)) continue;
        found = true;
        std::string_view value;
        if (const auto* t = f.value.as_text())
            value = *t;
        else if (const auto* s = f.value.as_secret())
            value = s->view();
        else
            continue;
        auto existing =
            std::find_if(vars.begin(), vars.end(), [&](const EnvVar& v) { return v.first == f.name; });
        if (existing != vars.end())
            existing->second.assign(value.data(), value.size());
        else
            vars.emplace_back(f.name, zorv_crypto::SecretString(value));
    }
    if (!wanted->empty() && !found) return std::unexpected(ResolveError::NotFound);
    return vars;
}

} // namespace zorv_core::env_branch
