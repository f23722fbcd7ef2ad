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

using zorv_crypto::SecretString;

// A field's value as read: its text, whether the source conceals it, and what kind of value it was.
struct Value {
    enum class Form : std::uint8_t { Text, Totp, File, Unreadable };
    SecretString text;
    bool secret = false;
    Form form = Form::Text;
};

std::string decimal_of(const json& number) { return number.is_number() ? number.dump() : std::string(); }

// The text of a value object's one member: {"string": ..}, {"concealed": ..}, {"monthYear": 202911},
// {"email": {"email_address": ..}} and the rest of the forms exports write. An object of any other
// shape is unreadable: its value is never guessed.
Value object_value(const json& v) {
    Value out;
    if (v.empty()) return out;
    // The member through the object's own iterator: a structured binding over items() would refer into
    // an iterator that is gone at the end of the statement.
    const auto first = v.begin();
    const std::string_view k = first.key();
    const json& inner = first.value();
    const auto text = [&](bool secret) {
        if (inner.is_string()) out.text = SecretString(std::string_view(inner.get_ref<const std::string&>()));
        else if (inner.is_number()) out.text = SecretString(std::string_view(decimal_of(inner)));
        else if (!inner.is_null()) out.form = Value::Form::Unreadable;
        out.secret = secret;
        return out;
    };
    if (v.size() != 1) {
        // Older exports give a card number beside other members; the first known one is used.
        for (const char* known : {"string", "creditCardNumber", "totp"}) {
            const auto* m = member(v, known);
            if (m && m->is_string()) {
                out.text = SecretString(std::string_view(m->get_ref<const std::string&>()));
                out.form = std::string_view(known) == "totp" ? Value::Form::Totp : Value::Form::Text;
                return out;
            }
        }
        out.form = Value::Form::Unreadable;
        return out;
    }
    if (k == "concealed" || k == "creditCardNumber" || k == "password") return text(true);
    if (k == "string" || k == "url" || k == "phone" || k == "menu" || k == "creditCardType" || k == "gender" ||
        k == "date" || k == "monthYear" || k == "reference" || k == "number")
        return text(false);
    if (k == "totp") {
        text(true);
        if (out.form != Value::Form::Unreadable) out.form = Value::Form::Totp;
        return out;
    }
    if (k == "email") {
        if (inner.is_object()) {
            const auto* address = member(inner, "email_address");
            if (address && address->is_string()) out.text = SecretString(std::string_view(address->get_ref<const std::string&>()));
            return out;
        }
        return text(false);
    }
    if (k == "address" && inner.is_object()) {
        for (const char* part : {"street", "city", "state", "zip", "country"}) {
            const auto* p = member(inner, part);
            if (!p || !p->is_string() || p->get_ref<const std::string&>().empty()) continue;
            if (!out.text.empty()) out.text.append(", ");
            out.text.append(p->get_ref<const std::string&>());
        }
        return out;
    }
    if (k == "sshKey" && inner.is_object()) {
        const auto* private_key = member(inner, "privateKey");
        if (private_key && private_key->is_string())
            out.text = SecretString(std::string_view(private_key->get_ref<const std::string&>()));
        out.secret = true;
        return out;
    }
    if (k == "file") {
        out.form = Value::Form::File;
        return out;
    }
    out.form = Value::Form::Unreadable;
    return out;
}

// A field's value: a string as it stands, a number in decimal, or a value object.
Value value_of(const json& field) {
    const auto* v = member(field, "value");
    Value out;
    if (!v || v->is_null()) return out;
    if (v->is_string()) out.text = SecretString(std::string_view(v->get_ref<const std::string&>()));
    else if (v->is_number()) out.text = SecretString(std::string_view(decimal_of(*v)));
    else if (v->is_object()) return object_value(*v);
    else out.form = Value::Form::Unreadable;
    return out;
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
    SecretString password;
    SecretString totp;
    // Login fields that are none of the three (other inputs of the sign-in form), kept as fields.
    std::vector<const json*> others;
};

