#pragma once
// Reading a JSON export as a stream of events (the library's SAX interface) instead of a document:
// what a reader holds is what it keeps of the file, never a node per value, and the stop check reaches
// every stretch of text the parser walks, inside a string or a number too.
//
// The feed hands the text to the parser a byte at a time and, every `STOP_UNIT_BYTES` of it, counts a
// unit of work with the read's stop check; when the check answers true, or a number grows past
// `MAX_JSON_NUMBER_CHARS`, the text ends there for the parser, which then fails at once. A reader's
// handler counts its own units (a value, a key, a field it builds) with the same check.
//
// `Walk` is the part every handler shares: which container the parser is in, what key of it, and the
// containers a reader does not look into, which are only counted (an export nested millions deep
// costs a counter, not a frame per level).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "import/parse.hpp"
#include "zorv/crypto/secret.hpp"

namespace zorv_app::import::json_stream {

using json = nlohmann::json;

// No export writes a number longer than this; the parser would hold all its digits and convert them
// in one call that no stop reaches, so a longer one ends the text as not an export.
inline constexpr std::size_t MAX_JSON_NUMBER_CHARS = 4096;

// How a parse ended.
enum class Parsed : std::uint8_t {
    Whole,    // the text is one JSON value and the handler took every event
    Invalid,  // not JSON, a number past the cap, or the handler refused an event
    Stopped,  // the stop check answered true
};

// Parses `text` with `handler` (a `nlohmann::json_sax<json>` that returns false from an event to end
// the parse), counting the text walked with `stop`. `handler_stopped` is read after the parse: whether
// the handler ended it because its own step of `stop` answered true.
template <class Handler> Parsed parse(std::string_view text, Handler& handler, StopCheck& stop);

// A stretch of text handed to the parser; the iterators read through it.
class Feed {
public:
    Feed(std::string_view text, StopCheck& stop) noexcept : text_(text), stop_(stop) {}

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        Iterator() = default;
        Iterator(Feed* feed, std::size_t at) noexcept : feed_(feed), at_(at) {}
        reference operator*() const noexcept { return feed_->text_[at_]; }
        Iterator& operator++() {
            feed_->walked(at_++);
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        // The text ends early for the parser once the feed has halted.
        friend bool operator==(const Iterator& a, const Iterator& b) noexcept {
            return a.at_ == b.at_ || (a.feed_ != nullptr && a.feed_->halted());
        }

    private:
        Feed* feed_ = nullptr;
        std::size_t at_ = 0;
    };

    [[nodiscard]] Iterator begin() noexcept { return {this, 0}; }
    [[nodiscard]] Iterator end() noexcept { return {this, text_.size()}; }
    [[nodiscard]] bool stopped() const noexcept { return halted_ == Halt::Stopped; }
    [[nodiscard]] bool halted() const noexcept { return halted_ != Halt::None; }

private:
    enum class Halt : std::uint8_t { None, Stopped, LongNumber };

    // The byte at `at` was read: follows strings (a number's characters inside one are text) and the
    // length of the number being read, and counts the stretch with the stop check.
    void walked(std::size_t at) {
        const char c = text_[at];
        if (in_string_) {
            if (escaped_) escaped_ = false;
            else if (c == '\\') escaped_ = true;
            else if (c == '"') in_string_ = false;
        } else if (c == '"') {
            in_string_ = true;
            number_ = 0;
        } else if ((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E') {
            if (++number_ > MAX_JSON_NUMBER_CHARS) halted_ = Halt::LongNumber;
        } else {
            number_ = 0;
        }
        if (at >= next_unit_) {
            next_unit_ = at + STOP_UNIT_BYTES;
            if (stop_.step()) halted_ = Halt::Stopped;
        }
    }

    std::string_view text_;
    StopCheck& stop_;
    std::size_t next_unit_ = 0;
    std::size_t number_ = 0;
    bool in_string_ = false;
    bool escaped_ = false;
    Halt halted_ = Halt::None;
};

// The containers and keys of a parse, for a handler that gives each container it looks into a role
// (an enum of its own) and skips the rest. Roles are kept for the containers a reader looks into
// only, so the frames are as few as the export's structure is deep.
template <class Role> class Walk {
public:
    struct Frame {
        Role role;
        bool object;
        std::string key; // in an object: the key of the value being read
    };

    [[nodiscard]] bool skipping() const noexcept { return skipped_ > 0; }
    [[nodiscard]] bool empty() const noexcept { return frames_.empty(); }
    [[nodiscard]] Frame& top() noexcept { return frames_.back(); }
    // The frame of the container below the top one.
    [[nodiscard]] Frame& parent() noexcept { return frames_[frames_.size() - 2]; }
    [[nodiscard]] std::size_t depth() const noexcept { return frames_.size(); }

    void enter(Role role, bool object) { frames_.push_back(Frame{role, object, {}}); }
    void skip() noexcept { ++skipped_; }
    // Ends a container: answers true when it was one with a role (its frame is still the top one, to
    // be popped by `leave`), false for one that was skipped.
    [[nodiscard]] bool closing() noexcept {
        if (skipped_ == 0) return true;
        --skipped_;
        return false;
    }
    void leave() noexcept { frames_.pop_back(); }

private:
    std::vector<Frame> frames_;
    std::size_t skipped_ = 0;
};

// The last value given to a member the reader reads as text: its text when it was a string (held in
// wiped memory: exports hold passwords in them), else none.
struct Text {
    zorv_crypto::SecretString value;
    bool present = false; // the member was given, of any type
    bool is_string = false;

