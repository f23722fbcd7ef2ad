#include "import/record.hpp"

#include <charconv>
#include <utility>

#include "commands/error_map.hpp"
#include "items/build.hpp"
#include "tools/totp.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::import {

namespace payload = zorv_core::payload;
using zorv_crypto::SecretString;

namespace {

void append_folded(std::string& out, std::string_view s) {
    for (const char c : zorv_core::text::trim_unicode(s)) out.push_back(zorv_core::text::ascii_lower(c));
}

std::string decimal(std::uint8_t n) {
    char buf[4];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<unsigned>(n));
    return {buf, r.ptr};
}

const payload::Field* first_text(const payload::ItemWire& item, std::string_view name) noexcept {
    for (const payload::Field& f : item.fields)
        if (f.name == name && f.value.is_text()) return &f;
    return nullptr;
}

} // namespace

ImportRecord ImportRecord::of_kind(ItemKind kind, std::string title, std::string identity) {
    return ImportRecord(kind, std::move(title), std::move(identity));
}

ImportRecord ImportRecord::login(std::string title, std::string_view username, std::string_view password,
                                 std::string_view url) {
    ImportRecord r(ItemKind::Login, std::move(title), std::string(username));
    // Room for a note too, which most readers add next: one allocation per record instead of three.
    r.fields_.reserve(4);
    r.push_text("username", username);
    r.push_secret("password", password);
    r.push_text("url", url);
    return r;
}

ImportRecord ImportRecord::api_key(std::string title, std::string_view secret) {
    ImportRecord r(ItemKind::ApiKey, std::move(title), {});
    r.push_text("provider", r.title_);
    r.push_secret("secret_key", secret);
    return r;
}

ImportRecord ImportRecord::credit_card(std::string title, std::string_view cardholder, std::string_view number,
                                       std::string_view expiry_month, std::string_view expiry_year,
                                       std::string_view cvc, std::string_view issuer) {
    ImportRecord r(ItemKind::CreditCard, std::move(title), std::string(cardholder));
    r.push_text("cardholder_name", cardholder);
    r.push_secret("card_number", number);
    r.push_text("expiry_month", expiry_month);
    r.push_text("expiry_year", expiry_year);
    r.push_secret("cvc", cvc);
    r.push_text("issuer", issuer);
    return r;
}

ImportRecord ImportRecord::authenticator(std::string title, std::string_view issuer, std::string_view account_name,
                                         std::string_view secret, std::string_view algorithm,
                                         std::string_view digits, std::string_view period) {
    ImportRecord r(ItemKind::Authenticator, std::move(title), std::string(account_name));
    r.push_text("issuer", issuer);
    r.push_text("account_name", account_name);
    r.push_secret("secret", secret);
    r.push_text("algorithm", algorithm);
    r.push_text("digits", digits);
    r.push_text("period", period);
    return r;
}

const payload::Field* ImportRecord::field(std::string_view name) const noexcept {
    for (const payload::Field& f : fields_)
        if (f.name == name) return &f;
    return nullptr;
}

void ImportRecord::push_text(std::string_view name, std::string_view value) {
    if (has_field(name)) return;
    payload::Field f;
    f.name = std::string(name);
    f.value = payload::FieldValue::text(std::string(value));
    fields_.push_back(std::move(f));
}

void ImportRecord::push_secret(std::string_view name, std::string_view value) {
    // The value is only copied into secret memory once it is known to be kept.
    if (has_field(name)) return;
    payload::Field f;
    f.name = std::string(name);
    f.value = payload::FieldValue::secret(SecretString(value));
    fields_.push_back(std::move(f));
}

std::string ImportRecord::duplicate_key() const { return record::duplicate_key_of(title_, identity_); }

std::expected<payload::ItemWire, error::IpcError>
ImportRecord::into_item(const payload::ItemId& id, std::int64_t now, const items::OtpParamsReader& otp) && {
    payload::ItemWire item;
    item.id = id;
    item.kind = kind_;
    item.title = std::move(title_);
    item.fields = std::move(fields_);
    item.tags = std::move(tags_);
    item.created_at = now;
    item.modified_at = now;
    item.expires_at = 0;
    item.version = 1;
    fields_.clear();
    if (auto ok = items::finalize_imported(item, now, otp); !ok) return std::unexpected(error::from(ok.error()));
    return item;
}

std::optional<ImportRecord> totp_item(std::string_view title, std::string_view account_name, std::string_view value) {
    const std::string_view v = zorv_core::text::trim_unicode(value);
    if (v.empty()) return std::nullopt;
    std::string named = std::string(title) + " \xE2\x80\x94 authenticator";
    if (auto uri = totp::parse_otpauth(v)) {
        return ImportRecord::authenticator(std::move(named), uri->issuer, uri->account_name, uri->secret.view(),
                                           totp::algorithm_name(uri->algorithm), decimal(uri->digits),
                                           decimal(uri->period));
    }
    if (!totp::decode_secret(v)) return std::nullopt; // the decoded key wipes itself at once
    SecretString secret;
    secret.reserve(v.size());
    for (const char c : v)
        if (c != '=') secret.push_back(zorv_core::text::ascii_upper(c));
    return ImportRecord::authenticator(std::move(named), title, account_name.empty() ? title : account_name,
                                       secret.view(), "SHA1", "6", "30");
}

void ParseOutcome::add_error(std::uint32_t index, std::string detail) {
    if (errors.size() < MAX_ROW_ERRORS)
        errors.push_back(RowError{index, std::move(detail)});
    else
        ++errors_left_out;
}

namespace record {

std::string duplicate_key_of(std::string_view title, std::string_view identity) {
    std::string key;
    key.reserve(title.size() + identity.size() + 1);
    append_folded(key, title);
    key.push_back('|');
    append_folded(key, identity);
    return key;
}

std::string key_of_item(const payload::ItemWire& item) {
    const payload::Field* f = first_text(item, "username");
    if (f == nullptr) f = first_text(item, "account_name");
    if (f == nullptr) f = first_text(item, "cardholder_name");
    return duplicate_key_of(item.title, f != nullptr ? std::string_view(*f->value.as_text()) : std::string_view{});
}

} // namespace record

} // namespace zorv_app::import
