#include "import/record.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/error_map.hpp"
#include "items/build.hpp"
#include "tools/totp.hpp"
#include "zorv/core/payload/codec.hpp"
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

// The record's text: lengths are base-128 numbers, low seven bits first, so that the usual short
// values cost one byte of length whatever the largest value a file may hold.
namespace {

// Names the readers use, stored as their index in the tag byte; any other name is stored in full.
constexpr std::array<std::string_view, 17> USUAL_NAMES = {
    "username", "password", "url",    "notes",  "provider", "secret_key", "cardholder_name", "card_number",
    "expiry_month", "expiry_year", "cvc", "issuer", "account_name", "secret", "algorithm", "digits", "period",
};
constexpr std::uint8_t SECRET_BIT = 0x80;
constexpr std::uint8_t OWN_NAME = 0x7F;

std::uint8_t name_code(std::string_view name) noexcept {
    const auto it = std::ranges::find(USUAL_NAMES, name);
    return it == USUAL_NAMES.end() ? OWN_NAME : static_cast<std::uint8_t>(it - USUAL_NAMES.begin());
}

std::size_t length_size(std::size_t n) noexcept {
    std::size_t bytes = 1;
    for (; n >= 0x80; n >>= 7) ++bytes;
    return bytes;
}

template <class Text> void put_length(Text& out, std::size_t n) {
    for (; n >= 0x80; n >>= 7) out.push_back(static_cast<char>((n & 0x7F) | 0x80));
    out.push_back(static_cast<char>(n));
}

std::string_view take(std::string_view text, std::size_t& pos) noexcept {
    std::size_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
        const auto b = static_cast<std::uint8_t>(text[pos++]);
        n |= static_cast<std::size_t>(b & 0x7F) << shift;
        if ((b & 0x80) == 0) break;
    }
    const std::string_view v = text.substr(pos, n);
    pos += n;
    return v;
}

// The bytes one field takes in the text.
std::size_t entry_size(std::string_view name, std::string_view value) noexcept {
    std::size_t size = 1 + length_size(value.size()) + value.size();
    if (name_code(name) == OWN_NAME) size += length_size(name.size()) + name.size();
    return size;
}

struct Entry {
    std::string_view name;
    std::string_view value;
    bool secret = false;
};

// Walks the fields of a record's text, after its title and identity.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {
        if (text_.empty()) return; // a consumed record
        title_ = take(text_, pos_);
        identity_field_ = static_cast<std::uint8_t>(text_[pos_++]);
        if (identity_field_ == 0) identity_ = take(text_, pos_);
    }
    [[nodiscard]] std::string_view title() const noexcept { return title_; }
    // The identity, walking to the field that holds it when needed.
    [[nodiscard]] std::string_view identity() noexcept {
        for (std::uint8_t n = 0; n < identity_field_; ++n) {
            const auto e = next();
            if (!e) return {};
            if (n + 1 == identity_field_) return e->value;
        }
        return identity_;
    }
    [[nodiscard]] std::optional<Entry> next() noexcept {
        if (pos_ >= text_.size()) return std::nullopt;
        const auto tag = static_cast<std::uint8_t>(text_[pos_++]);
        Entry e;
        e.secret = (tag & SECRET_BIT) != 0;
        const std::uint8_t code = tag & OWN_NAME;
        e.name = code == OWN_NAME ? take(text_, pos_) : USUAL_NAMES[code];
        e.value = take(text_, pos_);
        return e;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view title_;
    std::string_view identity_;
    std::uint8_t identity_field_ = 0;
};

payload::Field to_field(const Entry& e) {
    payload::Field f;
    f.name = std::string(e.name);
    f.value = e.secret ? payload::FieldValue::secret(SecretString(e.value))
                       : payload::FieldValue::text(std::string(e.value));
    return f;
}

} // namespace

ImportRecord::ImportRecord(ItemKind kind, std::string_view title, std::string_view identity, std::size_t room,
                           std::uint8_t identity_field)
    : kind_(kind),
      // Sized once: reserving after the default construction would allocate twice.
      text_(length_size(title.size()) + title.size() + 1 +
                (identity_field == 0 ? length_size(identity.size()) + identity.size() : 0) + room,
            '\0') {
    text_.clear();
    put_length(text_, title.size());
    text_.append(title);
    text_.push_back(static_cast<char>(identity_field));
    if (identity_field == 0) {
        put_length(text_, identity.size());
        text_.append(identity);
    }
}

ImportRecord ImportRecord::of_kind(ItemKind kind, std::string title, std::string identity) {
    return ImportRecord(kind, title, identity, 0);
}