LoginFields login_fields(const json& details) {
    LoginFields f;
    const auto* list = member(details, "loginFields");
    if (!list || !list->is_array()) return f;
    for (const auto& field : *list) {
        const auto designation = text_of(field, "designation");
        const auto name = text_of(field, "name");
        const Value value = value_of(field);
        bool used = false;
        if (designation == "username" || zorv_core::text::equals_ascii_ci(name, "username")) {
            f.username = value.text.view();
            used = true;
        }
        if (designation == "password" || text_of(field, "type") == "P" ||
            zorv_core::text::equals_ascii_ci(name, "password")) {
            if (f.password.empty()) f.password = value.text;
            used = true;
        }
        if (designation == "totp" || zorv_core::text::equals_ascii_ci(name, "totp")) {
            f.totp = value.text;
            used = true;
        }
        if (!used) f.others.push_back(&field);
    }
    return f;
}

// Every field of `details`: its "fields", then the "fields" of each of its "sections".
std::vector<const json*> section_fields(const json& details) {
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

// The name a field is kept under: its title, else its id or name.
std::string_view field_label(const json& field) {
    for (const char* key : {"title", "id", "name", "designation"}) {
        const auto t = trim_unicode(text_of(field, key));
        if (!t.empty()) return t;
    }
    return "field";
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

enum class CardPart : std::uint8_t { None, SecurityCode, Number, Expiry, Cardholder, Issuer };

CardPart card_part(std::string_view label, std::string_view type, bool has_cardholder) {
    if (contains(label, "cvc") || contains(label, "cvv") || contains(label, "verification") ||
        contains(label, "security code"))
        return CardPart::SecurityCode;
    if (contains(type, "CREDIT_CARD_NUMBER") || contains(label, "number")) return CardPart::Number;
    if (contains(type, "MONTH_YEAR") || contains(label, "expir")) return CardPart::Expiry;
    if (contains(label, "cardholder") || (contains(label, "name") && !has_cardholder && !contains(label, "number")))
        return CardPart::Cardholder;
    if (contains(label, "brand") || contains(label, "type") || contains(label, "issuer")) return CardPart::Issuer;
    return CardPart::None;
}

// The one-time-password value of a section field, or none when the field is not one.
bool is_totp_field(const json& field, const Value& value) {
    if (value.form == Value::Form::Totp) return true;
    return zorv_core::text::equals_ascii_ci(text_of(field, "type"), "totp") ||
           contains(lower(text_of(field, "title")), "one-time");
}

// The card of an item: its parts picked out of `fields` by label (those used are marked in `used`),
// or the row problem. Exports leave out a security code or an expiry the card never had: those get
// "000", and "01" and "2099", so that the card comes across. A part written in a form that cannot be
// read is a problem instead: its value is never guessed.
std::expected<ImportRecord, std::string> credit_card(const std::string& title,
                                                     const std::vector<const json*>& fields,
                                                     std::vector<bool>& used) {
    SecretString cvc;
    SecretString number;
    std::string expiry;
    std::string cardholder;
    std::string issuer;
    bool has_cardholder = false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const json& field = *fields[i];
        const CardPart part = card_part(lower(text_of(field, "title")), text_of(field, "type"), has_cardholder);
        if (part == CardPart::None) continue;
        const Value value = value_of(field);
        if (value.form == Value::Form::Unreadable) {
            if (part == CardPart::SecurityCode) return std::unexpected(std::string("unreadable security code"));
            if (part == CardPart::Number) return std::unexpected(std::string("unreadable card number"));
            if (part == CardPart::Expiry) return std::unexpected(std::string("unreadable expiry date"));
            continue;
        }
        used[i] = true;
        switch (part) {
        case CardPart::SecurityCode: cvc = value.text; break;
        case CardPart::Number: number = value.text; break;
        case CardPart::Expiry: expiry = value.text.view(); break;
        case CardPart::Cardholder:
            cardholder = value.text.view();
            has_cardholder = true;
            break;
        case CardPart::Issuer: issuer = value.text.view(); break;
        case CardPart::None: break;
        }
    }
    if (number.empty()) return std::unexpected(std::string("missing card number"));
    if (trim_unicode(cvc.view()).empty()) cvc = SecretString(std::string_view("000"));
    auto [month, year] = parse_expiry(expiry);
    if (trim_unicode(expiry).empty()) {
        month = "01";
        year = "2099";
    } else if (month.empty() || year.empty()) {
        return std::unexpected(std::string("unreadable expiry date"));
    }
    return ImportRecord::credit_card(title, cardholder, number.view(), month, year, cvc.view(), issuer);
}

bool is_sensitive_title(std::string_view title) {
    const auto l = lower(title);
    for (const char* word : {"api", "token", "bearer", "secret key", "access key"}) {
        if (contains(l, word)) return true;
    }
    return false;
}

} // namespace

