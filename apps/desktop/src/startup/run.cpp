#include "startup/run.hpp"

#include <pthread.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "base/product.hpp"

namespace zorv_app::run {

namespace {

constexpr std::size_t startup_stack_bytes = 8 * 1024 * 1024;

std::optional<std::uint32_t> component(std::string_view part) {
    if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
    return value;
}

struct StartupJob {
    std::expected<ShellContext, std::string> result = std::unexpected(std::string());
    bool finished = false;
};

void* run_startup_job(void* raw) {
    auto* job = static_cast<StartupJob*>(raw);
    try {
        job->result = generate_context();
        job->finished = true;
    } catch (...) {
        job->finished = false;
    }
    return nullptr;
}

} // namespace

std::string_view app_version() noexcept {
    return product::version;
}

std::expected<SemVer, std::string> parse_version(std::string_view text) {
    SemVer v{};
    std::uint32_t* slots[] = {&v.major, &v.minor, &v.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto dot = i < 2 ? text.find('.') : std::string_view::npos;
        if (i < 2 && dot == std::string_view::npos) return std::unexpected("not a semantic version: " + std::string(text));
        const auto part = component(text.substr(0, dot));
        if (!part) return std::unexpected("not a semantic version: " + std::string(text));
        *slots[i] = *part;
        text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    }
    return v;
}

std::expected<ShellContext, std::string> generate_context() {
    ShellContext context;
    context.version = app_version();
    context.identifier = product::bundle_identifier;
    const auto version = parse_version(context.version);
    if (!version) return std::unexpected(version.error());
    context.version_major = version->major;
    context.version_minor = version->minor;
    context.version_patch = version->patch;
    return context;
}

std::expected<ShellContext, std::string> generate_context_on_startup_thread() {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, startup_stack_bytes);
    StartupJob job;
    pthread_t thread{};
    const int created = pthread_create(&thread, &attr, &run_startup_job, &job);
    pthread_attr_destroy(&attr);
    if (created != 0) {
        return std::unexpected(std::string("unable to create thread with 8MiB stack: ") + std::strerror(created));
    }
    if (const int joined = pthread_join(thread, nullptr); joined != 0) {
        return std::unexpected(std::string("failed to join thread: ") + std::strerror(joined));
    }
    if (!job.finished) return std::unexpected("the generated shell context panicked during creation");
    if (!job.result) {
        return std::unexpected("the generated shell context panicked during creation: " + job.result.error());
    }
    return std::move(job.result);
}

void grant_request_hook(events::EventSink& sink) noexcept { events::grant_request(sink); }

void install_grant_request_hook(const AppHandle& app, const state::ZorvApp& state) {
    state.set_request_hook(
        std::make_shared<const std::function<void()>>([sink = app.event_sink()] { grant_request_hook(*sink); }));
}

} // namespace zorv_app::run
