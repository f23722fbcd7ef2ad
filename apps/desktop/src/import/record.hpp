#pragma once
// One entry read from an import file, in the shape of a vault item but not yet one. The readers build
// records only through the constructors and the two field appenders, so that no record holds two
// fields of one name; the pipeline stages them, matches them against the vault by their duplicate key
// and turns each into a stored item.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "items/tool_ports.hpp"
#include "zorv/core/format/layout.hpp"
#include "zorv/core/payload/item.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import {

struct RecordBudget;

class ImportRecord {
public:
    using ItemKind = zorv_core::payload::ItemKind;

    // A record of any kind with no fields and no tags; the readers use it for kinds without a
    // constructor of their own (a secure note, for example).
    [[nodiscard]] static ImportRecord of_kind(ItemKind kind, std::string title, std::string identity = {});

    // The constructors add all their fields, empty values included, in the order of their arguments;
    // the identity is a copy of the user name, card holder or account name.
    // `room` is what the caller means to push next (a note, say), so the record's text grows once.
    [[nodiscard]] static ImportRecord login(std::string title, std::string_view username,
                                            std::string_view password, std::string_view url,
                                            std::size_t room = 0);
    [[nodiscard]] static ImportRecord api_key(std::string title, std::string_view secret);
    [[nodiscard]] static ImportRecord credit_card(std::string title, std::string_view cardholder,
                                                  std::string_view number, std::string_view expiry_month,
                                                  std::string_view expiry_year, std::string_view cvc,
                                                  std::string_view issuer);
    [[nodiscard]] static ImportRecord authenticator(std::string title, std::string_view issuer,
                                                    std::string_view account_name, std::string_view secret,
                                                    std::string_view algorithm, std::string_view digits,
                                                    std::string_view period);

    // Append a Text or Secret field, unless a field of exactly that name exists: the first value for a
    // name wins, and a dropped value is never stored.
    void push_text(std::string_view name, std::string_view value);
    void push_secret(std::string_view name, std::string_view value);
    // Append a field the source holds beyond the ones a constructor adds (a custom field, a second
    // URL): under `name`, or when that is taken (or empty) under the first free "name 2", "name 3"...,
    // so that no value of the source is dropped for its name. Answers the name it was stored under.
    std::string push_extra(std::string_view name, std::string_view value, bool secret);
    // Appends a tag unless the record holds that tag already: a tag repeated within an item is kept
    // once (looked up in a hash table once the record holds a few, so millions of tags cost linear
    // time).
    void add_tag(std::string_view tag);
    // When the source says the entry expires, in Unix seconds (0: it does not).
    void set_expires_at(std::int64_t at) noexcept { expires_at_ = at > 0 ? at : 0; }
    [[nodiscard]] std::int64_t expires_at() const noexcept { return expires_at_; }

    // The 1-based entry of the file the record was read from (0 when not set).
    void set_entry(std::uint32_t index) noexcept { entry_ = index; }
    [[nodiscard]] std::uint32_t entry() const noexcept { return entry_; }

    // Trimmed, ASCII-lower-cased title, "|", trimmed, ASCII-lower-cased identity.
    [[nodiscard]] std::string duplicate_key() const;

    // The new vault item: the record's title, fields, tags, kind and expiry, the given id, created and
    // modified at `now`, version 1, finalised as an imported item of its kind. A refusal of the
    // finalisation answers its code ("not_found", "no_such_field", "kind_mismatch") and stores nothing.
    // The record is consumed either way.
    [[nodiscard]] std::expected<zorv_core::payload::ItemWire, error::IpcError>
    into_item(const zorv_core::payload::ItemId& id, std::int64_t now, const items::OtpParamsReader& otp) &&;

    // Whether `into_item` would refuse the record, tried on a copy: the row problem to show for it,
    // or none when it will be stored. Only kinds the finalisation checks are tried (cards and
    // authenticators among the kinds the readers make); the others always pass.
    [[nodiscard]] std::optional<std::string> refusal(std::int64_t now, const items::OtpParamsReader& otp) const;
    // The bytes its item takes in the encoded vault payload when imported at `now`: what the encoder
    // writes for it, a card's derived last four digits included (more, never less, when a card
    // already holds them or has no number to take them from).
    [[nodiscard]] std::size_t encoded_size(std::int64_t now) const noexcept;