std::expected<ItemRecords, std::string> read_item(const json& item) {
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
    const SecretString details_password(text_of(details, "password"));
    const auto login = login_fields(details);
    const auto code = category_code(text_of(item, member(item, "categoryUuid") ? "categoryUuid" : "category"));
    const auto& secret = login.password.empty() ? details_password : login.password;
    const std::vector<const json*> fields = section_fields(details);
    std::vector<bool> used(fields.size(), false);

    ItemRecords out;
    auto& records = out.records;
    if (code == "002") {
        auto card = credit_card(title, fields, used);
        if (!card) return std::unexpected(card.error());
        if (!trim_unicode(notes).empty()) card->push_text("notes", notes);
        records.push_back(std::move(*card));
    } else if (code == "003") {
        auto note = ImportRecord::of_kind(ImportRecord::ItemKind::Note, title);
        note.push_text("body", notes);
        records.push_back(std::move(note));
    } else if (code == "112" || (code == "005" && is_sensitive_title(title))) {
        auto key = ImportRecord::api_key(title, secret.view());
        if (!trim_unicode(notes).empty()) key.push_text("notes", notes);
        records.push_back(std::move(key));
    } else if (code == "005") {
        SecretString body(notes);
        if (!secret.empty()) {
            if (!body.empty()) body.push_back('\n');
            body.append(secret);
        }
        auto note = ImportRecord::of_kind(ImportRecord::ItemKind::Note, title);
        note.push_text("body", body.view());
        if (!secret.empty()) note.push_secret("password", secret.view());
        records.push_back(std::move(note));
    } else {
        auto rec = ImportRecord::login(title, login.username, login.password.view(), url);
        if (!trim_unicode(notes).empty()) rec.push_text("notes", notes);
        records.push_back(std::move(rec));
    }
    ImportRecord& main = records.front();

    // More URLs than the first.
    if (const auto* urls = member(overview, "urls"); urls && urls->is_array()) {
        for (const auto& u : *urls) {
            const std::string_view more = u.is_string() ? std::string_view(u.get_ref<const std::string&>()) : text_of(u, "url");
            if (!more.empty() && more != url) main.push_extra("url", more, false);
        }
    }
    for (const json* field : login.others) {
        const Value value = value_of(*field);
        if (value.form == Value::Form::Text && !value.text.empty())
            main.push_extra(field_label(*field), value.text.view(), value.secret || text_of(*field, "type") == "P");
    }

    std::optional<ImportRecord> auth;
    if (!login.totp.empty()) {
        auth = totp_item(title, main.identity(), login.totp.view());
        if (!auth) main.push_extra("one-time password", login.totp.view(), true);
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (used[i]) continue;
        const json& field = *fields[i];
        const Value value = value_of(field);
        switch (value.form) {
        case Value::Form::File: ++out.attachments; continue;
        case Value::Form::Unreadable: ++out.unreadable; continue;
        case Value::Form::Text:
        case Value::Form::Totp: break;
        }
        if (is_totp_field(field, value)) {
            // The first usable one makes the item's authenticator; a second one, or one that makes
            // none, stays with the item as a concealed field.
            if (!auth) {
                auth = totp_item(title, "", value.text.view());
                if (auth) continue;
            }
            if (!value.text.empty()) main.push_extra(field_label(field), value.text.view(), true);
            continue;
        }
        if (value.text.empty()) continue;
        main.push_extra(field_label(field), value.text.view(), value.secret);
    }
    if (auth) records.push_back(std::move(*auth));

    if (const auto* tags = member(overview, "tags"); tags && tags->is_array()) {
        for (const auto& t : *tags) {
            if (!t.is_string()) continue;
            const auto tag = trim_unicode(t.get_ref<const std::string&>());
            if (tag.empty()) continue;
            for (auto& r : records) r.add_tag(std::string(tag));
        }
    }
    // A document item's file and the files attached to any item stay in the archive.
    if (member(details, "documentAttributes") != nullptr) ++out.attachments;
    // The vault keeps no earlier values of an item.
    if (const auto* history = member(details, "passwordHistory"); history && history->is_array())
        out.earlier_passwords = history->size();
    return out;
}

