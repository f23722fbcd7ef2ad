#pragma once
// The command dispatcher: the one handler the shell hands every page call to. It finds the command by
// exact name in a table of rows (name, mode, handler) that each part of the application adds with
// `CommandTable::add`, lets the command acquire its inputs (the application handle, the managed
// state, its camelCase arguments) and answers the call exactly once: resolved with the snake_case
// JSON result, or rejected with a bare `IpcError` code or a text of the shell.
//
// A synchronous command runs to completion inside `invoke_handler`, on the thread that delivered the
// message. An asynchronous one becomes a task on the shared runtime and `invoke_handler` returns at
// once; the task acquires the inputs itself, runs its slow work on the blocking pool
// (`runtime::join_blocking`) and answers when it ends. Commands emit their events before they
// return, so events always precede the answer of the call that caused them.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "runtime/app_handle.hpp"
#include "base/args.hpp"
#include "base/error.hpp"
#include "base/json_write.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app {

using ResultJson = nlohmann::ordered_json; // results: keys in the record's field order

// Why a call was rejected: the command failed with an `IpcError`, or the shell could not acquire
// the command's inputs (or does not know the name) and says so in a sentence. Either way a plain
// JSON string crosses to the page, except for a code shown with a cause: a command whose one code
// stands for many causes (an import refused) names the cause, and so does an error with a cause of
// its own (a vault another program holds is "storage" with "vault_in_use"); the page receives
// {"code": ..., "reason": ...}. A shown cause is a fixed snake_case name, never text of an input.
// The error's own internal reason never crosses: the dispatcher logs it.
class Rejection {
public:
    // NOLINTNEXTLINE: implicit, so commands return errors
    Rejection(error::IpcError e) noexcept : code_(std::move(e)), shown_(error::cause_name(code_->cause())) {}
    Rejection(error::Code code) noexcept : code_(code) {}         // NOLINT: and bare codes
    [[nodiscard]] static Rejection shell(std::string text) { return Rejection(std::move(text)); }
    [[nodiscard]] static Rejection with_reason(error::IpcError e, std::string_view shown) {
        Rejection r(std::move(e));
        r.shown_ = shown;
        return r;
    }

    [[nodiscard]] const std::optional<error::IpcError>& code() const noexcept { return code_; }
    // The cause the page is shown beside the code, or "".
    [[nodiscard]] std::string_view shown_reason() const noexcept { return shown_; }
    // The string the page receives: the code string, or the shell's text.
    [[nodiscard]] std::string_view text() const noexcept;
    [[nodiscard]] ResultJson to_json() const;

private:
    explicit Rejection(std::string text) : text_(std::move(text)) {}
    std::optional<error::IpcError> code_;
    std::string text_;
    std::string_view shown_;
};

// What a command resolves with: a JSON value, or JSON text a long answer wrote straight (json_text.hpp).
// Either is wiped when dropped.
class Result {
public:
    Result(ResultJson value) : tree_(std::move(value)) {} // NOLINT: implicit, so commands return values
    [[nodiscard]] static Result written(zorv_crypto::SecretString json) {
        Result r(ResultJson(nullptr));
        r.text_ = std::move(json);
        r.is_text_ = true;
        return r;
    }
    // Text kept elsewhere (a cached answer), handed on without a copy.
    [[nodiscard]] static Result shared(std::shared_ptr<const zorv_crypto::SecretString> json) {
        Result r(ResultJson(nullptr));
        r.shared_ = std::move(json);
        r.is_text_ = true;
        return r;
    }
    Result(Result&&) noexcept = default;
    Result& operator=(Result&&) noexcept = default;
    ~Result();

    // The JSON text, as the library dumps the value without indentation.
    [[nodiscard]] zorv_crypto::SecretString dump_secret() const;
    // The same in a plain string (tests).
    [[nodiscard]] std::string dump() const { return std::string(dump_secret().view()); }
    // The JSON text, taken out of a result that is dropped afterwards: written text moves out whole.
    [[nodiscard]] zorv_crypto::SecretString take_text() &&;
    // The same, shared: text written or kept elsewhere is handed on without a copy.
    [[nodiscard]] std::shared_ptr<const zorv_crypto::SecretString> take_shared() &&;
    // The JSON value, or nothing for a result that was written as text.
    [[nodiscard]] const ResultJson* tree() const noexcept { return is_text_ ? nullptr : &tree_; }

private:
    ResultJson tree_;
    zorv_crypto::SecretString text_;
    std::shared_ptr<const zorv_crypto::SecretString> shared_;
    bool is_text_ = false;
};

using CommandResult = std::expected<Result, Rejection>;

// The unit result of a command that returns nothing.
[[nodiscard]] inline CommandResult unit() {
    return ResultJson(nullptr);
}

