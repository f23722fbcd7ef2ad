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

// The members the mapping reads, by nesting depth (1: the document, 3: an item or folder, 4: an
// item's login or card, 6: an element of a login's "uris").
bool wanted(int depth, const std::string& key) {
    switch (depth) {
    case 1: return key == "items" || key == "folders";
    case 3:
        return key == "id" || key == "name" || key == "type" || key == "notes" || key == "folderId" ||
               key == "login" || key == "card";
    case 4:
        return key == "username" || key == "password" || key == "totp" || key == "uris" ||
               key == "cardholderName" || key == "number" || key == "brand" || key == "expMonth" ||
               key == "expYear" || key == "code";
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
    explicit FilteredDocument(json& root) : root_(root) {}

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

    bool stored(json&& value) {
        place(std::move(value));
        return true;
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
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    json& root_;
    std::vector<Open> open_;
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

const json& object_member(const json& obj, const char* key) {
    static const json none = json::object();
    if (!obj.is_object()) return none;
    const auto it = obj.find(key);
    return (it != obj.end() && it->is_object()) ? *it : none;
}

std::uint64_t item_type(const json& item) {
    if (!item.is_object()) return 0;
    const auto it = item.find("type");
    if (it == item.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0) return it->get<std::uint64_t>();
    return 0;
}

std::string_view first_uri(const json& login) {
    if (!login.is_object()) return {};
    const auto it = login.find("uris");
    if (it == login.end() || !it->is_array() || it->empty()) return {};
    return string_or((*it)[0], "uri", {});
}

void add_notes(ImportRecord& record, std::string_view notes) {
    if (!trim_unicode(notes).empty()) record.push_text("notes", notes);
}

void read_item(const json& item, std::uint32_t index, const std::map<std::string, std::string, std::less<>>& folders,
               ParseOutcome& out) {
    const std::string title(trim_unicode(string_or(item, "name", {})));
    if (title.empty()) {
        out.add_error(index, "missing title");
        return;
    }
    const std::string_view notes = string_or(item, "notes", {});
    std::optional<std::string> folder;
    if (const std::string* id = string_member(item, "folderId"))
        if (const auto it = folders.find(*id); it != folders.end()) folder = it->second;
    const auto tag = [&folder](ImportRecord& r) {
        if (folder) r.add_tag(*folder);
    };

    switch (item_type(item)) {
    case 1: {
        const json& login = object_member(item, "login");
        const std::string_view username = string_or(login, "username", {});
        ImportRecord record =
            ImportRecord::login(title, username, string_or(login, "password", {}), first_uri(login));
        add_notes(record, notes);
        tag(record);
        out.records.push_back(std::move(record));
        if (const std::string* totp = string_member(login, "totp")) {
            if (auto auth = totp_item(title, username, *totp)) {
                tag(*auth);
                out.records.push_back(std::move(*auth));
            }
        }
        return;
    }
    case 2: {
        ImportRecord record = ImportRecord::of_kind(ImportRecord::ItemKind::Note, title);
        record.push_text("body", notes);
        tag(record);
        out.records.push_back(std::move(record));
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
        tag(record);
        out.records.push_back(std::move(record));
        return;
    }
    default: out.add_error(index, "unsupported item type");
    }
}

} // namespace

std::optional<ParseOutcome> read(std::string_view text) {
    if (!zorv_core::utf8::is_valid(text)) return std::nullopt;
    json doc;
    struct Wiper {
        json& doc;
        ~Wiper() { util::wipe_json(doc); }
    } wiper{doc};
    FilteredDocument builder(doc);
    if (!json::sax_parse(text, &builder) || !doc.is_object()) return std::nullopt;
    const auto items = doc.find("items");
    if (items == doc.end() || !items->is_array()) return std::nullopt;

    std::map<std::string, std::string, std::less<>> folders;
    if (const auto f = doc.find("folders"); f != doc.end() && f->is_array()) {
        for (const json& folder : *f) {
            const std::string* id = string_member(folder, "id");
            const std::string* name = string_member(folder, "name");
            if (id != nullptr && name != nullptr) folders.insert_or_assign(*id, *name);
        }
    }

    ParseOutcome out;
    std::uint32_t index = 0;
    for (const json& item : *items) read_item(item, ++index, folders, out);
    return out;
}

} // namespace zorv_app::import::bitwarden
