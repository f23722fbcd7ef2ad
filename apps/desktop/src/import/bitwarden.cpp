#include "import/bitwarden.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "import/json_stream.hpp"
#include "zorv/core/text.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::import::bitwarden {

namespace {

using zorv_core::text::trim_unicode;
using zorv_crypto::SecretString;
namespace js = json_stream;

// The id to name map of a top-level list of folders or collections, every id and name in one buffer
// and looked up by a binary search: an export may list millions of them. A later entry with the same
// id replaces an earlier one.
class NameTable {
public:
    void clear() noexcept {
        text_.clear();
        entries_.clear();
    }
    void add(std::string_view id, std::string_view name) {
        const auto at = static_cast<std::uint32_t>(text_.size());
        text_.append(id);
        text_.append(name);
        entries_.push_back({at, static_cast<std::uint32_t>(id.size()), static_cast<std::uint32_t>(name.size()),
                            static_cast<std::uint32_t>(entries_.size())});
    }
    // Sorts the entries by id and keeps the last of each id; `find` needs it.
    void seal() {
        std::ranges::sort(entries_, [this](const Entry& a, const Entry& b) {
            const std::string_view x = id(a);
            const std::string_view y = id(b);
            return x != y ? x < y : a.order > b.order;
        });
        const auto repeats = std::ranges::unique(entries_, [this](const Entry& a, const Entry& b) { return id(a) == id(b); });
        entries_.erase(repeats.begin(), repeats.end());
    }
    // The position of the entry of `key`, or none.
    [[nodiscard]] std::optional<std::uint32_t> find(std::string_view key) const {
        const auto it = std::ranges::lower_bound(entries_, key, {}, [this](const Entry& e) { return id(e); });
        if (it == entries_.end() || id(*it) != key) return std::nullopt;
        return static_cast<std::uint32_t>(it - entries_.begin());
    }
    [[nodiscard]] std::string_view name(std::uint32_t at) const noexcept {
        const Entry& e = entries_[at];
        return std::string_view(text_).substr(e.at + e.id_size, e.name_size);
    }

private:
    struct Entry {
        std::uint32_t at;
        std::uint32_t id_size;
        std::uint32_t name_size;
        std::uint32_t order;
    };
    [[nodiscard]] std::string_view id(const Entry& e) const noexcept {
        return std::string_view(text_).substr(e.at, e.id_size);
    }
    std::string text_;
    std::vector<Entry> entries_;
};

// What an item says, kept while its members stream by: each member as the last value given to it
// (a member given twice keeps the second, as the JSON library's objects do), the lists in one buffer
// each. A custom field's value is a secret when its flag is set.
struct ItemText {
    js::Text name, notes, folder_id;
    std::uint64_t type = 0;
    bool login = false; // the login member is an object
    js::Text username, password, totp;
    js::TextList uris; // a gap for an element without a string "uri"
    std::uint64_t passkeys = 0;
    bool card = false; // the card member is an object
    js::Text cardholder, number, brand, exp_month, exp_year, code;
    js::TextList fields; // name then value, the name flagged secret for a hidden field
    // The collections it names that the export names, each once, in the order first named; and how
    // many it names that the export does not.
    std::vector<std::uint32_t> collections;
    std::unordered_set<std::uint32_t> collections_seen;
    std::uint64_t unnamed_collections = 0;
    std::uint64_t earlier_passwords = 0;

    void reset_login() {
        login = false;
        username.reset();
        password.reset();
        totp.reset();
        uris.clear();
        passkeys = 0;
    }
    void reset_card() {
        card = false;
        for (js::Text* t : {&cardholder, &number, &brand, &exp_month, &exp_year, &code}) t->reset();
    }
    void reset_collections() {
        collections.clear();
        // Freed rather than cleared: clearing walks every bucket, and an item of millions of
        // collections would leave each item after it that many to walk.
        if (!collections_seen.empty()) collections_seen = {};
        unnamed_collections = 0;
    }
    void reset() {
        for (js::Text* t : {&name, &notes, &folder_id}) t->reset();
        type = 0;
        reset_login();
        reset_card();
        fields.clear();
        reset_collections();
        earlier_passwords = 0;
    }
};

constexpr std::uint8_t HIDDEN = 1;

// The containers the reader looks into. `Counted`: an array whose elements are only counted.
enum class Role : std::uint8_t { Root, Names, Name, Items, Item, Login, Uris, Uri, Card, Fields, Field, CollectionIds, Counted };

// Reads the export in two passes over its text. The first checks that it is JSON and an export and
// finds what any item may refer to wherever it stands (the folders, the collections, whether it is
// encrypted, which "items" member counts); the second maps each item as it ends, holding no more than
// that item, and ends the parse as soon as the budget is passed or a stop is asked.
class Reader final : public js::Handler<Role> {
public:
    Reader(const ParseControl* control, StopCheck& stop) : js::Handler<Role>(stop), out_(budget_of(control)) {}

