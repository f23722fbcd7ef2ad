#pragma once
// The port through which the proxy files a local client's grant request: whoever owns the request
// queue and the always-approve rules answers it (approval by a live rule, queueing for the user, or a
// refusal). The proxy reads and checks the request's body; the port decides.

#include <functional>
#include <string_view>

namespace zorv_app::grants {

enum class GrantRequestAnswer {
    Queued,         // waiting for the user (also when the scope was already pending): 200 "queued\n"
    ApprovedByRule, // a live always-approve rule covered the scope: 200 "ok\n"
    TooMany,        // the queue is full: 429 "too many\n"
    Refused,        // the scope does not parse or names no preset, or a mint under a rule failed: 400
    Locked,         // no open vault: 401 with the unauthorised text
};

// Takes the scope text ("service:alias", already trimmed and unquoted); never throws.
using GrantRequestPort = std::function<GrantRequestAnswer(std::string_view scope)>;

} // namespace zorv_app::grants