// The answer of one call. Its strings (revealed values among them) are wiped when it is dropped.
struct Answer {
    bool resolved = false; // true: the call resolves with `value`; false: it rejects with `value`
    Result value = ResultJson(nullptr);

    Answer() = default;
    Answer(bool ok, Result v) : resolved(ok), value(std::move(v)) {}
};

// The answer channel of one call: resolves or rejects the page's pending call, once.
class Responder {
public:
    Responder() = default;
    explicit Responder(std::move_only_function<void(Answer)> deliver) : deliver_(std::move(deliver)) {}
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept = default;

    void resolve(Result value) { answer(Answer(true, std::move(value))); }
    void reject(const Rejection& why) { answer(Answer(false, why.to_json())); }
    // Resolves with the result or rejects with the failure.
    void settle(CommandResult outcome);
    // Delivers the answer; later answers are ignored.
    void answer(Answer a);
    [[nodiscard]] bool answered() const noexcept { return !deliver_; }

private:
    std::move_only_function<void(Answer)> deliver_;
};

// The argument payload of a call: a JSON object (the page always sends one; a command without
// arguments gets an empty object) or, from a shell that allows it, raw bytes, which no command of
// this system accepts. The payload is wiped when dropped: it may carry passwords.
class Payload {
public:
    Payload() : value_(args::Json::object()) {}
    Payload(args::Json json) : value_(std::move(json)) {} // NOLINT: implicit
    static Payload raw(zorv_crypto::SecretBytes bytes) {
        Payload p;
        p.value_ = std::move(bytes);
        return p;
    }
    Payload(Payload&&) noexcept = default;
    Payload& operator=(Payload&&) noexcept = default;
    ~Payload();

    [[nodiscard]] const args::Json* json() const noexcept { return std::get_if<args::Json>(&value_); }
    [[nodiscard]] bool is_raw() const noexcept {
        return std::holds_alternative<zorv_crypto::SecretBytes>(value_);
    }

private:
    std::variant<args::Json, zorv_crypto::SecretBytes> value_;
};

// One page call as the shell delivers it.
struct CommandMessage {
    std::string name;
    Payload payload;
    Responder responder;
};

// A command's view of its call: the command name, the application handle, and the acquisition of the
// managed state and of the arguments. Acquire the inputs in their declared order (state first, then
// the arguments in the order of their keys) and return the first failure as it is: it is the shell's
// rejection text, and the command's own work must not start.
class Call {
public:
    Call(std::string command, Payload payload, AppHandle app)
        : command_(std::move(command)), payload_(std::move(payload)), app_(std::move(app)) {}

    [[nodiscard]] const std::string& command() const noexcept { return command_; }
    [[nodiscard]] const AppHandle& app() const noexcept { return app_; }

    // The managed value of type T; refused with the shell's missing-state text when none is managed.
    template <class T> [[nodiscard]] std::expected<std::shared_ptr<T>, Rejection> state() const {
        if (auto s = app_.template try_state<T>()) {
            return s;
        }
        return std::unexpected(missing_state());
    }

    // A required argument: its key must be present; null is a value of the wrong type.
    template <class T> [[nodiscard]] std::expected<T, Rejection> arg(std::string_view key) const {
        auto slot = lookup(key, true);
        if (!slot) {
            return std::unexpected(std::move(slot.error()));
        }
        auto value = args::Decoder<T>::decode(**slot);
        if (!value) {
            return std::unexpected(invalid_args(key, value.error()));
        }
        return std::move(*value);
    }

    // An optional argument: a missing key and a null value both mean absent.
    template <class T>
    [[nodiscard]] std::expected<std::optional<T>, Rejection> optional_arg(std::string_view key) const {
        auto slot = lookup(key, false);
        if (!slot) {
            return std::unexpected(std::move(slot.error()));
        }
        if (*slot == nullptr) {
            return std::optional<T>{};
        }
        auto value = args::Decoder<std::optional<T>>::decode(**slot);
        if (!value) {
            return std::unexpected(invalid_args(key, value.error()));
        }
        return std::move(*value);
    }

private:
    // The value under `key`: null pointer when it is missing and `required` is false.
    [[nodiscard]] std::expected<const args::Json*, Rejection> lookup(std::string_view key,
                                                                     bool required) const;
    [[nodiscard]] Rejection invalid_args(std::string_view key, std::string_view reason) const;
    [[nodiscard]] Rejection missing_state() const;

    std::string command_;
    Payload payload_;
    AppHandle app_;
};

