#include "import/onepux.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <utility>

#include "import/json_stream.hpp"
#include "import/util.hpp"
#include "import/zip.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::import::onepux {

namespace {

using json = nlohmann::json;
using zorv_core::text::trim_unicode;
using zorv_crypto::SecretString;
namespace js = json_stream;

const json* member(const json& obj, std::string_view key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), zorv_core::text::ascii_lower);
    return out;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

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

// A field's value as the mapping reads it, from what was kept of its "value" member (none when the
// field has none): a string as it stands, a number in decimal, or a value object.
Value value_from(const json* v) {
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

bool is_sensitive_title(std::string_view title) {
    const auto l = lower(title);
    for (const char* word : {"api", "token", "bearer", "secret key", "access key"}) {
        if (contains(l, word)) return true;
    }
    return false;
}

// The members of a value object kept beside its first two keys: those `object_value` looks for when
// the object holds more than one. Of an object inside it, the members it reads.
bool known_value_key(std::string_view k) { return k == "string" || k == "creditCardNumber" || k == "totp"; }
bool inner_key(std::string_view k) {
    return k == "email_address" || k == "street" || k == "city" || k == "state" || k == "zip" || k == "country" ||
           k == "privateKey";
}

// The name a field is kept under: its title, else its id or name.
std::string_view field_label(const std::array<const js::Text*, 4>& names) {
    for (const js::Text* t : names) {
        const auto trimmed = trim_unicode(t->or_else({}));
        if (!trimmed.empty()) return trimmed;
    }
    return "field";
}

// A field of the details or of a section, as kept until its item ends.
struct FieldView {
    std::string_view label;
    std::string_view title;
    std::string_view type;
    std::string_view text;
    Value::Form form = Value::Form::Text;
    bool secret = false;
};

constexpr std::uint8_t FORM_BITS = 0x03;
constexpr std::uint8_t SECRET_FLAG = 0x04;

// A field in a list: four texts, the first flagged with the value's form and whether it is secret.
void push_field(js::TextList& list, std::string_view label, std::string_view title, std::string_view type,
                const Value& value) {
    list.push_text(label, static_cast<std::uint8_t>(static_cast<std::uint8_t>(value.form) |
                                                    (value.secret ? SECRET_FLAG : 0)));
    list.push_text(title);
    list.push_text(type);
    list.push_text(value.text.view());
}

// Walks the fields of the details' own list, then those of its sections, as the mapping reads them.
class FieldCursor {
public:
    FieldCursor(const js::TextList& own, const js::TextList& sections) : lists_{&own, &sections}, cursor_(own) {}
    [[nodiscard]] bool next(FieldView& out) {
        js::TextList::Element e[4];
        while (!cursor_.next(e[0])) {
            if (++list_ == lists_.size()) return false;
            cursor_ = js::TextList::Cursor(*lists_[list_]);
        }
        for (int i = 1; i < 4; ++i) (void)cursor_.next(e[i]);
        out = {e[0].text, e[1].text, e[2].text, e[3].text, static_cast<Value::Form>(e[0].flags & FORM_BITS),
               (e[0].flags & SECRET_FLAG) != 0};
        return true;
    }

private:
    std::array<const js::TextList*, 2> lists_;
    std::size_t list_ = 0;
    js::TextList::Cursor cursor_;
};

// What the login fields say: the user name, the password and the one-time password, and the fields
// that are none of the three (other inputs of the sign-in form) that hold text, kept as fields.
struct LoginFields {
    SecretString username;
    SecretString password;
    SecretString totp;
    js::TextList others; // the name (flagged secret), then the value

    void reset() {
        username.clear();
        password.clear();
        totp.clear();
        others.clear();
    }
};

// What an item's overview or details say (an item without one of them says it in its own members),
// kept while the item's members stream by: each member as the last value given to it, lists in one
// buffer each.
struct Holder {
    js::Text title, url, notes, password;
    js::TextList urls; // each element's text: a string, or an object's "url", else empty
    js::TextList tags; // the string elements, trimmed, the empty ones left out
    LoginFields login;
    js::TextList fields;   // the details' own fields
    js::TextList sections; // the fields of its sections, in order
    bool document = false;  // documentAttributes: a document item, whose file stays in the archive
    std::uint64_t earlier_passwords = 0;

    void reset() {
        for (js::Text* t : {&title, &url, &notes, &password}) t->reset();
        urls.clear();
        tags.clear();
        login.reset();
        fields.clear();
        sections.clear();
        document = false;
        earlier_passwords = 0;
    }
};

// Numbers the first pass finds for the containers of a kind, in document order, kept only where they
// differ from the usual one; the second pass asks for them in the same order.
class Survey {
public:
    void put(std::uint32_t ordinal, std::uint32_t value, std::string_view name = {}) {
        entries_.push_back({ordinal, value, static_cast<std::uint32_t>(names_.size()),
                            static_cast<std::uint32_t>(name.size())});
        names_.append(name);
    }
    // The entry of `ordinal`, asked in increasing ordinals; none when it was not put.
    struct Found {
        std::uint32_t value;
        std::string_view name;
    };
    [[nodiscard]] std::optional<Found> get(std::uint32_t ordinal) {
        while (next_ < entries_.size() && entries_[next_].ordinal < ordinal) ++next_;
        if (next_ == entries_.size() || entries_[next_].ordinal != ordinal) return std::nullopt;
        const Entry& e = entries_[next_];
        return Found{e.value, std::string_view(names_).substr(e.name_at, e.name_size)};
    }

private:
    struct Entry {
        std::uint32_t ordinal;
        std::uint32_t value;
        std::uint32_t name_at;
        std::uint32_t name_size;
    };
    std::vector<Entry> entries_;
    std::string names_;
    std::size_t next_ = 0;
};

enum class Role : std::uint8_t {
    Root, Accounts, Account, Vaults, Vault, Attrs, Items, Item, Holder, Urls, Url, Tags, LoginFields, Fields,
    Sections, Section, Field, Value, Inner, Counted,
};

// Reads the document in two passes over its text. The first checks that it is JSON and finds what
// the second needs before the items it holds: each vault's name (which may follow its items) and
// which of a member given twice counts (the last, as the JSON library's objects keep). The second
// maps each item as it ends, holding no more than that item, and ends the parse as soon as the
// budget is passed or a stop is asked.
class Reader final : public js::Handler<Role> {
public:
    Reader(const ParseControl* control, StopCheck& stop) : js::Handler<Role>(stop), out_(budget_of(control)) {}

    // Any JSON is a document of this form: one that lists no accounts holds no items.
    [[nodiscard]] std::expected<void, Reason> surveyed() const { return {}; }
    void start_mapping() {
        mapping_ = true;
        accounts_total_ = accounts_seen_;
        accounts_seen_ = 0;
        account_ordinal_ = 0;
        vault_ordinal_ = 0;
    }
    [[nodiscard]] ParseOutcome take() { return std::move(out_); }

private:
    using Scalar = js::Scalar;
    using Frame = js::Handler<Role>::Frame;

    std::optional<Role> root(bool object) override { return object ? std::optional(Role::Root) : std::nullopt; }
    [[nodiscard]] bool ended() const noexcept override { return out_.over_budget(); }

    // The holder of the members being read: the item's overview or details inside them, else the item.
    Holder& holder() noexcept { return *holder_; }

    void on_key(Frame& f) override {
        const std::string& k = f.key;
        switch (f.role) {
        case Role::Root:
            if (k == "accounts") accounts_effective_ = ++accounts_seen_ == accounts_total_ || !mapping_;
            return;
        case Role::Account:
            if (k == "vaults") vaults_effective_ = ++vaults_seen_ == vaults_total_ || !mapping_;
            return;
        case Role::Vault:
            if (k == "items") items_effective_ = ++items_seen_ == items_total_ && mapping_;
            else if (k == "attrs") {
                attrs_object_ = false;
                attrs_name_.reset();
            } else if (k == "name") {
                vault_name_.reset();
            }
            return;
        case Role::Attrs:
            if (k == "name") attrs_name_.reset();
            return;
        case Role::Item:
            if (k == "overview") {
                overview_object_ = false;
                overview_.reset();
            } else if (k == "details") {
                details_object_ = false;
                details_.reset();
            } else if (k == "categoryUuid") {
                category_uuid_.reset();
                category_uuid_.present = true;
            } else if (k == "category") {
                category_.reset();
            }
            holder_key(self_, k);
            return;
        case Role::Holder: holder_key(holder(), k); return;
        case Role::Section:
            // The section's fields given again replace the ones given before.
            if (k == "fields") holder().sections.truncate(section_mark_.first, section_mark_.second);
            return;
        case Role::Url:
            if (k == "url") url_.reset();
            return;
        case Role::Field:
            if (js::Text* t = field_text(k)) t->reset();
            else if (k == "value") {
                value_present_ = true;
                util::wipe_json(value_);
                value_ = json();
            }
            return;
        case Role::Value:
            value_slot_ = nullptr;
            // Beside the known members, the first two keys: whether the object holds one member or more
            // stays as it was, and with one, which.
            if (known_value_key(k) || value_.contains(k) || value_.size() < 2) value_slot_ = &value_[k];
            return;
        case Role::Inner: inner_slot_ = inner_key(k) ? &(*inner_)[k] : nullptr; return;
        default: return;
        }
    }

    // A member of a holder given again forgets what was given before.
    static void holder_key(Holder& h, const std::string& k) {
        if (k == "title") h.title.reset();
        else if (k == "url") h.url.reset();
        else if (k == "notesPlain") h.notes.reset();
        else if (k == "password") h.password.reset();
        else if (k == "urls") h.urls.clear();
        else if (k == "tags") h.tags.clear();
        else if (k == "loginFields") h.login.reset();
        else if (k == "fields") h.fields.clear();
        else if (k == "sections") h.sections.clear();
        else if (k == "documentAttributes") h.document = true;
        else if (k == "passwordHistory") h.earlier_passwords = 0;
    }

    js::Text* field_text(const std::string& k) {
        if (k == "title") return &field_title_;
        if (k == "id") return &field_id_;
        if (k == "name") return &field_name_;
        if (k == "designation") return &field_designation_;
        if (k == "type") return &field_type_;
        return nullptr;
    }

    static js::Text* holder_text(Holder& h, const std::string& k) {
        if (k == "title") return &h.title;
        if (k == "url") return &h.url;
        if (k == "notesPlain") return &h.notes;
        if (k == "password") return &h.password;
        return nullptr;
    }

    // The role of a holder's member that is a container.
    std::optional<Role> holder_child(Holder& h, const std::string& k, bool object) {
        if (js::Text* t = holder_text(h, k)) t->set_other();
        if (object) return std::nullopt;
        if (k == "urls") return Role::Urls;
        if (k == "tags") return Role::Tags;
        if (k == "loginFields") return Role::LoginFields;
        if (k == "fields") {
            field_list_ = &h.fields;
            return Role::Fields;
        }
        if (k == "sections") return Role::Sections;
        if (k == "passwordHistory") return Role::Counted;
        return std::nullopt;
    }

    void start_field() {
        for (js::Text* t : {&field_title_, &field_id_, &field_name_, &field_designation_, &field_type_}) t->reset();
        value_present_ = false;
        util::wipe_json(value_);
        value_ = json();
    }

    std::optional<Role> child(Frame& f, bool object) override {
        const std::string& k = f.key;
        switch (f.role) {
        case Role::Root: return k == "accounts" && !object ? std::optional(Role::Accounts) : std::nullopt;
        case Role::Accounts:
            if (!object) return std::nullopt;
            ++account_ordinal_;
            vaults_seen_ = 0;
            vaults_effective_ = false;
            if (mapping_) {
                const auto found = vaults_survey_.get(account_ordinal_);
                vaults_total_ = found ? found->value : 1;
            }
            return Role::Account;
        case Role::Account: return k == "vaults" && !object ? std::optional(Role::Vaults) : std::nullopt;
        case Role::Vaults:
            if (!object) return std::nullopt;
            ++vault_ordinal_;
            items_seen_ = 0;
            items_effective_ = false;
            attrs_object_ = false;
            attrs_name_.reset();
            vault_name_.reset();
            if (mapping_) {
                const auto found = vault_survey_.get(vault_ordinal_);
                items_total_ = found ? found->value : 1;
                vault_tag_.assign(found ? found->name : std::string_view());
            }
            return Role::Vault;
        case Role::Vault:
            if (k == "name") vault_name_.set_other();
            if (k == "attrs" && object) {
                attrs_object_ = true;
                return Role::Attrs;
            }
            if (k == "items" && !object && items_effective_ && accounts_effective_ && vaults_effective_)
                return Role::Items;
            return std::nullopt;
        case Role::Attrs:
            if (k == "name") attrs_name_.set_other();
            return std::nullopt;
        case Role::Items:
            ++index_;
            // An element that is no object is an item without a title.
            if (!object) {
                out_.add_error(index_, "missing title");
                return std::nullopt;
            }
            for (Holder* h : {&self_, &overview_, &details_}) h->reset();
            overview_object_ = details_object_ = false;
            category_uuid_.reset();
            category_.reset();
            holder_ = &self_;
            return Role::Item;
        case Role::Item:
            if (k == "overview" && object) {
                overview_object_ = true;
                holder_ = &overview_;
                return Role::Holder;
            }
            if (k == "details" && object) {
                details_object_ = true;
                holder_ = &details_;
                return Role::Holder;
            }
            if (k == "categoryUuid") category_uuid_.set_other();
            else if (k == "category") category_.set_other();
            return holder_child(self_, k, object);
        case Role::Holder: return holder_child(holder(), k, object);
        case Role::Urls:
            if (object) {
                url_.reset();
                return Role::Url;
            }
            holder().urls.push_text({});
            return std::nullopt;
        case Role::Url:
            if (k == "url") url_.set_other();
            return std::nullopt;
        case Role::LoginFields:
            // An element that is no object names nothing and holds no text: it changes nothing.
            if (!object) return std::nullopt;
            field_list_ = nullptr;
            start_field();
            return Role::Field;
        case Role::Fields:
            if (!object) return std::nullopt;
            start_field();
            return Role::Field;
        case Role::Sections: {
            if (!object) return std::nullopt;
            const js::TextList& list = holder().sections;
            section_mark_ = {list.size(), list.bytes()};
            return Role::Section;
        }
        case Role::Section:
            if (k != "fields" || object) return std::nullopt;
            field_list_ = &holder().sections;
            return Role::Fields;
        case Role::Field:
            if (js::Text* t = field_text(k)) t->set_other();
            if (k != "value") return std::nullopt;
            if (!object) {
                value_ = json::array(); // an array is no value form: unreadable
                return std::nullopt;
            }
            value_ = json::object();
            return Role::Value;
        case Role::Value:
            if (value_slot_ == nullptr) return std::nullopt;
            if (!object) {
                *value_slot_ = json::array();
                return std::nullopt;
            }
            *value_slot_ = json::object();
            inner_ = value_slot_;
            inner_slot_ = nullptr;
            return Role::Inner;
        case Role::Inner:
            // Only the kind of an inner member is read: a container is neither text nor a number.
            if (inner_slot_ != nullptr) *inner_slot_ = json::array();
            return std::nullopt;
        case Role::Counted: ++holder().earlier_passwords; return std::nullopt;
        case Role::Tags: return std::nullopt;
        }
        return std::nullopt;
    }

    void on_scalar(Frame& f, const Scalar& v) override {
        const std::string& k = f.key;
        switch (f.role) {
        case Role::Vault:
            if (k == "name") js::set_text(&vault_name_, v);
            return;
        case Role::Attrs:
            if (k == "name") js::set_text(&attrs_name_, v);
            return;
        case Role::Items:
            out_.add_error(++index_, "missing title");
            return;
        case Role::Item:
            if (k == "categoryUuid") js::set_text(&category_uuid_, v);
            else if (k == "category") js::set_text(&category_, v);
            js::set_text(holder_text(self_, k), v);
            return;
        case Role::Holder: js::set_text(holder_text(holder(), k), v); return;
        case Role::Urls:
            holder().urls.push_text(v.kind == Scalar::Kind::String ? std::string_view(*v.text)
                                                                                   : std::string_view());
            return;
        case Role::Url:
            if (k == "url") js::set_text(&url_, v);
            return;
        case Role::Tags:
            if (v.kind == Scalar::Kind::String) {
                const std::string_view tag = trim_unicode(*v.text);
                if (!tag.empty()) holder().tags.push_text(tag);
            }
            return;
        case Role::Field:
            if (k == "value") value_ = v.to_json();
            else js::set_text(field_text(k), v);
            return;
        case Role::Value:
            if (value_slot_ != nullptr) *value_slot_ = v.to_json();
            return;
        case Role::Inner:
            if (inner_slot_ != nullptr) *inner_slot_ = v.to_json();
            return;
        case Role::Counted: ++holder().earlier_passwords; return;
        default: return;
        }
    }

    void on_close(Role role) override {
        switch (role) {
        case Role::Account:
            if (!mapping_ && vaults_seen_ > 1) vaults_survey_.put(account_ordinal_, vaults_seen_);
            return;
        case Role::Vault: {
            if (mapping_) return;
            // The vault an item lies in groups it as a folder would: its name is a tag of the item.
            std::string_view name = trim_unicode(attrs_object_ ? attrs_name_.or_else({}) : vault_name_.or_else({}));
            if (name.empty()) name = trim_unicode(vault_name_.or_else({}));
            if (items_seen_ > 1 || !name.empty()) vault_survey_.put(vault_ordinal_, std::max<std::uint32_t>(items_seen_, 1), name);
            return;
        }
        case Role::Holder: holder_ = &self_; return;
        case Role::Url: holder().urls.push_text(url_.or_else({})); return;
        case Role::Field: end_field(); return;
        case Role::Item: map_item(); return;
        default: return;
        }
    }

    // A field has ended: a login field says what it is at once; any other is kept for the mapping.
    void end_field() {
        const Value value = value_from(value_present_ ? &value_ : nullptr);
        util::wipe_json(value_);
        const std::string_view label = field_label({&field_title_, &field_id_, &field_name_, &field_designation_});
        if (field_list_ != nullptr) {
            push_field(*field_list_, label, field_title_.or_else({}), field_type_.or_else({}), value);
            return;
        }
        LoginFields& f = holder().login;
        const std::string_view designation = field_designation_.or_else({});
        const std::string_view name = field_name_.or_else({});
        const std::string_view type = field_type_.or_else({});
        bool used = false;
        if (designation == "username" || zorv_core::text::equals_ascii_ci(name, "username")) {
            f.username = SecretString(value.text.view());
            used = true;
        }
        if (designation == "password" || type == "P" || zorv_core::text::equals_ascii_ci(name, "password")) {
            if (f.password.empty()) f.password = value.text;
            used = true;
        }
        if (designation == "totp" || zorv_core::text::equals_ascii_ci(name, "totp")) {
            f.totp = value.text;
            used = true;
        }
        if (!used && value.form == Value::Form::Text && !value.text.empty()) {
            f.others.push_text(label, value.secret || type == "P" ? SECRET_FLAG : 0);
            f.others.push_text(value.text.view());
        }
    }

    // The card of an item: its parts picked out of its fields by label (those used are marked in
    // `used`), or the row problem. Exports leave out a security code or an expiry the card never had:
    // those get "000", and "01" and "2099", so that the card comes across. A part written in a form
    // that cannot be read is a problem instead: its value is never guessed.
    std::expected<ImportRecord, std::string> credit_card(const std::string& title, const Holder& details,
                                                         std::vector<bool>& used) {
        SecretString cvc;
        SecretString number;
        std::string expiry;
        std::string cardholder;
        std::string issuer;
        bool has_cardholder = false;
        FieldCursor fields(details.fields, details.sections);
        FieldView field;
        for (std::size_t i = 0; fields.next(field); ++i) {
            used.push_back(false);
            if (!step()) return std::unexpected(std::string());
            const CardPart part = card_part(lower(field.title), field.type, has_cardholder);
            if (part == CardPart::None) continue;
            if (field.form == Value::Form::Unreadable) {
                if (part == CardPart::SecurityCode) return std::unexpected(std::string("unreadable security code"));
                if (part == CardPart::Number) return std::unexpected(std::string("unreadable card number"));
                if (part == CardPart::Expiry) return std::unexpected(std::string("unreadable expiry date"));
                continue;
            }
            used[i] = true;
            switch (part) {
            case CardPart::SecurityCode: cvc = SecretString(field.text); break;
            case CardPart::Number: number = SecretString(field.text); break;
            case CardPart::Expiry: expiry = field.text; break;
            case CardPart::Cardholder:
                cardholder = field.text;
                has_cardholder = true;
                break;
            case CardPart::Issuer: issuer = field.text; break;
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

    // The records of the item that has just ended, with its problem or what of it is left out. Every
    // record is charged to the budget from the moment it is made, so that an item of millions of
    // fields, URLs or tags passes it as it grows.
    void map_item() {
        const std::uint32_t index = index_;
        const Holder& overview = overview_object_ ? overview_ : self_;
        const Holder& details = details_object_ ? details_ : self_;
        const std::string title(trim_unicode(overview.title.or_else({})));
        if (title.empty()) {
            out_.add_error(index, "missing title");
            return;
        }
        std::string url(overview.url.or_else({}));
        if (url.empty()) {
            js::TextList::Cursor urls(overview.urls);
            js::TextList::Element first;
            if (urls.next(first)) url = first.text;
        }
        const std::string_view notes = details.notes.or_else({});
        const SecretString details_password(details.password.or_else({}));
        const LoginFields& login = details.login;
        const auto code = category_code(category_uuid_.present ? category_uuid_.or_else({}) : category_.or_else({}));
        const SecretString& secret = login.password.empty() ? details_password : login.password;
        std::vector<bool> used;

        std::vector<ImportRecord> records;
        if (code == "002") {
            auto card = credit_card(title, details, used);
            if (stopped() || out_.over_budget()) return;
            if (!card) {
                out_.add_error(index, card.error());
                return;
            }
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
            auto rec = ImportRecord::login(title, login.username.view(), login.password.view(), url);
            if (!trim_unicode(notes).empty()) rec.push_text("notes", notes);
            records.push_back(std::move(rec));
        }
        ImportRecord& main = records.front();
        if (!out_.track(main)) return;
        const auto growing = [this, &main] { return step() && !main.over_budget(); };

        // More URLs than the first.
        {
            js::TextList::Cursor urls(overview.urls);
            js::TextList::Element more;
            while (urls.next(more)) {
                if (!growing()) return;
                if (!more.text.empty() && more.text != url) main.push_extra("url", more.text, false);
            }
        }
        {
            js::TextList::Cursor others(login.others);
            js::TextList::Element name;
            js::TextList::Element value;
            while (others.next(name) && others.next(value)) {
                if (!growing()) return;
                main.push_extra(name.text, value.text, (name.flags & SECRET_FLAG) != 0);
            }
        }

        std::optional<ImportRecord> auth;
        if (!login.totp.empty()) {
            auth = totp_item(title, main.identity(), login.totp.view());
            if (!auth) main.push_extra("one-time password", login.totp.view(), true);
        }
        std::uint64_t attachments = 0;
        std::uint64_t unreadable = 0;
        FieldCursor fields(details.fields, details.sections);
        FieldView field;
        for (std::size_t i = 0; fields.next(field); ++i) {
            if (!growing()) return;
            if (i < used.size() && used[i]) continue;
            switch (field.form) {
            case Value::Form::File: ++attachments; continue;
            case Value::Form::Unreadable: ++unreadable; continue;
            case Value::Form::Text:
            case Value::Form::Totp: break;
            }
            if (field.form == Value::Form::Totp || zorv_core::text::equals_ascii_ci(field.type, "totp") ||
                contains(lower(field.title), "one-time")) {
                // The first usable one makes the item's authenticator; a second one, or one that makes
                // none, stays with the item as a concealed field.
                if (!auth) {
                    auth = totp_item(title, "", field.text);
                    if (auth) continue;
                }
                if (!field.text.empty()) main.push_extra(field.label, field.text, true);
                continue;
            }
            if (field.text.empty()) continue;
            main.push_extra(field.label, field.text, field.secret);
        }
        if (auth) {
            records.push_back(std::move(*auth));
            if (!out_.track(records.back())) return;
        }

        {
            js::TextList::Cursor tags(overview.tags);
            js::TextList::Element tag;
            while (tags.next(tag)) {
                for (ImportRecord& r : records) {
                    if (!step() || r.over_budget()) return;
                    r.add_tag(tag.text);
                }
            }
        }
        // A document item's file and the files attached to any item stay in the archive; the vault
        // keeps no earlier values of an item.
        if (details.document) ++attachments;
        out_.leave_out("attachment", index, attachments);
        out_.leave_out("field of unknown form", index, unreadable);
        out_.leave_out("earlier password", index, details.earlier_passwords);
        for (ImportRecord& r : records) {
            // The vault's name is charged as it is copied: given to every item, it passes the budget
            // at the item that tips it.
            if (!vault_tag_.empty()) r.add_tag(vault_tag_);
            out_.add(std::move(r), index);
        }
    }

    ParseOutcome out_;
    bool mapping_ = false;

    // Which "accounts", "vaults" and "items" member counts, and the vault's name.
    std::uint32_t accounts_seen_ = 0;
    std::uint32_t accounts_total_ = 0;
    bool accounts_effective_ = false;
    std::uint32_t account_ordinal_ = 0;
    std::uint32_t vaults_seen_ = 0;
    std::uint32_t vaults_total_ = 1;
    bool vaults_effective_ = false;
    Survey vaults_survey_;
    std::uint32_t vault_ordinal_ = 0;
    std::uint32_t items_seen_ = 0;
    std::uint32_t items_total_ = 1;
    bool items_effective_ = false;
    bool attrs_object_ = false;
    js::Text attrs_name_, vault_name_;
    Survey vault_survey_;
    std::string vault_tag_;

    // The item being read.
    std::uint32_t index_ = 0;
    Holder self_, overview_, details_;
    Holder* holder_ = &self_;
    bool overview_object_ = false;
    bool details_object_ = false;
    js::Text category_uuid_, category_;
    js::Text url_;
    std::pair<std::size_t, std::size_t> section_mark_{0, 0};
    js::TextList* field_list_ = nullptr;
    js::Text field_title_, field_id_, field_name_, field_designation_, field_type_;
    bool value_present_ = false;
    json value_;
    json* value_slot_ = nullptr;
    json* inner_ = nullptr;
    json* inner_slot_ = nullptr;
};

} // namespace

std::expected<ParseOutcome, Reason> read_document(std::string_view text, const ParseControl* control) {
    StopCheck stop(control);
    Reader reader(control, stop);
    return js::read_twice(text, reader, stop, Reason::Damaged);
}

std::expected<ParseOutcome, Reason> read(std::span<const std::uint8_t> file, const ParseControl* control) {
    auto member_bytes = zip::read_member(file, zip::EXPORT_MEMBER_SUFFIX, control);
    if (!member_bytes) {
        switch (member_bytes.error()) {
        case zip::ZipError::Stopped: return std::unexpected(Reason::Cancelled);
        case zip::ZipError::Encrypted: return std::unexpected(Reason::EncryptedExport);
        case zip::ZipError::NoEndRecord: return std::unexpected(Reason::NotThisFormat);
        case zip::ZipError::NoMember: return std::unexpected(Reason::NotThisFormat);
        default: return std::unexpected(Reason::Damaged);
        }
    }
    if (stop_asked(control)) return std::unexpected(Reason::Cancelled);
    // The parser checks UTF-8 inside strings; bytes outside strings that are not JSON fail it anyway.
    return read_document(std::string_view(reinterpret_cast<const char*>(member_bytes->data()), member_bytes->size()),
                         control);
}

} // namespace zorv_app::import::onepux
