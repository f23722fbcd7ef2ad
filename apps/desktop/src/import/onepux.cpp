#include "import/onepux.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "import/util.hpp"
#include "import/zip.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::import::onepux {

namespace {

using json = nlohmann::json;
using zorv_core::text::trim_unicode;

const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string_view text_of(const json& obj, std::string_view key) {
    const auto* v = member(obj, key);
    return v && v->is_string() ? std::string_view(v->get_ref<const std::string&>()) : std::string_view();
}

const json& object_or_self(const json& item, std::string_view key) {
    const auto* v = member(item, key);
    return v && v->is_object() ? *v : item;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), zorv_core::text::ascii_lower);
    return out;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// A field's value text: a string as it stands, a number in decimal, an object's "string",
// "creditCardNumber" or "totp" member, whichever is first a string; otherwise empty.
std::string value_text(const json& field) {
    const auto* v = member(field, "value");
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number()) return v->dump();
    for (const char* key : {"string", "creditCardNumber", "totp"}) {
        const auto* inner = member(*v, key);
        if (inner && inner->is_string()) return inner->get<std::string>();
    }
    return {};
}

std::string category_code(std::string_view category) {
    const auto text = trim_unicode(category);
    if (text.size() >= 3 && std::all_of(text.begin(), text.begin() + 3, [](char c) { return c >= '0' && c <= '9'; })) {
        const std::string code(text.substr(0, 3));
        return code == "002" || code == "003" || code == "005" || code == "112" ? code : "001";
    }
    const auto l = lower(text);
    if (contains(l, "credit") || contains(l, "card")) return "002";
    if (contains(l, "note")) return "003";
    if (contains(l, "api")) return "112";
    if (contains(l, "password") && !contains(l, "login")) return "005";
    return "001";
}

struct LoginFields {
    std::string username;
    zorv_crypto::SecretString password;
    zorv_crypto::SecretString totp;
};

LoginFields login_fields(const json& details) {
    LoginFields f;
    const auto* list = member(details, "loginFields");
    if (!list || !list->is_array()) return f;
    for (const auto& field : *list) {
        const auto designation = text_of(field, "designation");
        const auto name = text_of(field, "name");
        const auto value = value_text(field);
        if (designation == "username" || zorv_core::text::equals_ascii_ci(name, "username")) f.username = value;
        if ((designation == "password" || text_of(field, "type") == "P" ||
             zorv_core::text::equals_ascii_ci(name, "password")) &&
            f.password.empty()) {
            f.password = zorv_crypto::SecretString(value);
        }
        if (designation == "totp" || zorv_core::text::equals_ascii_ci(name, "totp")) {
            f.totp = zorv_crypto::SecretString(value);
        }
    }
    return f;
}

// Every field of `details`: its "fields", then the "fields" of each of its "sections".
std::vector<const json*> card_fields(const json& details) {
    std::vector<const json*> out;
    const auto add = [&](const json& holder) {
        const auto* fields = member(holder, "fields");
        if (fields && fields->is_array()) {
            for (const auto& f : *fields) out.push_back(&f);
        }
    };
    add(details);
    if (const auto* sections = member(details, "sections"); sections && sections->is_array()) {
        for (const auto& s : *sections) add(s);
    }
    return out;
}

struct Expiry {
    std::string month;
    std::string year;
};

Expiry parse_expiry(std::string_view value) {
    std::string digits;
    for (char c : value) {
        if (c >= '0' && c <= '9') digits.push_back(c);
    }
    if (digits.size() == 6) return {digits.substr(4, 2), digits.substr(0, 4)};
    if (digits.size() == 4) return {digits.substr(0, 2), "20" + digits.substr(2, 2)};
    const auto slash = value.find('/');
    if (slash == std::string_view::npos) return {};
    Expiry e{std::string(trim_unicode(value.substr(0, slash))), std::string(trim_unicode(value.substr(slash + 1)))};
    if (e.year.size() == 2) e.year = "20" + e.year;
    return e;
}

std::expected<ImportRecord, std::string> credit_card(const std::string& title, const json& details,
                                                     std::string_view notes) {
    zorv_crypto::SecretString cvc;
    zorv_crypto::SecretString number;
    std::string expiry;
    std::string cardholder;
    std::string issuer;
    bool has_cardholder = false;
    for (const json* field : card_fields(details)) {
        const auto label = lower(text_of(*field, "title"));
        const auto type = text_of(*field, "type");
        auto value = value_text(*field);
        if (contains(label, "cvc") || contains(label, "cvv") || contains(label, "verification") ||
            contains(label, "security code")) {
            cvc = zorv_crypto::SecretString(value);
        } else if (contains(type, "CREDIT_CARD_NUMBER") || contains(label, "number")) {
            number = zorv_crypto::SecretString(value);
        } else if (contains(type, "MONTH_YEAR") || contains(label, "expir")) {
            expiry = value;
        } else if (contains(label, "cardholder") ||
                   (contains(label, "name") && !has_cardholder && !contains(label, "number"))) {
            cardholder = value;
            has_cardholder = true;
        } else if (contains(label, "brand") || contains(label, "type") || contains(label, "issuer")) {
            issuer = value;
        }
        zorv_crypto::secure_wipe(value.data(), value.capacity());
    }
    if (number.empty()) return std::unexpected(std::string("missing card number"));
    auto [month, year] = parse_expiry(expiry);
    if (cvc.empty()) cvc = zorv_crypto::SecretString("000");
    if (month.empty()) month = "01";
    if (year.empty()) year = "2099";
    auto card = ImportRecord::credit_card(title, cardholder, number, month, year, cvc, issuer);
    if (!trim_unicode(notes).empty()) card.push_text("notes", notes);
    return card;
}