// The inputs a command acquires, for `with_inputs`: a required argument, an optional argument (missing
// or null is absent) and a further managed value. Each acquires itself from the call and hands its
// value on to the command's body.
template <class T> struct RequiredArg {
    std::string_view key;
    [[nodiscard]] std::expected<T, Rejection> acquire(const Call& call) const { return call.arg<T>(key); }
    static T&& take(T& value) noexcept { return std::move(value); }
};

template <class T> struct OptionalArg {
    std::string_view key;
    [[nodiscard]] std::expected<std::optional<T>, Rejection> acquire(const Call& call) const {
        return call.optional_arg<T>(key);
    }
    static std::optional<T>&& take(std::optional<T>& value) noexcept { return std::move(value); }
};

template <class T> struct ManagedState {
    [[nodiscard]] std::expected<std::shared_ptr<T>, Rejection> acquire(const Call& call) const {
        return call.template state<T>();
    }
    static T& take(const std::shared_ptr<T>& value) noexcept { return *value; }
};

template <class T> [[nodiscard]] constexpr RequiredArg<T> required(std::string_view key) noexcept {
    return {key};
}
template <class T> [[nodiscard]] constexpr OptionalArg<T> optional(std::string_view key) noexcept {
    return {key};
}
template <class T> [[nodiscard]] constexpr ManagedState<T> managed() noexcept {
    return {};
}

namespace detail {
inline CommandResult acquire_then(const Call&, auto&& body) {
    return body();
}

// Acquires `spec`, then the rest, then runs the body with every value in the order acquired. Each
// value lives in its own frame until the body has returned.
template <class Spec, class... Rest>
CommandResult acquire_then(const Call& call, auto&& body, const Spec& spec, const Rest&... rest) {
    auto value = spec.acquire(call);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    return acquire_then(
        call,
        [&](auto&&... later) -> CommandResult {
            return body(Spec::take(*value), std::forward<decltype(later)>(later)...);
        },
        rest...);
}
} // namespace detail

// A command's inputs acquired the one way: the managed `State` first, then the `specs` in their
// order. The first failure is the answer as it is and the body does not run; otherwise the body is
// called with the state and the decoded values:
//
//     return with_inputs<state::ItemOps>(
//         call, [](state::ItemOps& app, std::string id) { return result_of(app.get_item(std::move(id))); },
//         required<std::string>("id"));
template <class State, class Body, class... Specs>
[[nodiscard]] CommandResult with_inputs(const Call& call, Body&& body, const Specs&... specs) {
    return detail::acquire_then(call, body, managed<State>(), specs...);
}

// The answer of one operation of the application: its failure's code, `unit()` for an operation
// without a value, or the value as `writer` writes it (by default the record's own writer,
// json_write.hpp). The value is handed to the writer as an rvalue, so a writer may take it over.
template <class T, class Writer = json::Write>
[[nodiscard]] CommandResult result_of(std::expected<T, error::IpcError> result, Writer writer = {}) {
    if (!result) {
        return std::unexpected(result.error());
    }
    if constexpr (std::is_void_v<T>) {
        return unit();
    } else {
        return Result(writer(std::move(*result)));
    }
}

// Sync: runs on the thread that delivered the message, which it blocks; for short work and for work
// that must run on the main thread (panels, pasteboard). Async: runs as a task on a runtime worker;
// every command that derives keys, seals or saves is async.
enum class Mode { Sync, Async };

// A command body. It acquires its inputs from the call, does its work and gives its result; it runs
// on the main thread (sync) or on a runtime worker (async).
using Handler = CommandResult (*)(Call& call);

struct CommandSpec {
    std::string name;
    Mode mode;
    Handler handler;
};

// The table of commands, filled once at start-up.
class CommandTable {
public:
    // Adds one row. Registering a name twice stops the process: the table is built by the program
    // itself, so a repeated name is a fault of the build, not of any input.
    void add(std::string_view name, Mode mode, Handler handler);
    // Exact, byte-for-byte, case-sensitive lookup.
    [[nodiscard]] const CommandSpec* find(std::string_view name) const noexcept;
    [[nodiscard]] std::size_t size() const noexcept { return specs_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, CommandSpec, Hash, std::equal_to<>> specs_;
};

// The dispatcher. A name in the table: the message is handled (and answered exactly once) and the
// answer is true. Any other name: the message is left untouched, nothing is answered, and the answer
// is false; the shell then rejects the call itself.
[[nodiscard]] bool invoke_handler(const CommandTable& table, const AppHandle& app, CommandMessage& message);

// The shell's rejection text for a name no handler takes: "Command {command} not found".
[[nodiscard]] std::string not_found_text(std::string_view command);

// What the shell does with each page call: the dispatcher, then its own rejection of a name the
// dispatcher did not handle; last, the stack below the caller is wiped of what the call left there.
void deliver(const CommandTable& table, const AppHandle& app, CommandMessage message);

} // namespace zorv_app