    [[nodiscard]] ItemKind kind() const noexcept { return kind_; }
    [[nodiscard]] std::string_view title() const noexcept;
    [[nodiscard]] std::string_view identity() const noexcept;
    // Copies of the tags in the order they were first added.
    [[nodiscard]] std::vector<std::string> tags() const;
    [[nodiscard]] std::size_t tag_count() const noexcept { return tag_count_; }
    // Whether the budget the record is charged to (see `ParseOutcome::track`) has been passed: the
    // record has stopped growing, and its reader should end.
    [[nodiscard]] bool over_budget() const noexcept;
    // Copies of the fields in the order they were pushed, and of the first field of a name (none
    // when absent); Secret values are copied into secret memory.
    [[nodiscard]] std::vector<zorv_core::payload::Field> fields() const;
    [[nodiscard]] std::optional<zorv_core::payload::Field> field(std::string_view name) const;

private:
    // `identity_field` is the 1-based position of the field whose value is the identity (pushed next
    // by the constructor), or 0 to keep `identity` as given.
    ImportRecord(ItemKind kind, std::string_view title, std::string_view identity, std::size_t room,
                 std::uint8_t identity_field = 0);
    // One field a constructor adds.
    struct Initial {
        std::string_view name;
        std::string_view value;
        bool secret = false;
    };
    // A record sized once for `fields` and `room` more, holding them in order; the identity is the
    // value of the 1-based `identity_field` of them (none when 0).
    [[nodiscard]] static ImportRecord with_fields(ItemKind kind, std::string_view title,
                                                  std::uint8_t identity_field, std::initializer_list<Initial> fields,
                                                  std::size_t room = 0);
    friend struct ParseOutcome;

    [[nodiscard]] bool has_field(std::string_view name) const;
    [[nodiscard]] bool has_tag(std::string_view tag) const;
    void index_tags();
    // Charges `units` to the budget the record is tracked by (none: nothing to charge); false once it
    // is passed, and then nothing more is built.
    [[nodiscard]] bool charge(std::uint64_t units) noexcept;
    void push(std::string_view name, std::string_view value, bool secret);
    // Appends a field whose name the record does not hold yet: the constructors' own fields, and
    // `push` once it has checked.
    void append(std::string_view name, std::string_view value, bool secret);

    ItemKind kind_;
    // The title; the identity, or which field's value it is; then every field as a tag byte (secret or
    // not, and the name when it is one of the usual ones), its name unless usual, and its value; lengths
    // as base-128 numbers. One buffer of secret memory per record instead of a heap string per title,
    // name and value: a 64 MiB file of logins keeps hundreds of thousands of records for its preview,
    // and all of it is wiped when freed.
    zorv_crypto::SecretString text_;
    // The tags, each as a base-128 length and its bytes, in one buffer: an entry may be given millions
    // of tags, and a heap string each took ten times their bytes. Their count and encoded bytes are
    // kept as they are added; past a few tags, a table of their offsets (each plus one, 0 for a free
    // slot, open addressing) finds a repeat.
    std::string tags_;
    std::uint32_t tag_count_ = 0;
    std::size_t tags_size_ = 0;
    std::vector<std::uint32_t> tag_slots_;
    // The budget the record is charged to while its reader builds it, and how much it has charged.
    RecordBudget* budget_ = nullptr;
    std::uint64_t charged_ = 0;
    std::int64_t expires_at_ = 0;
    std::uint32_t entry_ = 0;
    // The fields' count and encoded bytes, kept as they are appended: sizing a large preview walked
    // every record's text again.
    std::uint32_t field_count_ = 0;
    std::size_t fields_size_ = 0;
    // The names of the fields in a hash table, with the next number to try after each name
    // `push_extra` numbers, once the record holds more than a few fields: a source may give one entry
    // thousands of custom fields or URLs, and looking each new name up in the text, then trying
    // "name 2", "name 3"... in turn, made such a record cost the square or the cube of its size. A
    // cache of the text: a copy builds its own when it needs one.
    struct NameIndex;
    class NameCache {
    public:
        NameCache() noexcept;
        NameCache(const NameCache&) noexcept;
        NameCache(NameCache&&) noexcept;
        NameCache& operator=(const NameCache&) noexcept;
        NameCache& operator=(NameCache&&) noexcept;
        ~NameCache();
        std::unique_ptr<NameIndex> index;
    };
    mutable NameCache names_;
    // The table, built from the text when the record has grown past a few fields; null until then.
    NameIndex* name_index() const;
};

// One problem of one entry of an import file: the entry's 1-based position and what was wrong.
struct RowError {
    std::uint32_t index = 0;
    std::string detail;

    friend bool operator==(const RowError&, const RowError&) = default;
};

// A hostile file may hold millions of bad entries; no reader keeps more than this many problems, and
// the preview lists at most this many.
inline constexpr std::size_t MAX_ROW_ERRORS = 10'000;

// Data of the source that the vault has no place for (an attachment, an identity), counted per kind
// of data: how many there were and, for the first `MAX_LEFT_OUT_ROWS` entries that held any, which.
struct LeftOut {
    std::string what; // singular, lower case: "attachment", "identity"
    std::uint64_t count = 0;
    std::vector<std::uint32_t> rows; // distinct entries in file order

