// Environment variables for a program started with secrets: from a template, or from one branch of an
// environment item.

#include <algorithm>
#include <utility>
#include <variant>

#include "base/error_map.hpp"
#include "state/answer.hpp"
#include "state/app.hpp"
#include "state/job.hpp"
#include "state/steps.hpp"

namespace zorv_app::state {

using error::IpcError;
using zorv_core::env_branch::EnvVar;
namespace env_template = zorv_core::env_template;

namespace {

// The item a reference names in the current vault, as stored.
Answer<const zorv_core::payload::ItemWire*> referenced_item(const Session& s, std::string_view reference) {
    const auto id = env_template::resolve_item(steps::items(s), reference);
    if (!id) return std::unexpected(error::from(id.error()));
    return steps::find_item(s, *id);
}

} // namespace

Answer<std::vector<EnvVar>> ZorvApp::resolve_template(const env_template::Template& parsed) const {
    return detail::read_session(*session_, [&](const Session& s) -> Answer<std::vector<EnvVar>> {
        std::vector<EnvVar> vars;
        for (const auto& line : parsed.lines) {
            Answer<zorv_crypto::SecretString> value = std::visit(
                [&]<class V>(const V& v) -> Answer<zorv_crypto::SecretString> {
                    if constexpr (std::is_same_v<V, env_template::Literal>) {
                        return zorv_crypto::SecretString(v.text);
                    } else {
                        const auto item = referenced_item(s, v.item);
                        if (!item) return std::unexpected(item.error());
                        auto field = env_template::resolve_field_value(**item, v.field);
                        if (!field) return std::unexpected(error::from(field.error()));
                        return std::move(*field);
                    }
                },
                line.value);
            if (!value) return std::unexpected(value.error()); // what was collected is wiped on return
            auto same = std::find_if(vars.begin(), vars.end(), [&](const EnvVar& v) { return v.first == line.name; });
            if (same != vars.end()) {
                same->second = std::move(*value);
            } else {
                vars.emplace_back(line.name, std::move(*value));
            }
        }
        return vars;
    });
}

Answer<std::vector<EnvVar>> ZorvApp::resolve_env_branch(std::string_view item_reference,
                                                        std::string_view branch) const {
    return detail::read_session(*session_, [&](const Session& s) -> Answer<std::vector<EnvVar>> {
        const auto item = referenced_item(s, item_reference);
        if (!item) return std::unexpected(item.error());
        auto vars = zorv_core::env_branch::env_branch_vars(**item, branch);
        if (!vars) return std::unexpected(error::from(vars.error()));
        return std::move(*vars);
    });
}

} // namespace zorv_app::state