    // The first pass has read the whole text: whether it is an export of this form.
    [[nodiscard]] std::expected<void, Reason> surveyed() {
        if (!root_object_) return std::unexpected(Reason::NotThisFormat);
        // Both encrypted forms (under the account's key, or under a password of the export) hold only
        // cipher text: read as plain they would be items full of it.
        if (encrypted_) return std::unexpected(Reason::EncryptedExport);
        if (!items_array_) return std::unexpected(Reason::NotThisFormat);
        folders_.seal();
        collections_.seal();
        return {};
    }
    void start_mapping() {
        mapping_ = true;
        items_total_ = items_seen_;
        items_seen_ = 0;
    }
    [[nodiscard]] ParseOutcome take() { return std::move(out_); }

private:
    using Scalar = js::Scalar;
    using Frame = js::Handler<Role>::Frame;

    std::optional<Role> root(bool object) override {
        root_object_ = object;
        return object ? std::optional(Role::Root) : std::nullopt;
    }
    [[nodiscard]] bool ended() const noexcept override { return out_.over_budget(); }

    // What a key of an object means before its value comes: a member given again forgets the earlier
    // value.
    void on_key(Frame& f) override {
        const std::string& k = f.key;
        switch (f.role) {
        case Role::Root:
            if (k == "items") {
                ++items_seen_;
                items_array_ = false;
            } else if (k == "folders" || k == "collections") {
                if (!mapping_) (k == "folders" ? folders_ : collections_).clear();
            } else if (k == "encrypted") {
                encrypted_ = false;
            }
            return;
        case Role::Item:
            if (k == "login") item_.reset_login();
            else if (k == "card") item_.reset_card();
            else if (k == "fields") item_.fields.clear();
            else if (k == "collectionIds") item_.reset_collections();
            else if (k == "passwordHistory") item_.earlier_passwords = 0;
            else if (k == "type") item_.type = 0;
            else if (k == "name") item_.name.reset();
            else if (k == "notes") item_.notes.reset();
            else if (k == "folderId") item_.folder_id.reset();
            return;
        case Role::Login:
            if (k == "uris") item_.uris.clear();
            else if (k == "fido2Credentials") item_.passkeys = 0;
            return;
        default: return;
        }
    }

    // The role of a container opened as the value of the top frame's key or as its element, or none
    // when the reader does not look into it.
    std::optional<Role> child(Frame& f, bool object) override {
        const std::string& k = f.key;
        switch (f.role) {
        case Role::Root:
            if (k == "items") {
                items_array_ = !object;
                if (!object && mapping_ && items_seen_ == items_total_) return Role::Items;
                return std::nullopt;
            }
            if ((k == "folders" || k == "collections") && !object && !mapping_) {
                names_ = k == "folders" ? &folders_ : &collections_;
                return Role::Names;
            }
            return std::nullopt;
        case Role::Names:
            if (!object) return std::nullopt;
            name_id_.reset();
            name_text_.reset();
            return Role::Name;
        case Role::Items:
            // An element that is no object is an item without a title.
            if (!object) {
                out_.add_error(++index_, "missing title");
                return std::nullopt;
            }
            item_.reset();
            ++index_;
            return Role::Item;
        case Role::Item:
            if (k == "name" || k == "notes" || k == "folderId") text_of_item(k)->set_other();
            if (k == "login" && object) {
                item_.login = true;
                return Role::Login;
            }
            if (k == "card" && object) {
                item_.card = true;
                return Role::Card;
            }
            if (k == "fields" && !object) return Role::Fields;
            if (k == "collectionIds" && !object) return Role::CollectionIds;
            if (k == "passwordHistory" && !object) return Role::Counted;
            return std::nullopt;
        case Role::Login:
            if (k == "username" || k == "password" || k == "totp") text_of_login(k)->set_other();
            if (k == "uris" && !object) return Role::Uris;
            if (k == "fido2Credentials" && !object) return Role::Counted;
            return std::nullopt;
        case Role::Card:
            if (js::Text* t = text_of_card(k)) t->set_other();
            return std::nullopt;
        case Role::Uris:
            if (object) {
                uri_.reset();
                return Role::Uri;
            }
            item_.uris.push_gap();
            return std::nullopt;
        case Role::Uri:
            if (k == "uri") uri_.set_other();
            return std::nullopt;
        case Role::Fields:
            if (!object) return std::nullopt;
            field_name_.reset();
            field_value_.reset();
            field_type_ = 0;
            return Role::Field;
        case Role::Field:
            if (k == "name") field_name_.set_other();
            else if (k == "value") field_value_.set_other();
            else if (k == "type") field_type_ = 0;
            return std::nullopt;
        case Role::Name:
            if (k == "id") name_id_.set_other();
            else if (k == "name") name_text_.set_other();
            return std::nullopt;
        case Role::Counted: count_element(); return std::nullopt;
        case Role::CollectionIds: return std::nullopt;
        }
        return std::nullopt;
    }