    void set(std::string_view text) {
        value.assign(text.data(), text.size());
        present = is_string = true;
    }
    void set_other() noexcept {
        value.clear();
        present = true;
        is_string = false;
    }
    void reset() noexcept {
        value.clear();
        present = is_string = false;
    }
    [[nodiscard]] std::string_view or_else(std::string_view fallback) const noexcept {
        return is_string ? value.view() : fallback;
    }
    [[nodiscard]] const zorv_crypto::SecretString* string() const noexcept { return is_string ? &value : nullptr; }
};

// A list of texts and gaps (an element that held none) in one buffer of wiped memory, each a flag
// byte, a base-128 length and the bytes: a reader keeps what an item lists until the item ends, and a
// string per element cost ten times its bytes.
class TextList {
public:
    void push(const std::string_view* text, std::uint8_t flags = 0);
    void push_text(std::string_view text, std::uint8_t flags = 0) { push(&text, flags); }
    void push_gap(std::uint8_t flags = 0) { push(nullptr, flags); }
    void clear() noexcept {
        bytes_.clear();
        count_ = 0;
    }
    // Drops the elements after the first `count`, whose bytes ended at `size`.
    void truncate(std::size_t count, std::size_t size) noexcept {
        bytes_.resize(size);
        count_ = count;
    }
    [[nodiscard]] std::size_t size() const noexcept { return count_; }
    [[nodiscard]] std::size_t bytes() const noexcept { return bytes_.size(); }
    [[nodiscard]] bool empty() const noexcept { return count_ == 0; }

    struct Element {
        std::string_view text;
        bool gap = false;
        std::uint8_t flags = 0;
    };
    // Walks the elements in order.
    class Cursor {
    public:
        explicit Cursor(const TextList& list) noexcept : bytes_(list.bytes_.view()) {}
        [[nodiscard]] bool next(Element& out) noexcept;

    private:
        std::string_view bytes_;
        std::size_t at_ = 0;
    };

private:
    zorv_crypto::SecretString bytes_;
    std::size_t count_ = 0;
};


// One scalar value of the parse. `text` points into the parser's buffer: valid for the event only.
struct Scalar {
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Binary };
    Kind kind = Kind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t number = 0;
    double real = 0;
    std::string* text = nullptr;