ImportRecord ImportRecord::with_fields(ItemKind kind, std::string_view title, std::uint8_t identity_field,
                                       std::initializer_list<Initial> fields, std::size_t room) {
    std::size_t need = room;
    for (const Initial& f : fields) need += entry_size(f.name, f.value);
    const std::string_view identity = identity_field == 0 ? std::string_view() : fields.begin()[identity_field - 1].value;
    ImportRecord r(kind, title, identity, need, identity_field);
    for (const Initial& f : fields) r.append(f.name, f.value, f.secret);
    return r;
}

ImportRecord ImportRecord::login(std::string title, std::string_view username, std::string_view password,
                                 std::string_view url, std::size_t room) {
    // A note the caller pushes next takes its value and a few bytes of tag and length.
    return with_fields(ItemKind::Login, title, 1,
                       {{"username", username, false}, {"password", password, true}, {"url", url, false}},
                       room > 0 ? room + 2 * sizeof(std::size_t) : 0);
}

ImportRecord ImportRecord::api_key(std::string title, std::string_view secret) {
    return with_fields(ItemKind::ApiKey, title, 0, {{"provider", title, false}, {"secret_key", secret, true}});
}

ImportRecord ImportRecord::credit_card(std::string title, std::string_view cardholder, std::string_view number,
                                       std::string_view expiry_month, std::string_view expiry_year,
                                       std::string_view cvc, std::string_view issuer) {
    return with_fields(ItemKind::CreditCard, title, 1,
                       {{"cardholder_name", cardholder, false},
                        {"card_number", number, true},
                        {"expiry_month", expiry_month, false},
                        {"expiry_year", expiry_year, false},
                        {"cvc", cvc, true},
                        {"issuer", issuer, false}});
}

ImportRecord ImportRecord::authenticator(std::string title, std::string_view issuer, std::string_view account_name,
                                         std::string_view secret, std::string_view algorithm,
                                         std::string_view digits, std::string_view period) {
    return with_fields(ItemKind::Authenticator, title, 2,
                       {{"issuer", issuer, false},
                        {"account_name", account_name, false},
                        {"secret", secret, true},
                        {"algorithm", algorithm, false},
                        {"digits", digits, false},
                        {"period", period, false}});
}

std::string_view ImportRecord::title() const noexcept { return Cursor(text_.view()).title(); }

std::string_view ImportRecord::identity() const noexcept { return Cursor(text_.view()).identity(); }

namespace {

// Up to this many fields a name is looked for in the text; past it, in the record's table of names.
constexpr std::uint32_t FIELDS_LOOKED_UP_IN_TEXT = 16;

struct FieldNameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

} // namespace

struct ImportRecord::NameIndex {
    std::unordered_set<std::string, FieldNameHash, std::equal_to<>> names;
    // For each name `push_extra` has numbered: the number below which every "name n" is taken.
    std::unordered_map<std::string, std::size_t, FieldNameHash, std::equal_to<>> next_number;
};

ImportRecord::NameCache::NameCache() noexcept = default;
ImportRecord::NameCache::NameCache(const NameCache&) noexcept {}
ImportRecord::NameCache::NameCache(NameCache&&) noexcept = default;
ImportRecord::NameCache& ImportRecord::NameCache::operator=(const NameCache&) noexcept {
    index.reset();
    return *this;
}
ImportRecord::NameCache& ImportRecord::NameCache::operator=(NameCache&&) noexcept = default;
ImportRecord::NameCache::~NameCache() = default;

ImportRecord::NameIndex* ImportRecord::name_index() const {
    if (names_.index) return names_.index.get();
    if (field_count_ < FIELDS_LOOKED_UP_IN_TEXT) return nullptr;
    auto index = std::make_unique<NameIndex>();
    Cursor c(text_.view());
    while (const auto e = c.next()) index->names.emplace(e->name);
    names_.index = std::move(index);
    return names_.index.get();
}

bool ImportRecord::has_field(std::string_view name) const {
    if (const NameIndex* index = name_index()) return index->names.contains(name);
    Cursor c(text_.view());
    while (const auto e = c.next())
        if (e->name == name) return true;
    return false;
}

std::vector<payload::Field> ImportRecord::fields() const {
    std::vector<payload::Field> out;
    out.reserve(field_count_);
    Cursor c(text_.view());
    while (const auto e = c.next()) out.push_back(to_field(*e));
    return out;
}

std::optional<payload::Field> ImportRecord::field(std::string_view name) const {
    Cursor c(text_.view());
    while (const auto e = c.next())
        if (e->name == name) return to_field(*e);
    return std::nullopt;
}

void ImportRecord::push(std::string_view name, std::string_view value, bool secret) {
    // A dropped value is never copied, into secret memory or elsewhere.
    if (has_field(name)) return;
    append(name, value, secret);
}