    // A counted array's element: the earlier passwords of an item, or the passkeys of its login.
    void count_element() {
        const Frame& holder = walk_.parent();
        if (holder.role == Role::Item) ++item_.earlier_passwords;
        else ++item_.passkeys;
    }

    js::Text* text_of_item(const std::string& k) {
        if (k == "name") return &item_.name;
        if (k == "notes") return &item_.notes;
        if (k == "folderId") return &item_.folder_id;
        return nullptr;
    }
    js::Text* text_of_login(const std::string& k) {
        if (k == "username") return &item_.username;
        if (k == "password") return &item_.password;
        if (k == "totp") return &item_.totp;
        return nullptr;
    }
    js::Text* text_of_card(const std::string& k) {
        if (k == "cardholderName") return &item_.cardholder;
        if (k == "number") return &item_.number;
        if (k == "brand") return &item_.brand;
        if (k == "expMonth") return &item_.exp_month;
        if (k == "expYear") return &item_.exp_year;
        if (k == "code") return &item_.code;
        return nullptr;
    }

    void on_scalar(Frame& f, const Scalar& v) override {
        const std::string& k = f.key;
        switch (f.role) {
        case Role::Root:
            if (k == "encrypted") encrypted_ = v.kind == Scalar::Kind::Boolean && v.boolean;
            else if (k == "items") items_array_ = false;
            return;
        case Role::Name:
            if (k == "id") js::set_text(&name_id_, v);
            else if (k == "name") js::set_text(&name_text_, v);
            return;
        case Role::Items: out_.add_error(++index_, "missing title"); return;
        case Role::Item:
            if (k == "type") item_.type = v.whole().value_or(0);
            else js::set_text(text_of_item(k), v);
            return;
        case Role::Login: js::set_text(text_of_login(k), v); return;
        case Role::Card: js::set_text(text_of_card(k), v); return;
        case Role::Uris: item_.uris.push_gap(); return;
        case Role::Uri:
            if (k == "uri") js::set_text(&uri_, v);
            return;
        case Role::Field:
            if (k == "name") js::set_text(&field_name_, v);
            else if (k == "value") js::set_text(&field_value_, v);
            else if (k == "type") field_type_ = v.whole().value_or(0);
            return;
        case Role::CollectionIds:
            if (v.kind == Scalar::Kind::String) collection(*v.text);
            return;
        case Role::Counted: count_element(); return;
        case Role::Names:
        case Role::Fields: return;
        }
    }

    // A collection id of the item: its name, once, when the export names it; else counted.
    void collection(std::string_view id) {
        const auto at = collections_.find(id);
        if (!at) {
            ++item_.unnamed_collections;
            return;
        }
        if (item_.collections_seen.insert(*at).second) item_.collections.push_back(*at);
    }

    void on_close(Role role) override {
        switch (role) {
        case Role::Name:
            if (name_id_.is_string && name_text_.is_string) names_->add(name_id_.value.view(), name_text_.value.view());
            return;
        case Role::Uri:
            if (const SecretString* uri = uri_.string()) item_.uris.push_text(uri->view());
            else item_.uris.push_gap();
            return;
        case Role::Field:
            // A linked field (3) only points at another field of the item and holds no value of its own.
            if (field_type_ == 3) return;
            item_.fields.push_text(field_name_.or_else({}), field_type_ == 1 ? HIDDEN : 0);
            item_.fields.push_text(field_value_.or_else({}));
            return;
        case Role::Item: map_item(); return;
        default: return;
        }
    }

    void add_notes(ImportRecord& record) {
        const std::string_view notes = item_.notes.or_else({});
        if (!trim_unicode(notes).empty()) record.push_text("notes", notes);
    }

    // Every URI after the first, as "url 2", "url 3"...
    void add_more_uris(ImportRecord& record) {
        js::TextList::Cursor c(item_.uris);
        js::TextList::Element e;
        for (bool first = true; c.next(e); first = false) {
            if (!step() || record.over_budget()) return;
            if (!first && !e.gap) record.push_extra("url", e.text, false);
        }
    }

    // The item's custom fields: text (0), hidden (1, kept secret) and boolean (2) fields by their names.
    void add_custom_fields(ImportRecord& record) {
        js::TextList::Cursor c(item_.fields);
        js::TextList::Element name;
        js::TextList::Element value;
        while (c.next(name) && c.next(value)) {
            if (!step() || record.over_budget()) return;
            record.push_extra(name.text, value.text, (name.flags & HIDDEN) != 0);
        }
    }

