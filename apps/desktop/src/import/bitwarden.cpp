#include "import/bitwarden.hpp"

#include <map>
#include <string>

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

bool keep_event(int depth, json::parse_event_t event, json& parsed) {
    switch (event) {
    case json::parse_event_t::key: return wanted(depth, parsed.get_ref<const std::string&>());
    case json::parse_event_t::object_start:
    case json::parse_event_t::array_start: return depth <= 6;
    default: return true;
    }
}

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
    json doc = json::parse(text, keep_event, /*allow_exceptions=*/false);
    struct Wiper {
        json& doc;
        ~Wiper() { util::wipe_json(doc); }
    } wiper{doc};
    if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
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
