#include "import/bitwarden.hpp"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "import/util.hpp"
#include "zorv/core/text.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::import::bitwarden {

namespace {

using json = nlohmann::json;
using zorv_core::text::trim_unicode;

// The members the mapping reads, by nesting depth (1: the document, 3: an item, folder or collection,
// 4: an item's login or card, 5: an element of an item's custom "fields", 6: an element of a login's
// "uris"). Of an item's "passwordHistory" only its length is read: its elements are kept empty.
bool wanted(int depth, const std::string& key) {
    switch (depth) {
    case 1: return key == "items" || key == "folders" || key == "collections" || key == "encrypted";
    case 3:
        return key == "id" || key == "name" || key == "type" || key == "notes" || key == "folderId" ||
               key == "login" || key == "card" || key == "fields" || key == "collectionIds" ||
               key == "passwordHistory";
    case 4:
        return key == "username" || key == "password" || key == "totp" || key == "uris" ||
               key == "cardholderName" || key == "number" || key == "brand" || key == "expMonth" ||
               key == "expYear" || key == "code" || key == "fido2Credentials";
    case 5: return key == "name" || key == "value" || key == "type";
    case 6: return key == "uri";
    default: return false;
    }
}

// Builds the document with only the members `wanted` names and with no container nested deeper than
// seven levels, from the parser's events. The library's filtering parser does the same, but after every
// object it scans the whole enclosing container for dropped members, which makes reading a file of many
// items quadratic in their number; here a dropped member is never stored, so nothing needs a scan.
class FilteredDocument final : public nlohmann::json_sax<json> {
public:
    // `control`, when given, is asked every so many values whether to stop: the parse then ends as
    // if the text had ended there, and `stopped` says why.
    FilteredDocument(json& root, const ParseControl* control) : root_(root), stop_(control, STOP_CHECK_VALUES) {}

    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

