#include "grants/presets.hpp"

#include <algorithm>

namespace zorv_app::proxy {

namespace {

using std::string_view_literals::operator""sv;

constexpr std::array github_hosts = {"api.github.com"sv, "npm.pkg.github.com"sv, "uploads.github.com"sv};
constexpr std::array github_env = {"GH_TOKEN"sv, "GITHUB_TOKEN"sv};
constexpr std::array anthropic_hosts = {"api.anthropic.com"sv};
constexpr std::array anthropic_env = {"ANTHROPIC_API_KEY"sv};
constexpr std::array openai_hosts = {"api.openai.com"sv};
constexpr std::array openai_env = {"OPENAI_API_KEY"sv};
constexpr std::array openrouter_hosts = {"openrouter.ai"sv};
constexpr std::array openrouter_env = {"OPENROUTER_API_KEY"sv};
constexpr std::array groq_hosts = {"api.groq.com"sv};
constexpr std::array groq_env = {"GROQ_API_KEY"sv};
constexpr std::array deepseek_hosts = {"api.deepseek.com"sv};
constexpr std::array deepseek_env = {"DEEPSEEK_API_KEY"sv};
constexpr std::array xai_hosts = {"api.x.ai"sv};
constexpr std::array xai_env = {"XAI_API_KEY"sv};
constexpr std::array npm_hosts = {"registry.npmjs.org"sv};
constexpr std::array npm_env = {"NPM_TOKEN"sv, "NPM_AUTH_TOKEN"sv};
constexpr std::array cloudflare_hosts = {"api.cloudflare.com"sv};
constexpr std::array cloudflare_env = {"CLOUDFLARE_API_TOKEN"sv};
constexpr std::array vercel_hosts = {"api.vercel.com"sv};
constexpr std::array vercel_env = {"VERCEL_TOKEN"sv};
constexpr std::array nous_hosts = {"inference-api.nousresearch.com"sv};
constexpr std::array nous_env = {"NOUS_API_KEY"sv};

constexpr std::array<RegistryService, SERVICE_COUNT> table = {{
    {"github", github_hosts, "ghp_ZORV_PLACEHOLDER_NOT_A_SECRET", github_env},
    {"anthropic", anthropic_hosts, "sk-ant-placeholder-not-a-real-secret", anthropic_env},
    {"openai", openai_hosts, "sk-openai-placeholder-not-secret", openai_env},
    {"openrouter", openrouter_hosts, "sk-or-v1-zorv-placeholder-no-secret", openrouter_env},
    {"groq", groq_hosts, "gsk_ZORV_PLACEHOLDER_NOT_A_SECRET", groq_env},
    {"deepseek", deepseek_hosts, "sk-deepseek-zorv-placeholder-not-a-secret", deepseek_env},
    {"xai", xai_hosts, "xai-zorv-placeholder-not-a-secret", xai_env},
    {"npm", npm_hosts, "npm_ZORV_PLACEHOLDER_NOT_A_SECRET", npm_env},
    {"cloudflare", cloudflare_hosts, "cf_zorv_placeholder_not_a_secret", cloudflare_env},
    {"vercel", vercel_hosts, "vercel_zorv_placeholder_not_a_secret", vercel_env},
    {"nous", nous_hosts, "sk-nous-zorv-placeholder-not-a-secret", nous_env},
}};

// Hosts of the table are short; a longer text cannot match, so it is not copied.
constexpr std::size_t MAX_HOST = 64;

} // namespace

std::span<const RegistryService, SERVICE_COUNT> services() noexcept {
    return table;
}

const RegistryService* lookup_service(std::string_view name) noexcept {
    const auto it = std::find_if(table.begin(), table.end(),
                                 [name](const RegistryService& s) { return s.name == name; });
    return it == table.end() ? nullptr : &*it;
}

const RegistryService* lookup_service_by_host(std::string_view host) noexcept {
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    if (host.empty() || host.size() > MAX_HOST) return nullptr;
    std::array<char, MAX_HOST> lowered{};
    std::transform(host.begin(), host.end(), lowered.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    const std::string_view normal(lowered.data(), host.size());
    for (const RegistryService& s : table) {
        if (std::find(s.hosts.begin(), s.hosts.end(), normal) != s.hosts.end()) return &s;
    }
    return nullptr;
}

} // namespace zorv_app::proxy
