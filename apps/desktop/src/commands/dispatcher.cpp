#include "commands/dispatcher.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "zorv/crypto/secret.hpp"

namespace zorv_app {

namespace {

// The type of the exception being handled, readable when it can be demangled. Only the type: an
// exception's text may carry data from the vault or the call.
std::string current_exception_type() {
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr) return "unknown";
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? std::string(readable.get()) : std::string(type->name());
}

// Nothing thrown by a command may cross the dispatcher; with no better code to give, an escaped
// failure is answered as an internal failure ("storage"), and logged by its type so that the fault
// is not hidden.
CommandResult run_guarded(Handler handler, Call& call) {
    try {
        return handler(call);
    } catch (...) {
        const std::string type = current_exception_type();
        std::fprintf(stderr, "zorv: command %s threw %s; answered \"storage\"\n", call.command().c_str(),
                     type.c_str());
        return std::unexpected(Rejection(error::IpcError::Storage));
    }
}

// The command's outcome; the reason of an error it answers goes to the log here, the one place every
// page call is answered from.
CommandResult run(Handler handler, Call& call) {
    CommandResult outcome = run_guarded(handler, call);
    if (!outcome && outcome.error().code()) error::log_answered(call.command(), *outcome.error().code());
    return outcome;
}

} // namespace

std::string_view Rejection::text() const noexcept {
    return code_ ? error::code(*code_) : std::string_view(text_);
}

ResultJson Rejection::to_json() const {
    if (shown_.empty()) return ResultJson(std::string(text()));
    ResultJson out = ResultJson::object();
    out["code"] = std::string(text());
    out["reason"] = std::string(shown_);
    return out;
}

Result::~Result() {
    args::wipe_strings(tree_);
}

zorv_crypto::SecretString Result::dump_secret() const {
    if (shared_) return zorv_crypto::SecretString(shared_->view());
    if (is_text_) return zorv_crypto::SecretString(text_.view());
    return args::dump_secret(tree_);
}

zorv_crypto::SecretString Result::take_text() && {
    if (shared_) return zorv_crypto::SecretString(shared_->view());
    if (is_text_) return std::move(text_);
    return args::dump_secret(tree_);
}

std::shared_ptr<const zorv_crypto::SecretString> Result::take_shared() && {
    if (shared_) return std::move(shared_);
    return std::make_shared<const zorv_crypto::SecretString>(std::move(*this).take_text());
}

void Responder::answer(Answer a) {
    if (!deliver_) {
        return;
    }
    auto deliver = std::move(deliver_);
    deliver_ = nullptr;
    deliver(std::move(a));
}

void Responder::settle(CommandResult outcome) {
    if (outcome) {
        resolve(std::move(*outcome));
    } else {
        reject(outcome.error());
    }
}

Payload::~Payload() {
    if (auto* j = std::get_if<args::Json>(&value_)) {
        args::wipe_strings(*j);
    }
}

std::expected<const args::Json*, Rejection> Call::lookup(std::string_view key, bool required) const {
    if (required && key.empty()) {
        return std::unexpected(invalid_args(
            key, "command " + command_ + " has an argument with no name with a non-optional value"));
    }
    const args::Json* json = payload_.json();
    if (json == nullptr) {
        return std::unexpected(invalid_args(key, "command " + command_ + " expected a value for key " +
                                                     std::string(key) +
                                                     " but the IPC call used a bytes payload"));
    }
    if (json->is_object()) {
        const auto it = json->find(key);
        if (it != json->end()) {
            return &*it;
        }
    }
    if (required) {
        return std::unexpected(
            invalid_args(key, "command " + command_ + " missing required key " + std::string(key)));
    }
    return nullptr;
}

Rejection Call::invalid_args(std::string_view key, std::string_view reason) const {
    return Rejection::shell("invalid args `" + std::string(key) + "` for command `" + command_ +
                            "`: " + std::string(reason));
}

Rejection Call::missing_state() const {
    return Rejection::shell("state not managed for field `state` on command `" + command_ +
                            "`. You must call `.manage()` before using this command");
}

void CommandTable::add(std::string_view name, Mode mode, Handler handler) {
    if (!specs_.emplace(std::string(name), CommandSpec{std::string(name), mode, handler}).second) {
        std::fputs("a command name was registered twice\n", stderr);
        std::abort();
    }
}

const CommandSpec* CommandTable::find(std::string_view name) const noexcept {
    const auto it = specs_.find(name);
    return it == specs_.end() ? nullptr : &it->second;
}

bool invoke_handler(const CommandTable& table, const AppHandle& app, CommandMessage& message) {
    const CommandSpec* spec = table.find(message.name);
    if (spec == nullptr) {
        return false;
    }
    Call call(std::move(message.name), std::move(message.payload), app);
    if (spec->mode == Mode::Sync) {
        message.responder.settle(run(spec->handler, call));
        return true;
    }
    app.runtime().spawn([handler = spec->handler, call = std::optional<Call>(std::move(call)),
                         responder = std::move(message.responder)]() mutable {
        CommandResult outcome = run(handler, *call);
        // The call's hold on the application (and so on this runtime) ends before the answer: once
        // the page has its answer, nothing of the command may keep the shell's state alive on a
        // runtime thread.
        call.reset();
        responder.settle(std::move(outcome));
    });
    return true;
}

std::string not_found_text(std::string_view command) {
    return "Command " + std::string(command) + " not found";
}

void deliver(const CommandTable& table, const AppHandle& app, CommandMessage message) {
    if (!invoke_handler(table, app, message)) {
        message.responder.reject(Rejection::shell(not_found_text(message.name)));
    }
    // A synchronous command (a named vault's selection opens its key here) ran on this thread, below.
    zorv_crypto::wipe_stack_below();
}

} // namespace zorv_app