    // Where an item is filed: its folder's name, then the name of each organisation collection it
    // belongs to. All of them become tags of its records, charged as they are copied: a folder's name
    // given to every item of a large export passes the budget at the record that tips it.
    void tag(ImportRecord& record) {
        if (!out_.track(record)) return;
        if (const SecretString* id = item_.folder_id.string())
            if (const auto at = folders_.find(id->view())) record.add_tag(folders_.name(*at));
        for (const std::uint32_t at : item_.collections) {
            if (!step() || record.over_budget()) return;
            record.add_tag(collections_.name(at));
        }
    }

    // The records of the item that has just ended, with its problems and what of it is left out.
    void map_item() {
        const std::uint32_t index = index_;
        const std::string title(trim_unicode(item_.name.or_else({})));
        if (title.empty()) {
            out_.add_error(index, "missing title");
            return;
        }
        // Only items that are kept say what of them is not: a collection the export does not name (a
        // personal export holds no collections), and the earlier passwords, which the vault keeps none
        // of.
        const auto leave_out = [&] {
            out_.leave_out("collection", index, item_.unnamed_collections);
            out_.leave_out("earlier password", index, item_.earlier_passwords);
        };
        switch (item_.type) {
        case 1: {
            const std::string_view username = item_.username.or_else({});
            std::string_view first_uri;
            {
                js::TextList::Cursor c(item_.uris);
                js::TextList::Element e;
                if (c.next(e) && !e.gap) first_uri = e.text;
            }
            // Tracked from the start, so that a login of millions of URIs or fields passes the budget
            // as it grows.
            ImportRecord record = ImportRecord::login(title, username, item_.password.or_else({}), first_uri);
            if (!out_.track(record)) return;
            add_notes(record);
            add_more_uris(record);
            add_custom_fields(record);
            tag(record);
            if (stopped() || out_.over_budget()) return;
            std::optional<ImportRecord> auth;
            if (const SecretString* totp = item_.totp.string()) {
                auth = totp_item(title, username, totp->view());
                // A value that makes no authenticator is kept with the login rather than dropped.
                if (!auth && !trim_unicode(totp->view()).empty()) record.push_extra("totp", totp->view(), true);
            }
            out_.leave_out("passkey", index, item_.login ? item_.passkeys : 0);
            leave_out();
            out_.add(std::move(record), index);
            if (auth) {
                tag(*auth);
                out_.add(std::move(*auth), index);
            }
            return;
        }
        case 2: {
            ImportRecord record = ImportRecord::of_kind(ImportRecord::ItemKind::Note, title);
            if (!out_.track(record)) return;
            record.push_text("body", item_.notes.or_else({}));
            add_custom_fields(record);
            tag(record);
            leave_out();
            out_.add(std::move(record), index);
            return;
        }
        case 3: {
            const bool card = item_.card;
            const auto part = [card](const js::Text& t, std::string_view fallback) {
                return card ? t.or_else(fallback) : fallback;
            };
            std::string year(trim_unicode(part(item_.exp_year, "2099")));
            if (year.size() == 2) year.insert(0, "20");
            const std::string_view number = part(item_.number, {});
            if (number.empty()) {
                out_.add_error(index, "missing card number");
                return;
            }
            ImportRecord record = ImportRecord::credit_card(title, part(item_.cardholder, {}), number,
                                                            part(item_.exp_month, "01"), year, part(item_.code, "000"),
                                                            part(item_.brand, {}));
            if (!out_.track(record)) return;
            add_notes(record);
            add_custom_fields(record);
            tag(record);
            leave_out();
            out_.add(std::move(record), index);
            return;
        }
        // The vault has no kind for these: counted, so that the preview and the report name them.
        case 4: out_.leave_out("identity", index); return;
        case 5: out_.leave_out("SSH key", index); return;
        default: out_.add_error(index, "unsupported item type");
        }
    }

    ParseOutcome out_;
    bool mapping_ = false;

    // The survey of the first pass.
    bool root_object_ = false;
    bool encrypted_ = false;
    bool items_array_ = false;
    std::size_t items_seen_ = 0;
    std::size_t items_total_ = 0;
    NameTable folders_;
    NameTable collections_;
    NameTable* names_ = nullptr;
    js::Text name_id_, name_text_;

    // The item being read.
    std::uint32_t index_ = 0;
    ItemText item_;
    js::Text uri_;
    js::Text field_name_, field_value_;
    std::uint64_t field_type_ = 0;
};

} // namespace

std::expected<ParseOutcome, Reason> read(std::string_view text, const ParseControl* control) {
    if (!zorv_core::utf8::is_valid(text)) return std::unexpected(Reason::NotThisFormat);
    StopCheck stop(control);
    Reader reader(control, stop);
    return js::read_twice(text, reader, stop, Reason::NotThisFormat);
}

} // namespace zorv_app::import::bitwarden