    bool null() override { return stored(json(nullptr)); }
    bool boolean(bool v) override { return stored(json(v)); }
    bool number_integer(number_integer_t v) override { return stored(json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return stored(json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return stored(json(v)); }
    bool string(string_t& v) override { return stored(json(v)); }
    bool binary(binary_t& v) override { return stored(json(std::move(v))); }

    bool start_object(std::size_t) override { return open(json::value_t::object); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(json::value_t::array); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Open& o = open_.back();
        o.member = nullptr;
        if (o.node != nullptr && wanted(static_cast<int>(open_.size()), k)) o.member = &(*o.node)[k];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Open {
        json* node;     // null for a container that is not kept: nothing inside it is either
        json* member;   // in a kept object: where the value of the current key goes, null when dropped
    };

    // How many values and containers the parse reads between two looks at whether to stop.
    static constexpr std::size_t STOP_CHECK_VALUES = 1 << 16;

    // Counts one more value or container read; false when the parse is to stop.
    bool go_on() {
        if (stop_.step()) stopped_ = true;
        return !stopped_;
    }

    bool stored(json&& value) {
        place(std::move(value));
        return go_on();
    }

    // Stores `value` where the current position of the document says, and answers where it went.
    json* place(json&& value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Open& parent = open_.back();
        if (parent.node == nullptr) return nullptr;
        if (parent.node->is_array()) {
            parent.node->push_back(std::move(value));
            return &parent.node->back();
        }
        json* slot = std::exchange(parent.member, nullptr);
        if (slot != nullptr) *slot = std::move(value);
        return slot;
    }

    bool open(json::value_t type) {
        json* node = open_.size() <= 6 ? place(json(type)) : nullptr;
        open_.push_back({node, nullptr});
        return go_on();
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<Open> open_;
    StopCheck stop_;
    bool stopped_ = false;
};

// The string member `key` of `obj`, or none when it is absent or not a string.
const std::string* string_member(const json& obj, const char* key) {
    if (!obj.is_object()) return nullptr;
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

std::string_view string_or(const json& obj, const char* key, std::string_view fallback) {
    const std::string* s = string_member(obj, key);
    return s != nullptr ? std::string_view(*s) : fallback;
}

// The member of that kind, or an empty value of the kind when it is absent or of another kind.
template <json::value_t Kind> const json& member_of_kind(const json& obj, const char* key) {
    static const json none(Kind);
    if (!obj.is_object()) return none;
    const auto it = obj.find(key);
    return (it != obj.end() && it->type() == Kind) ? *it : none;
}

const json& object_member(const json& obj, const char* key) { return member_of_kind<json::value_t::object>(obj, key); }

std::uint64_t item_type(const json& item) {
    if (!item.is_object()) return 0;
    const auto it = item.find("type");
    if (it == item.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return 0;
}

const json& array_member(const json& obj, const char* key) { return member_of_kind<json::value_t::array>(obj, key); }

std::string_view first_uri(const json& login) {
    const json& uris = array_member(login, "uris");
    return uris.empty() ? std::string_view() : string_or(uris[0], "uri", {});
}

void add_notes(ImportRecord& record, std::string_view notes) {
    if (!trim_unicode(notes).empty()) record.push_text("notes", notes);
}

// Every URI after the first, as "url 2", "url 3"...
void add_more_uris(ImportRecord& record, const json& login) {
    const json& uris = array_member(login, "uris");
    for (std::size_t i = 1; i < uris.size(); ++i)
        if (const std::string* uri = string_member(uris[i], "uri")) record.push_extra("url", *uri, false);
}

// The item's custom fields: text (0), hidden (1, kept secret) and boolean (2) fields by their names.
// A linked field (3) only points at another field of the item and holds no value of its own.
void add_custom_fields(ImportRecord& record, const json& item) {
    for (const json& field : array_member(item, "fields")) {
        if (!field.is_object()) continue;
        const auto type = field.find("type");
        const std::uint64_t t = type != field.end() && type->is_number_unsigned() ? type->get<std::uint64_t>() : 0;
        if (t == 3) continue;
        record.push_extra(string_or(field, "name", {}), string_or(field, "value", {}), t == 1);
    }
}

using Names = std::map<std::string, std::string, std::less<>>;

// The id to name map of a top-level list of folders or collections; a later entry with the same id
// replaces an earlier one.
Names names_of(const json& doc, const char* key) {
    Names names;
    for (const json& entry : array_member(doc, key)) {
        const std::string* id = string_member(entry, "id");
        const std::string* name = string_member(entry, "name");
        if (id != nullptr && name != nullptr) names.insert_or_assign(*id, *name);
    }
    return names;
}

// Where an item is filed: its folder's name, then the name of each organisation collection it belongs
// to. All of them become tags of its records.
struct Filing {
    const Names& folders;
    const Names& collections;
};

void read_item(const json& item, std::uint32_t index, const Filing& filing, ParseOutcome& out) {
    const std::uint64_t type = item_type(item);
    const std::string title(trim_unicode(string_or(item, "name", {})));
    if (title.empty()) {
        out.add_error(index, "missing title");
        return;
    }
    const std::string_view notes = string_or(item, "notes", {});
    std::vector<const std::string*> filed;
    if (const std::string* id = string_member(item, "folderId"))
        if (const auto it = filing.folders.find(*id); it != filing.folders.end()) filed.push_back(&it->second);
    std::uint64_t unnamed_collections = 0;
    for (const json& id : array_member(item, "collectionIds")) {
        if (!id.is_string()) continue;
        const auto it = filing.collections.find(id.get_ref<const std::string&>());
        if (it != filing.collections.end()) filed.push_back(&it->second);
        else ++unnamed_collections;
    }
    // The names are charged as they are copied into the record: a folder's name given to every item
    // of a large export passes the budget at the record that tips it, not after them all.
    const auto tag = [&filed, &out](ImportRecord& r) {
        if (!out.track(r)) return;
        for (const std::string* t : filed) {
            r.add_tag(*t);
            if (r.over_budget()) return;
        }
    };
    // Only items that are kept say what of them is not: a collection the export does not name (a
    // personal export holds no collections), and the earlier passwords, which the vault keeps none of.
    const auto leave_out = [&] {
        out.leave_out("collection", index, unnamed_collections);
        out.leave_out("earlier password", index, array_member(item, "passwordHistory").size());
    };

    switch (type) {
    case 1: {
        const json& login = object_member(item, "login");
        const std::string_view username = string_or(login, "username", {});
        ImportRecord record =
            ImportRecord::login(title, username, string_or(login, "password", {}), first_uri(login));
        add_notes(record, notes);
        add_more_uris(record, login);
        add_custom_fields(record, item);
        tag(record);
        std::optional<ImportRecord> auth;
        if (const std::string* totp = string_member(login, "totp")) {
            auth = totp_item(title, username, *totp);
            // A value that makes no authenticator is kept with the login rather than dropped.
            if (!auth && !trim_unicode(*totp).empty()) record.push_extra("totp", *totp, true);
        }
        out.leave_out("passkey", index, array_member(login, "fido2Credentials").size());
        leave_out();
        out.add(std::move(record), index);
        if (auth) {
            tag(*auth);
            out.add(std::move(*auth), index);
        }
        return;
    }
    case 2: {
        ImportRecord record = ImportRecord::of_kind(ImportRecord::ItemKind::Note, title);
        record.push_text("body", notes);
        add_custom_fields(record, item);
        tag(record);
        leave_out();
        out.add(std::move(record), index);
        return;
    }
    case 3: {
        const json& card = object_member(item, "card");
        std::string year(trim_unicode(string_or(card, "expYear", "2099")));
        if (year.size() == 2) year.insert(0, "20");
        const std::string_view number = string_or(card, "number", {});
        if (number.empty()) {
            out.add_error(index, "missing card number");
            return;
        }
        ImportRecord record = ImportRecord::credit_card(
            title, string_or(card, "cardholderName", {}), number, string_or(card, "expMonth", "01"), year,
            string_or(card, "code", "000"), string_or(card, "brand", {}));
        add_notes(record, notes);
        add_custom_fields(record, item);
        tag(record);
        leave_out();
        out.add(std::move(record), index);
        return;
    }
    // The vault has no kind for these: counted, so that the preview and the report name them.
    case 4: out.leave_out("identity", index); return;
    case 5: out.leave_out("SSH key", index); return;
    default: out.add_error(index, "unsupported item type");
    }
}

} // namespace

std::expected<ParseOutcome, Reason> read(std::string_view text, const ParseControl* control) {
    if (!zorv_core::utf8::is_valid(text)) return std::unexpected(Reason::NotThisFormat);
    json doc;
    struct Wiper {
        json& doc;
        ~Wiper() { util::wipe_json(doc); }
    } wiper{doc};
    FilteredDocument builder(doc, control);
    const bool parsed = json::sax_parse(text, &builder);
    if (builder.stopped()) return std::unexpected(Reason::Cancelled);
    if (!parsed || !doc.is_object()) return std::unexpected(Reason::NotThisFormat);
    // Both encrypted forms (under the account's key, or under a password of the export) hold only
    // cipher text: read as plain they would be items full of it.
    if (const auto e = doc.find("encrypted"); e != doc.end() && e->is_boolean() && e->get<bool>())
        return std::unexpected(Reason::EncryptedExport);
    const auto items = doc.find("items");
    if (items == doc.end() || !items->is_array()) return std::unexpected(Reason::NotThisFormat);

    const Names folders = names_of(doc, "folders");
    const Names collections = names_of(doc, "collections");
    const Filing filing{folders, collections};

    ParseOutcome out(budget_of(control));
    std::uint32_t index = 0;
    StopCheck stop(control);
    for (const json& item : *items) {
        if (stop.step()) return std::unexpected(Reason::Cancelled);
        read_item(item, ++index, filing, out);
        if (out.over_budget()) return out;
    }
    return out;
}

} // namespace zorv_app::import::bitwarden
