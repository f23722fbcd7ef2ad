#include "items/derived.hpp"

#include <span>
#include <string>
#include <vector>

#include "items/encode.hpp"
#include "zorv/core/env_branch.hpp"
#include "zorv/core/field_lookup.hpp"
#include "zorv/core/text.hpp"
#include "zorv/core/validate.hpp"

namespace zorv_app::items {

using zorv_core::ResolveError;
using zorv_core::payload::Field;
using zorv_core::payload::ItemKind;
using zorv_core::payload::ItemWire;
using zorv_crypto::SecretString;
using Fields = std::span<const Field>;

namespace {

// A field a derived text reads: "password" from a secret field, every other name from a text field;
// the empty text when there is none.
std::string_view value_of(Fields fields, std::string_view name) {
    if (name == "password") {
        const auto* s = zorv_core::field_lookup::secret(fields, name);
        return s ? s->view() : std::string_view();
    }
    const auto* t = zorv_core::field_lookup::text(fields, name);
    return t ? std::string_view(*t) : std::string_view();
}

// Builds a text from literal parts and values; every part goes into wiped memory.
class Text {
public:
    Text& operator<<(std::string_view s) {
        out_.append(s.data(), s.size());
        return *this;
    }
    Text& operator<<(const char* s) { return *this << std::string_view(s); }
    Text& operator<<(const SecretString& s) { return *this << s.view(); }
    SecretString take() { return std::move(out_); }

private:
    SecretString out_;
};

SecretString pct(Fields fields, std::string_view name) {
    return percent_encode(value_of(fields, name));
}

std::string_view ssl_mode(Fields fields) {
    const std::string_view mode = value_of(fields, "tls_mode");
    if (mode == "verify-identity") return "verify-full";
    return mode.empty() ? std::string_view("prefer") : mode;
}

// user:password@host:port, the user name and password percent-encoded.
void authority(Text& t, Fields fields) {
    t << pct(fields, "username") << ":" << pct(fields, "password") << "@" << value_of(fields, "host") << ":"
      << value_of(fields, "port");
}

SecretString postgresql_url(Fields fields, bool with_schema) {
    Text t;
    t << "postgresql://";
    authority(t, fields);
    t << "/" << pct(fields, "database_name") << "?sslmode=" << ssl_mode(fields);
    if (with_schema) t << "&schema=public";
    return t.take();
}

SecretString jdbc_url(Fields fields) {
    Text t;
    t << "jdbc:postgresql://" << value_of(fields, "host") << ":" << value_of(fields, "port") << "/"
      << pct(fields, "database_name") << "?sslmode=" << ssl_mode(fields)
      << "&user=" << pct(fields, "username") << "&password=" << pct(fields, "password");
    return t.take();
}

SecretString scheme_url(Fields fields, std::string_view scheme) {
    Text t;
    t << scheme;
    authority(t, fields);
    t << "/" << pct(fields, "database_name");
    return t.take();
}

SecretString mysql_url(Fields fields) {
    return scheme_url(fields, "mysql://");
}
SecretString mongodb_url(Fields fields) {
    return scheme_url(fields, "mongodb://");
}

// The user name is percent-encoded like in the other URLs, so that a reserved character in it cannot
// move the boundary between user, password and host.
SecretString redis_url(Fields fields) {
    Text t;
    t << "redis://";
    if (!value_of(fields, "username").empty()) t << pct(fields, "username");
    t << ":" << pct(fields, "password") << "@" << value_of(fields, "host") << ":" << value_of(fields, "port");
    return t.take();
}

std::string qr_security_word(Fields fields) {
    const std::string_view security = value_of(fields, "security");
    if (security.empty()) return "WPA2";
    if (zorv_core::text::equals_ascii_ci(security, "none")) return "nopass";
    std::string word(security);
    for (char& c : word)
        c = zorv_core::text::ascii_upper(c);
    return word;
}

SecretString wifi_qr_text(std::string_view security, Fields fields) {
    const bool hidden = zorv_core::text::equals_ascii_ci(value_of(fields, "hidden"), "true");
    Text t;
    t << "WIFI:T:" << security << ";S:" << qr_escape(value_of(fields, "ssid"))
      << ";P:" << qr_escape(value_of(fields, "password")) << (hidden ? ";H:true;;" : ";;");
    return t.take();
}

// The last two bytes of the year, widened to whole characters when a multi-byte character would be
// split (validated items hold ASCII digits only).
std::string_view year_part(std::string_view year) {
    if (year.size() < 2) return year;
    std::size_t start = year.size() - 2;
    while (start > 0 && (static_cast<unsigned char>(year[start]) & 0xc0) == 0x80)
        --start;
    return year.substr(start);
}

SecretString card_expiry(Fields fields) {
    const auto month = zorv_core::validate::parse_decimal(value_of(fields, "expiry_month"), 8);
    const std::uint32_t m = (month && *month >= 1 && *month <= 12) ? *month : 0;
    const char digits[2] = {static_cast<char>('0' + m / 10), static_cast<char>('0' + m % 10)};
    Text t;
    t << std::string_view(digits, 2) << "/" << year_part(value_of(fields, "expiry_year"));
    return t.take();
}

void env_line(Text& t, std::string_view name, std::string_view value) {
    t << name << "=" << env_value(value) << "\n";
}

SecretString smtp_env(Fields fields) {
    Text t;
    env_line(t, "SMTP_HOST", value_of(fields, "outgoing_server"));
    env_line(t, "SMTP_PORT", value_of(fields, "outgoing_port"));
    env_line(t, "SMTP_USER", value_of(fields, "username"));
    env_line(t, "SMTP_PASSWORD", value_of(fields, "password"));
    env_line(t, "IMAP_HOST", value_of(fields, "incoming_server"));
    env_line(t, "IMAP_PORT", value_of(fields, "incoming_port"));
    return t.take();
}

SecretString vpn_endpoint(Fields fields) {
    Text t;
    t << value_of(fields, "endpoint");
    if (const std::string_view port = value_of(fields, "port"); !port.empty()) t << ":" << port;
    return t.take();
}

// Every value is one single-quoted shell word, so a pasted command runs exactly "docker login".
SecretString docker_login(Fields fields) {
    Text t;
    t << "docker login ";
    if (const std::string_view url = value_of(fields, "registry_url"); !url.empty())
        t << shell_quote(url) << " ";
    t << "-u " << shell_quote(value_of(fields, "username")) << " -p "
      << shell_quote(value_of(fields, "password"));
    return t.take();
}

SecretString plain(Fields fields, std::string_view name) {
    return SecretString(value_of(fields, name));
}

} // namespace

std::expected<SecretString, ResolveError> format_env(const ItemWire& item, std::string_view branch) {
    if (item.kind.known() != ItemKind::Env) return std::unexpected(ResolveError::KindMismatch);
    const auto wanted = zorv_core::env_branch::normalize(branch);
    if (!wanted) return std::unexpected(ResolveError::KindMismatch);
    if (!wanted->empty()) {
        if (auto vars = zorv_core::env_branch::env_branch_vars(item, *wanted); !vars)
            return std::unexpected(vars.error());
    }

    const std::string* notes = nullptr;
    std::vector<const Field*> vars;
    for (const Field& f : item.fields) {
        if (f.name == "notes" && f.branch.empty() && f.value.is_text()) {
            notes = f.value.as_text();
            continue;
        }
        if (f.value.is_blob() || !zorv_core::env_branch::same_branch(f.branch, *wanted)) continue;
        vars.push_back(&f);
    }

    Text t;
    if (notes && !zorv_core::text::trim_unicode(*notes).empty()) {
        std::string_view rest = *notes;
        while (true) {
            const std::size_t lf = rest.find('\n');
            const std::string_view piece = zorv_core::text::trim_unicode(rest.substr(0, lf));
            if (!piece.empty()) t << "# " << piece << "\n";
            if (lf == std::string_view::npos) break;
            rest.remove_prefix(lf + 1);
        }
        t << "\n";
    }
    for (const Field* f : vars) {
        if (!is_env_name(f->name)) continue;
        const std::string_view value =
            f->value.is_text() ? std::string_view(*f->value.as_text()) : f->value.as_secret()->view();
        env_line(t, f->name, value);
    }
    return t.take();
}

std::expected<SecretString, ResolveError> format_derived(const ItemWire& item, std::string_view format) {
    const Fields fields = item.fields;
    switch (item.kind.known().value_or(ItemKind::Login)) {
    case ItemKind::CreditCard:
        if (format == "card_name") return plain(fields, "cardholder_name");
        if (format == "card_expiry") return card_expiry(fields);
        break;
    case ItemKind::Database:
        if (format == "db_postgresql") return postgresql_url(fields, false);
        if (format == "db_prisma") return postgresql_url(fields, true);
        if (format == "db_jdbc") return jdbc_url(fields);
        if (format == "db_mysql") return mysql_url(fields);
        if (format == "db_mongodb") return mongodb_url(fields);
        if (format == "db_redis") return redis_url(fields);
        break;
    case ItemKind::EmailSmtp:
        if (format == "smtp_server") return plain(fields, "outgoing_server");
        if (format == "smtp_env") return smtp_env(fields);
        break;
    case ItemKind::Vpn:
        if (format == "vpn_endpoint") return vpn_endpoint(fields);
        if (format == "vpn_config") return plain(fields, "config");
        break;
    case ItemKind::Registry:
        if (format == "registry_docker_login") return docker_login(fields);
        break;
    case ItemKind::Wifi:
        if (format == "wifi_qr") return wifi_qr_text(qr_security_word(fields), fields);
        break;
    default:
        break;
    }
    return std::unexpected(ResolveError::KindMismatch);
}

} // namespace zorv_app::items
