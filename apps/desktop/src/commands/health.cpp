// The health checks. Both run as tasks: the audit scores every secret of the vault, which may take a
// while on a large one.

#include "commands/register.hpp"
#include "state/health.hpp"

namespace zorv_app::commands {

namespace {

using state::HealthOps;

ResultJson finding_json(const health::Finding& f) {
    ResultJson out = ResultJson::object();
    out["id"] = f.id;
    out["item_id"] = f.item_id;
    out["kind"] = f.kind;
    out["severity"] = f.severity;
    out["message"] = f.message;
    out["action_label"] = f.action_label;
    return out;
}

ResultJson findings_json(std::vector<health::Finding> findings) {
    return json::array(findings, &finding_json);
}

CommandResult check_vault_health(Call& call) {
    return with_inputs<HealthOps>(call,
                                  [](HealthOps& app) { return result_of(app.check_vault_health(), &findings_json); });
}

CommandResult check_item_health(Call& call) {
    return with_inputs<HealthOps>(
        call,
        [](HealthOps& app, const std::string& id) { return result_of(app.check_item_health(id), &findings_json); },
        required<std::string>("itemId"));
}

} // namespace

void register_health(CommandTable& table) {
    table.add("check_vault_health", Mode::Async, &check_vault_health);
    table.add("check_item_health", Mode::Async, &check_item_health);
}

} // namespace zorv_app::commands
