// Grant requests and always-approve rules: the user's decisions, the lists the page shows and the
// grant log. The decisions mint, save and log, so they run as tasks; the lists are short reads.

#include <algorithm>
#include <iterator>

#include "base/dto.hpp"
#include "commands/register.hpp"
#include "state/grants.hpp"
#include "state/requests.hpp"

namespace zorv_app::commands {

namespace {

using state::GrantOps;
using state::RequestOps;

CommandResult approve_grant_request(Call& call) {
    return with_inputs<RequestOps>(
        call,
        [](RequestOps& app, const std::string& id, std::optional<std::uint32_t> ttl) {
            return result_of(app.approve_grant_request(id, ttl));
        },
        required<std::string>("requestId"), optional<std::uint32_t>("ttlSecs"));
}

CommandResult deny_grant_request(Call& call) {
    return with_inputs<RequestOps>(
        call, [](RequestOps& app, const std::string& id) { return result_of(app.deny_grant_request(id)); },
        required<std::string>("requestId"));
}

CommandResult confirm_always_approve(Call& call) {
    return with_inputs<RequestOps>(
        call,
        [](RequestOps& app, const std::string& id, std::optional<std::uint32_t> ttl) {
            return result_of(app.confirm_always_approve(id, ttl));
        },
        required<std::string>("requestId"), optional<std::uint32_t>("ttlSecs"));
}

CommandResult revoke_always_approve(Call& call) {
    return with_inputs<RequestOps>(
        call,
        [](RequestOps& app, std::string service, std::string alias) {
            return result_of(app.revoke_always_approve(std::move(service), std::move(alias)));
        },
        required<std::string>("service"), required<std::string>("alias"));
}

CommandResult list_always_approve(Call& call) {
    return with_inputs<RequestOps>(call, [](RequestOps& app) { return result_of(app.list_always_approve()); });
}

CommandResult list_grant_requests(Call& call) {
    return with_inputs<RequestOps>(call, [](RequestOps& app) { return result_of(app.list_grant_requests()); });
}

CommandResult grant_log(Call& call) {
    return with_inputs<GrantOps>(call, [](GrantOps& app) {
        auto log = app.grant_log();
        if (!log) return CommandResult(std::unexpect, log.error());
        std::vector<dto::GrantEventDto> events;
        events.reserve(log->size());
        std::ranges::transform(*log, std::back_inserter(events), [](const auto& e) { return dto::to_dto(e); });
        return result_of(std::expected<std::vector<dto::GrantEventDto>, error::IpcError>(std::move(events)));
    });
}

} // namespace

void register_grants(CommandTable& table) {
    table.add("approve_grant_request", Mode::Async, &approve_grant_request);
    table.add("deny_grant_request", Mode::Async, &deny_grant_request);
    table.add("confirm_always_approve", Mode::Async, &confirm_always_approve);
    table.add("revoke_always_approve", Mode::Async, &revoke_always_approve);
    table.add("list_always_approve", Mode::Sync, &list_always_approve);
    table.add("list_grant_requests", Mode::Sync, &list_grant_requests);
    table.add("grant_log", Mode::Sync, &grant_log);
}

} // namespace zorv_app::commands