void ImportRecord::append(std::string_view name, std::string_view value, bool secret) {
    const std::size_t encoded = payload::encoded_field_size(
        name, secret ? payload::FieldValueKind::Secret : payload::FieldValueKind::Text, value.size());
    if (!charge(encoded)) return;
    const std::uint8_t code = name_code(name);
    text_.push_back(static_cast<char>(code | (secret ? SECRET_BIT : 0)));
    if (code == OWN_NAME) {
        put_length(text_, name.size());
        text_.append(name);
    }
    put_length(text_, value.size());
    text_.append(value);
    if (names_.index) names_.index->names.emplace(name);
    ++field_count_;
    fields_size_ += encoded;
}

bool ImportRecord::charge(std::uint64_t units) noexcept {
    if (budget_ == nullptr) return true;
    charged_ += units;
    return budget_->charge(units);
}

bool ImportRecord::over_budget() const noexcept { return budget_ != nullptr && budget_->passed; }

namespace {

// Up to this many tags a repeat is looked for in the buffer; past it, in the table of offsets.
constexpr std::uint32_t TAGS_LOOKED_UP_IN_BUFFER = 8;

std::size_t tag_hash(std::string_view tag) noexcept { return std::hash<std::string_view>{}(tag); }

// The tag whose length starts at `at` of the buffer.
std::string_view tag_at(std::string_view buffer, std::size_t at) noexcept { return take(buffer, at); }

} // namespace

bool ImportRecord::has_tag(std::string_view tag) const {
    if (tag_slots_.empty()) {
        for (std::size_t at = 0; at < tags_.size();)
            if (take(tags_, at) == tag) return true;
        return false;
    }
    const std::size_t mask = tag_slots_.size() - 1;
    for (std::size_t i = tag_hash(tag) & mask;; i = (i + 1) & mask) {
        const std::uint32_t slot = tag_slots_[i];
        if (slot == 0) return false;
        if (tag_at(tags_, slot - 1) == tag) return true;
    }
}

void ImportRecord::index_tags() {
    // Kept at most half full, so that a probe ends soon at a free slot.
    std::size_t size = 16;
    while (size < 2 * (std::size_t{tag_count_} + 1)) size *= 2;
    tag_slots_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::size_t at = 0; at < tags_.size();) {
        const auto start = static_cast<std::uint32_t>(at);
        std::size_t i = tag_hash(take(tags_, at)) & mask;
        while (tag_slots_[i] != 0) i = (i + 1) & mask;
        tag_slots_[i] = start + 1;
    }
}

void ImportRecord::add_tag(std::string_view tag) {
    if (has_tag(tag)) return;
    const std::size_t encoded = payload::encoded_tag_size(tag.size());
    if (!charge(encoded)) return;
    const std::size_t start = tags_.size();
    put_length(tags_, tag.size());
    tags_.append(tag);
    ++tag_count_;
    tags_size_ += encoded;
    if (tag_count_ < TAGS_LOOKED_UP_IN_BUFFER) return;
    if (tag_slots_.size() < 2 * std::size_t{tag_count_}) {
        index_tags();
        return;
    }
    const std::size_t mask = tag_slots_.size() - 1;
    std::size_t i = tag_hash(tag) & mask;
    while (tag_slots_[i] != 0) i = (i + 1) & mask;
    tag_slots_[i] = static_cast<std::uint32_t>(start) + 1;
}

std::vector<std::string> ImportRecord::tags() const {
    std::vector<std::string> out;
    out.reserve(tag_count_);
    for (std::size_t at = 0; at < tags_.size();) out.emplace_back(take(tags_, at));
    return out;
}

void ImportRecord::push_text(std::string_view name, std::string_view value) { push(name, value, false); }

std::string ImportRecord::push_extra(std::string_view name, std::string_view value, bool secret) {
    const std::string_view base = zorv_core::text::trim_unicode(name).empty() ? std::string_view("field") : name;
    if (!has_field(base)) {
        append(base, value, secret);
        return std::string(base);
    }
    // Numbers found taken stay taken: a record with a table of names starts where the last search
    // for this name ended.
    NameIndex* index = name_index();
    std::size_t n = 2;
    if (index != nullptr) {
        if (const auto it = index->next_number.find(base); it != index->next_number.end()) n = it->second;
    }
    // One buffer for every candidate: a row may number millions of fields of one name.
    std::string candidate(base);
    candidate.push_back(' ');
    const std::size_t stem = candidate.size();
    for (;; ++n) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
        candidate.resize(stem);
        candidate.append(digits, end);
        if (!has_field(candidate)) {
            append(candidate, value, secret);
            // The table may have been built by this append.
            if ((index = name_index()) != nullptr) {
                if (const auto it = index->next_number.find(base); it != index->next_number.end())
                    it->second = n + 1;
                else
                    index->next_number.emplace(std::string(base), n + 1);
            }
            return candidate;
        }
    }
}