bool is_sensitive_title(std::string_view title) {
    const auto l = lower(title);
    for (const char* word : {"api", "token", "bearer", "secret key", "access key"}) {
        if (contains(l, word)) return true;
    }
    return false;
}

// The one-time-password value of a section field, or none when the field is not one.
std::optional<std::string> section_totp(const json& field) {
    const auto type = text_of(field, "type");
    if (!zorv_core::text::equals_ascii_ci(type, "totp") && !contains(lower(text_of(field, "title")), "one-time")) {
        return std::nullopt;
    }
    const auto* v = member(field, "value");
    if (v && v->is_string()) return v->get<std::string>();
    if (v) {
        const auto* t = member(*v, "totp");
        if (t && t->is_string()) return t->get<std::string>();
    }
    return std::string();
}

} // namespace

std::expected<std::vector<ImportRecord>, std::string> read_item(const json& item) {
    const json& overview = object_or_self(item, "overview");
    const json& details = object_or_self(item, "details");
    const std::string title(trim_unicode(text_of(overview, "title")));
    if (title.empty()) return std::unexpected(std::string("missing title"));

    std::string url(text_of(overview, "url"));
    if (url.empty()) {
        if (const auto* urls = member(overview, "urls"); urls && urls->is_array() && !urls->empty()) {
            const auto& first = urls->front();
            url = first.is_string() ? first.get<std::string>() : std::string(text_of(first, "url"));
        }
    }
    const auto notes = text_of(details, "notesPlain");
    const zorv_crypto::SecretString details_password(text_of(details, "password"));
    const auto fields = login_fields(details);
    const auto code = category_code(text_of(item, member(item, "categoryUuid") ? "categoryUuid" : "category"));
    const auto& secret = fields.password.empty() ? details_password : fields.password;

    std::vector<ImportRecord> records;
    if (code == "002") {
        auto card = credit_card(title, details, notes);
        if (!card) return std::unexpected(card.error());
        records.push_back(std::move(*card));
    } else if (code == "003") {
        auto note = ImportRecord::of_kind(ImportRecord::ItemKind::Note, title);
        note.push_text("body", notes);
        records.push_back(std::move(note));
    } else if (code == "112") {
        records.push_back(ImportRecord::api_key(title, secret));
    } else if (code == "005") {
        if (is_sensitive_title(title)) {
            records.push_back(ImportRecord::api_key(title, secret));
        } else {
            zorv_crypto::SecretString body(notes);
            if (!secret.empty()) {
                if (!body.empty()) body.push_back('\n');
                body.append(secret);
            }
            auto note = ImportRecord::of_kind(ImportRecord::ItemKind::Note, title);
            note.push_text("body", body);
            if (!secret.empty()) note.push_secret("password", secret);
            records.push_back(std::move(note));
        }
    } else {
        auto login = ImportRecord::login(title, fields.username, fields.password, url);
        if (!trim_unicode(notes).empty()) login.push_text("notes", notes);
        records.push_back(std::move(login));
    }

    bool has_authenticator = false;
    if (!fields.totp.empty()) {
        if (auto auth = totp_item(title, records.front().identity(), fields.totp)) {
            records.push_back(std::move(*auth));
            has_authenticator = true;
        }
    }
    if (const auto* sections = member(details, "sections"); sections && sections->is_array()) {
        for (const auto& section : *sections) {
            const auto* list = member(section, "fields");
            if (!list || !list->is_array()) continue;
            for (const auto& field : *list) {
                if (has_authenticator) break;
                auto value = section_totp(field);
                if (!value) continue;
                if (auto auth = totp_item(title, "", *value)) {
                    records.push_back(std::move(*auth));
                    has_authenticator = true;
                }
                zorv_crypto::secure_wipe(value->data(), value->capacity());
            }
        }
    }
    return records;
}

ParseOutcome read_document(const json& doc) {
    ParseOutcome out;
    std::uint32_t index = 0;
    const auto each = [](const json& holder, std::string_view key, auto&& f) {
        const auto* list = member(holder, key);
        if (list && list->is_array()) {
            for (const auto& v : *list) f(v);
        }
    };
    each(doc, "accounts", [&](const json& account) {
        each(account, "vaults", [&](const json& vault) {
            each(vault, "items", [&](const json& item) {
                ++index;
                auto records = read_item(item);
                if (!records) {
                    out.add_error(index, records.error());
                    return;
                }
                for (auto& r : *records) out.records.push_back(std::move(r));
            });
        });
    });
    return out;
}

std::expected<ParseOutcome, OnepuxError> read(std::span<const std::uint8_t> file) {
    auto member_bytes = zip::read_member(file);
    if (!member_bytes) return std::unexpected(OnepuxError::Archive);
    // The parser checks UTF-8 inside strings; bytes outside strings that are not JSON fail it anyway.
    json doc = json::parse(member_bytes->begin(), member_bytes->end(), nullptr, /*allow_exceptions=*/false);
    struct Wiper {
        json& doc;
        ~Wiper() { util::wipe_json(doc); }
    } wiper{doc};
    if (doc.is_discarded()) return std::unexpected(OnepuxError::Json);
    return read_document(doc);
}

} // namespace zorv_app::import::onepux