    friend bool operator==(const LeftOut&, const LeftOut&) = default;
};
inline constexpr std::size_t MAX_LEFT_OUT_ROWS = 50;

// The item list's header of an encoded payload grows by at most this many bytes as records join it.
inline constexpr std::uint64_t LIST_HEADER_GROWTH = 4;

// The largest room any vault has for records: what the largest payload holds.
inline constexpr std::uint64_t LARGEST_VAULT_ROOM = zorv_core::format::max_payload(zorv_core::format::LARGEST_BUCKET);

// The one budget a read builds its records against: `room` bytes added to an encoded vault payload
// (what the largest vault can take, unless the caller gives less). A file whose records add more to
// any payload, at any time, is refused whole ("too_large_for_vault"), so a reader builds nothing more
// once the budget is passed. What is charged is what the records make, in the units the vault stores
// them in (encoded bytes of titles, field names and values, tags), counted at their smallest (as if
// imported at time 0), records the finalisation will refuse included: the work and memory of a read
// are then bounded by the file and the room, whatever names it copies into every record.
struct RecordBudget {
    std::uint64_t room = LARGEST_VAULT_ROOM;
    std::uint64_t used = LIST_HEADER_GROWTH;
    bool passed = false;

    // Adds `units`; false once the total is past the room.
    bool charge(std::uint64_t units) noexcept {
        used += units;
        passed = passed || used > room;
        return !passed;
    }
};

// What a reader makes of a whole file: the records and the entry problems, each in file order, and
// what was read but cannot be stored.
//
// How a reader uses the budget:
// - It makes its outcome with the room its caller gives (`ParseOutcome out(budget_of(control))`).
// - Every record is charged: `add` charges what a record holds when it is handed over. A record that
//   may grow far beyond its own text (tags or fields copied from elsewhere, one per unit of a loop)
//   is `track`ed before it grows: what it holds is charged at once and every field or tag after is
//   charged as it is made; once the budget is passed the record stops growing.
// - After each `add`, and in any loop that grows a tracked record, the reader looks at
//   `over_budget()` (or the record's own `over_budget()`) and, when set, returns its outcome at
//   once: the parse entry answers "too_large_for_vault" for it. The records are dropped (and wiped)
//   the moment the budget is passed.
struct ParseOutcome {
    ParseOutcome() : ParseOutcome(LARGEST_VAULT_ROOM) {}
    explicit ParseOutcome(std::uint64_t room) : budget(std::make_shared<RecordBudget>(RecordBudget{room})) {}

    // Shared so that a record being built keeps its address while the outcome is moved.
    std::shared_ptr<RecordBudget> budget;

    std::vector<ImportRecord> records;
    std::vector<RowError> errors;
    // Problems met after `errors` held `MAX_ROW_ERRORS` (counted, not kept).
    std::uint64_t errors_left_out = 0;
    std::vector<LeftOut> left_out;

    // Set once the records made so far add more than the budget's room: the records are gone and the
    // reader ends.
    [[nodiscard]] bool over_budget() const noexcept { return budget->passed; }
    [[nodiscard]] std::uint64_t budget_used() const noexcept { return budget->used; }

    // Charges `record` now and as it grows, until it is added; false when the budget is passed.
    bool track(ImportRecord& record);
    // Keeps the problem while fewer than `MAX_ROW_ERRORS` are kept, else only counts it.
    void add_error(std::uint32_t index, std::string detail);
    // Appends a record read from entry `index` and charges what it holds that was not charged yet;
    // once the budget is passed it is dropped with every record before it (and wiped).
    void add(ImportRecord record, std::uint32_t index);
    // Counts `n` pieces of `what` of entry `index` that will not be stored.
    void leave_out(std::string_view what, std::uint32_t index, std::uint64_t n = 1);

private:
    void drop_records();
};

// An authenticator record made from a one-time-password value found beside a login: an otpauth URI,
// or a bare base-32 secret (then SHA1, 6 digits, 30 seconds). None for an empty value and for any
// other text; the caller then adds no authenticator.
[[nodiscard]] std::optional<ImportRecord> totp_item(std::string_view title, std::string_view account_name,
                                                    std::string_view value);

namespace record {

// The duplicate key of a stored item: its title and its identity (the first Text field "username",
// else "account_name", else "cardholder_name", else empty), trimmed and ASCII-lower-cased, joined by "|".
[[nodiscard]] std::string key_of_item(const zorv_core::payload::ItemWire& item);

// The key of a title and an identity, as both of the above build it.
[[nodiscard]] std::string duplicate_key_of(std::string_view title, std::string_view identity);

} // namespace record

} // namespace zorv_app::import