void ImportRecord::push_secret(std::string_view name, std::string_view value) { push(name, value, true); }

std::string ImportRecord::duplicate_key() const {
    Cursor c(text_.view());
    return record::duplicate_key_of(c.title(), c.identity());
}

std::expected<payload::ItemWire, error::IpcError>
ImportRecord::into_item(const payload::ItemId& id, std::int64_t now, const items::OtpParamsReader& otp) && {
    payload::ItemWire item;
    item.id = id;
    item.kind = kind_;
    item.title = std::string(title());
    item.fields = fields();
    item.tags = tags();
    item.created_at = now;
    item.modified_at = now;
    item.expires_at = expires_at_;
    item.version = 1;
    {
        // The record's copy of the values is wiped now rather than when the staged list is dropped.
        const SecretString consumed = std::move(text_);
        names_.index.reset();
        field_count_ = 0;
        fields_size_ = 0;
        tags_.clear();
        tags_.shrink_to_fit();
        tag_slots_ = {};
        tag_count_ = 0;
        tags_size_ = 0;
    }
    if (auto ok = items::finalize_imported(item, now, otp); !ok) return std::unexpected(error::from(ok.error()));
    return item;
}

std::optional<std::string> ImportRecord::refusal(std::int64_t now, const items::OtpParamsReader& otp) const {
    if (kind_ != ItemKind::CreditCard && kind_ != ItemKind::Authenticator) return std::nullopt;
    payload::ItemWire item;
    item.kind = kind_;
    item.title = std::string(title());
    item.fields = fields();
    if (items::finalize_imported(item, now, otp)) return std::nullopt;
    if (kind_ == ItemKind::CreditCard) return std::string("card number, security code or expiry is not valid");
    return std::string("one-time-password settings cannot be used");
}

std::size_t ImportRecord::encoded_size(std::int64_t now) const noexcept {
    payload::ItemShape shape;
    shape.kind = kind_;
    shape.tag_count = tag_count_;
    shape.tags_size = tags_size_;
    shape.created_at = shape.modified_at = now;
    shape.expires_at = expires_at_;
    shape.title_size = title().size();
    shape.field_count = field_count_;
    shape.fields_size = fields_size_;
    if (kind_ == ItemKind::CreditCard) {
        ++shape.field_count;
        shape.fields_size += payload::encoded_field_size("card_last4", payload::FieldValueKind::Text, 4);
    }
    return payload::encoded_item_size(shape);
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

void ParseOutcome::drop_records() {
    // Good for nothing but the refusal: wiped now rather than when the outcome is dropped.
    records.clear();
    records.shrink_to_fit();
}

bool ParseOutcome::track(ImportRecord& record) {
    if (budget->passed) {
        drop_records();
        return false;
    }
    if (record.budget_ == budget.get()) return true;
    // A time of 0 takes the fewest bytes to encode: what a record adds then, it adds at least at
    // any other time.
    record.budget_ = budget.get();
    record.charged_ = record.encoded_size(0);
    if (budget->charge(record.charged_)) return true;
    drop_records();
    return false;
}

void ParseOutcome::add(ImportRecord record, std::uint32_t index) {
    // Passed while the record grew, or before.
    if (budget->passed) {
        drop_records();
        return;
    }
    record.set_entry(index);
    // What it holds beyond what it has charged: the list headers of its fields and tags, which grow
    // by a byte now and then, a card's last four digits, and all of it for a record never tracked.
    const std::uint64_t size = record.encoded_size(0);
    const std::uint64_t charged = record.budget_ == budget.get() ? record.charged_ : 0;
    record.budget_ = nullptr;
    record.charged_ = 0;
    if (!budget->charge(size > charged ? size - charged : 0)) {
        drop_records();
        return;
    }
    records.push_back(std::move(record));
}

void ParseOutcome::leave_out(std::string_view what, std::uint32_t index, std::uint64_t n) {
    if (n == 0) return;
    auto it = std::ranges::find(left_out, what, &LeftOut::what);
    if (it == left_out.end()) {
        left_out.push_back(LeftOut{std::string(what), 0, {}});
        it = std::prev(left_out.end());
    }
    it->count += n;
    if (it->rows.size() < MAX_LEFT_OUT_ROWS && (it->rows.empty() || it->rows.back() != index)) it->rows.push_back(index);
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