ParseOutcome read_document(const json& doc) { return *read_document(doc, nullptr); }

std::expected<ParseOutcome, Reason> read_document(const json& doc, const ParseControl* control) {
    ParseOutcome out(budget_of(control));
    std::uint32_t index = 0;
    StopCheck stop(control);
    bool stopped = false;
    const auto each = [](const json& holder, std::string_view key, auto&& f) {
        const auto* list = member(holder, key);
        if (list && list->is_array()) {
            for (const auto& v : *list) f(v);
        }
    };
    each(doc, "accounts", [&](const json& account) {
        each(account, "vaults", [&](const json& vault) {
            // The vault an item lies in groups it as a folder would: its name is a tag of the item.
            std::string_view name = trim_unicode(text_of(object_or_self(vault, "attrs"), "name"));
            if (name.empty()) name = trim_unicode(text_of(vault, "name"));
            each(vault, "items", [&](const json& item) {
                if (stopped || out.over_budget() || (stopped = stop.step())) return;
                ++index;
                auto read = read_item(item);
                if (!read) {
                    out.add_error(index, read.error());
                    return;
                }
                out.leave_out("attachment", index, read->attachments);
                out.leave_out("field of unknown form", index, read->unreadable);
                out.leave_out("earlier password", index, read->earlier_passwords);
                for (auto& r : read->records) {
                    // The vault's name is charged as it is copied: given to every item, it passes the
                    // budget at the item that tips it.
                    if (!name.empty() && out.track(r)) r.add_tag(name);
                    out.add(std::move(r), index);
                }
            });
        });
    });
    if (stopped) return std::unexpected(Reason::Cancelled);
    return out;
}

std::expected<ParseOutcome, Reason> read(std::span<const std::uint8_t> file, const ParseControl* control) {
    auto member_bytes = zip::read_member(file);
    if (!member_bytes) {
        switch (member_bytes.error()) {
        case zip::ZipError::Encrypted: return std::unexpected(Reason::EncryptedExport);
        case zip::ZipError::NoEndRecord: return std::unexpected(Reason::NotThisFormat);
        case zip::ZipError::NoMember: return std::unexpected(Reason::NotThisFormat);
        default: return std::unexpected(Reason::Damaged);
        }
    }
    if (stop_asked(control)) return std::unexpected(Reason::Cancelled);
    // The parser checks UTF-8 inside strings; bytes outside strings that are not JSON fail it anyway.
    json doc = json::parse(member_bytes->begin(), member_bytes->end(), nullptr, /*allow_exceptions=*/false);
    struct Wiper {
        json& doc;
        ~Wiper() { util::wipe_json(doc); }
    } wiper{doc};
    if (doc.is_discarded()) return std::unexpected(Reason::Damaged);
    return read_document(doc, control);
}

} // namespace zorv_app::import::onepux