    // A whole number that is not negative ("-0" included), as the library's objects answer
    // `is_number_unsigned` or a non-negative `is_number_integer` for it.
    [[nodiscard]] std::optional<std::uint64_t> whole() const noexcept {
        if (kind == Kind::Unsigned) return number;
        if (kind == Kind::Integer && integer >= 0) return static_cast<std::uint64_t>(integer);
        return std::nullopt;
    }
    // The value as a document of the library would hold it (a binary value: an empty array, which
    // no reader reads).
    [[nodiscard]] json to_json() const;
};

// The events of a parse, sorted for a reader: each container the reader looks into gets a role and
// a frame (`child`), the others are skipped and only counted; keys, scalars and the end of a container
// with a role reach the reader with the frame they belong to. Every event is a unit of work of the
// stop check; the parse ends at the first that answers true, or once the reader says it has `ended`
// (its budget passed).
template <class Role> class Handler : public nlohmann::json_sax<json> {
public:
    using Frame = typename Walk<Role>::Frame;

    explicit Handler(StopCheck& stop) noexcept : stop_(stop) {}

    [[nodiscard]] bool stopped() const noexcept { return stopped_; }

    bool null() override { return scalar({}); }
    bool boolean(bool v) override { return scalar({Scalar::Kind::Boolean, v}); }
    bool number_integer(number_integer_t v) override { return scalar({Scalar::Kind::Integer, false, v}); }
    bool number_unsigned(number_unsigned_t v) override { return scalar({Scalar::Kind::Unsigned, false, 0, v}); }
    bool number_float(number_float_t v, const string_t&) override {
        return scalar({Scalar::Kind::Float, false, 0, 0, v});
    }
    bool string(string_t& v) override {
        const bool go_on = scalar({Scalar::Kind::String, false, 0, 0, 0, &v});
        // The parser keeps its copy until the next token: exports hold passwords in their strings.
        zorv_crypto::secure_wipe(v.data(), v.size());
        return go_on;
    }
    bool binary(binary_t&) override { return scalar({Scalar::Kind::Binary}); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (!walk_.skipping() && !walk_.empty()) {
            walk_.top().key.assign(k);
            on_key(walk_.top());
        }
        return step();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

protected:
    // The role of the document's own container (none: skipped, the document is not what the reader
    // takes).
    virtual std::optional<Role> root(bool object) = 0;
    // A key of the object of frame `f` (in `f.key`), before its value.
    virtual void on_key(Frame& f) = 0;
    // The role of a container that is the value of `f.key` or an element of `f`, or none to skip it.
    virtual std::optional<Role> child(Frame& f, bool object) = 0;
    // A scalar that is the value of `f.key` or an element of `f`.
    virtual void on_scalar(Frame& f, const Scalar& v) = 0;
    // A container with a role has ended (its frame is gone).
    virtual void on_close(Role role) = 0;
    // Whether the reader is done: the parse ends.
    [[nodiscard]] virtual bool ended() const noexcept = 0;

    // One more unit of work; false when the parse is to end.
    bool step() {
        if (!stopped_ && stop_.step()) stopped_ = true;
        return !stopped_ && !ended();
    }

    Walk<Role> walk_;

private:
    bool scalar(const Scalar& v) {
        if (!walk_.skipping() && !walk_.empty()) on_scalar(walk_.top(), v);
        return step();
    }
    bool open(bool object) {
        if (walk_.skipping()) {
            walk_.skip();
            return step();
        }
        const std::optional<Role> role = walk_.empty() ? root(object) : child(walk_.top(), object);
        if (role) walk_.enter(*role, object);
        else walk_.skip();
        return step();
    }
    bool close() {
        if (walk_.closing()) {
            const Role role = walk_.top().role;
            walk_.leave();
            on_close(role);
        }
        return step();
    }

    StopCheck& stop_;
    bool stopped_ = false;
};

// Sets `t` from a scalar given to its member: the text of a string, else a value of another type.
inline void set_text(Text* t, const Scalar& v) {
    if (t == nullptr) return;
    if (v.kind == Scalar::Kind::String) t->set(*v.text);
    else t->set_other();
}

// A reader that reads its text twice: `surveyed()` after the first pass (what stands anywhere in the
// text, and whether it is an export at all), `start_mapping()` before the second, which maps the items
// and ends early at the budget, and `take()` for its outcome. A text that is not JSON is refused as
// `invalid`; a stop in either pass answers `Cancelled`.
template <class Reader>
std::expected<ParseOutcome, Reason> read_twice(std::string_view text, Reader& reader, StopCheck& stop, Reason invalid) {
    switch (parse(text, reader, stop)) {
    case Parsed::Stopped: return std::unexpected(Reason::Cancelled);
    case Parsed::Invalid: return std::unexpected(invalid);
    case Parsed::Whole: break;
    }
    if (auto surveyed = reader.surveyed(); !surveyed) return std::unexpected(surveyed.error());
    reader.start_mapping();
    // The first pass read the same text whole: the second ends early only at the budget.
    if (parse(text, reader, stop) == Parsed::Stopped) return std::unexpected(Reason::Cancelled);
    return reader.take();
}

template <class Handler> Parsed parse(std::string_view text, Handler& handler, StopCheck& stop) {
    Feed feed(text, stop);
    const bool whole = json::sax_parse(feed.begin(), feed.end(), &handler);
    if (feed.stopped() || handler.stopped()) return Parsed::Stopped;
    if (!whole || feed.halted()) return Parsed::Invalid;
    return Parsed::Whole;
}

} // namespace zorv_app::import::json_stream
