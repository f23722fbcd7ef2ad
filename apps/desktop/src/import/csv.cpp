#include "import/csv.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "zorv/core/text.hpp"
#include "zorv/core/utf8.hpp"

namespace zorv_app::import::csv {

namespace {

using zorv_crypto::SecretString;

bool header_matches(std::string_view cell, std::initializer_list<std::string_view> names) {
    const std::string_view t = zorv_core::text::trim_unicode(cell);
    return std::ranges::any_of(names, [t](std::string_view n) {
        return t.size() == n.size() && std::ranges::equal(t, n, [](char a, char b) {
                   return zorv_core::text::ascii_lower(a) == b;
               });
    });
}

enum Column : std::size_t { Url, Username, Password, Name, Note, Otp, COLUMN_COUNT };
// The columns before `Name` must be there; the others are read when they are.
constexpr std::size_t REQUIRED = Name;

const std::array<std::initializer_list<std::string_view>, COLUMN_COUNT> ACCEPTED = {{
    {"url", "hostname", "origin_url"},
    {"username", "user", "login"},
    {"password"},
    {"name", "title"},
    {"note", "notes", "comment"},
    {"otpauth", "totp", "otp"},
}};

// A browser's own bookkeeping of a saved login (Firefox writes these): counted as left out rather
// than stored on every item.
bool is_bookkeeping(std::string_view header) {
    return header_matches(header, {"guid", "timecreated", "timelastused", "timepasswordchanged"});
}

// The host of a URL: after the scheme's "//" and any user part, up to the port, path, query or
// fragment. The URL itself when it has no "//".
std::string_view host_of(std::string_view url) {
    const auto slashes = url.find("//");
    if (slashes == std::string_view::npos) return url;
    std::string_view rest = url.substr(slashes + 2);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
    if (rest.starts_with('[')) {
        const auto close = rest.find(']');
        return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
    }
    return rest.substr(0, rest.find(':'));
}

// Turns the cells of one row at a time into records. Until the header is known every cell is matched
// as it completes; afterwards only the cells of mapped columns are kept. A cell is a stretch of the
// file's text for as long as its pieces lie back to back there, which is nearly always; only a cell
// with a doubled quote or with text after its closing quote is copied, into one buffer of the row.
// Records therefore cost no allocation per cell, and a header or a row of millions of columns keeps
// eight bytes per column (and the names of the header's other columns once, back to back).
class Reader {
public:
    Reader(std::string_view text, StopCheck& stop) : text_(text), stop_(stop) {}

    ParseOutcome outcome;

    // Adds a piece of the current cell. Every piece is a view into the text being read.
    void append(std::string_view piece) {
        if (piece.empty()) return;
        if (keep_current()) {
            if (!spilled_ && (cell_len_ == 0 || begin_ + cell_len_ == piece.data())) {
                if (cell_len_ == 0) begin_ = piece.data();
            } else {
                SecretString& buf = spill_buffer();
                if (!spilled_) {
                    spill_start_ = buf.size();
                    buf.append(std::string_view(begin_, cell_len_));
                    spilled_ = true;
                }
                buf.append(piece);
            }
        }
        cell_len_ += piece.size();
        last_ = piece.back();
    }
    [[nodiscard]] bool cell_empty() const noexcept { return cell_len_ == 0; }

    // Ends the current cell; at a line feed one trailing carriage return is removed.
    [[nodiscard]] bool end_cell(bool strip_cr) {
        if (strip_cr && cell_len_ > 0 && last_ == '\r') {
            --cell_len_;
            if (spilled_) spill_buffer().pop_back();
        }
        if (cell_len_ > 0) row_has_text_ = true;
        if (!header_done_) {
            const std::string_view text = current();
            bool mapped = false;
            for (std::size_t c = 0; c < COLUMN_COUNT && !mapped; ++c) {
                if (!header_col_[c] && header_matches(text, ACCEPTED[c])) {
                    header_col_[c] = column_;
                    mapped = true;
                }
            }
            // Every other column is kept too: its cells become fields of the login under its name.
            if (!mapped) {
                other_names_.append(zorv_core::text::trim_unicode(text));
                others_.push_back({static_cast<std::uint32_t>(column_), static_cast<std::uint32_t>(other_names_.size())});
            }
            header_spill_.clear();
        } else if (column_ <= last_kept_) {
            cells_[column_] = spilled_ ? Cell{static_cast<std::uint32_t>(spill_start_), static_cast<std::uint32_t>(cell_len_) | Cell::SPILLED}
                                       : Cell{static_cast<std::uint32_t>(cell_len_ == 0 ? 0 : begin_ - text_.data()),
                                              static_cast<std::uint32_t>(cell_len_)};
        }
        begin_ = nullptr;
        cell_len_ = 0;
        spilled_ = false;
        last_ = 0;
        ++column_;
        return true;
    }

    // Ends the row (after its last cell); false when the header lacks a required column.
    [[nodiscard]] bool end_row() {
        const bool blank = !row_has_text_;
        row_has_text_ = false;
        const std::size_t columns = column_;
        column_ = 0;
        if (blank) {
            clear_cells(columns);
            if (!header_done_) {
                header_col_.fill(std::nullopt);
                others_.clear();
                other_names_.clear();
            }
            return true;
        }
        if (!header_done_) return finish_header();
        ++index_;
        map_row(columns);
        clear_cells(columns);
        return true;
    }

    [[nodiscard]] bool has_row() const noexcept { return column_ > 0; }
    // Whether the stop check asked the read to stop while a row was mapped.
    [[nodiscard]] bool stopped() const noexcept { return stopped_; }
    [[nodiscard]] bool header_done() const noexcept { return header_done_; }
    [[nodiscard]] bool header_incomplete() const noexcept { return header_incomplete_; }

private:
    [[nodiscard]] bool keep_current() const noexcept { return !header_done_ || column_ <= last_kept_; }

    // A kept cell of the current row: where it starts and how long it is, in the text or, with the
    // high bit of its length, in the row's buffer of copied cells.
    struct Cell {
        static constexpr std::uint32_t SPILLED = 0x8000'0000u;
        std::uint32_t at = 0;
        std::uint32_t len = 0;
    };

    // Where the current cell is copied once it stops being one run of the text: a header cell is
    // matched as soon as it ends, so one buffer serves them all; a kept data cell lives until its row
    // ends, after the row's cells copied before it.
    SecretString& spill_buffer() { return header_done_ ? row_spill_ : header_spill_; }
    [[nodiscard]] std::string_view current() {
        if (spilled_) return spill_buffer().view().substr(spill_start_);
        return cell_len_ == 0 ? std::string_view{} : std::string_view(begin_, cell_len_);
    }
    [[nodiscard]] std::string_view cell_text(Cell c) const {
        if ((c.len & Cell::SPILLED) != 0) return row_spill_.view().substr(c.at, c.len & ~Cell::SPILLED);
        return text_.substr(c.at, c.len);
    }
    [[nodiscard]] std::string_view other_name(std::size_t i) const {
        const std::uint32_t from = i == 0 ? 0 : others_[i - 1].end;
        return std::string_view(other_names_).substr(from, others_[i].end - from);
    }

    bool finish_header() {
        for (std::size_t c = 0; c < REQUIRED; ++c) {
            if (!header_col_[c]) {
                header_incomplete_ = true;
                return false;
            }
        }
        header_done_ = true;
        last_kept_ = 0;
        for (const auto& col : header_col_)
            if (col) last_kept_ = std::max(last_kept_, *col);
        for (const Other& o : others_) last_kept_ = std::max<std::size_t>(last_kept_, o.column);
        cells_.assign(last_kept_ + 1, Cell{});
        return true;
    }

    std::string_view cell(std::size_t column, std::size_t columns) const {
        const auto& col = header_col_[column];
        if (!col || *col >= columns) return {};
        return cell_text(cells_[*col]);
    }

    void map_row(std::size_t columns) {
        // Past the budget the file is refused whatever its rows hold.
        if (outcome.over_budget()) return;
        const std::string_view name = zorv_core::text::trim_unicode(cell(Name, columns));
        const std::string_view url = zorv_core::text::trim_unicode(cell(Url, columns));
        const std::string_view username = cell(Username, columns);
        const std::string_view password = cell(Password, columns);
        const std::string_view note = cell(Note, columns);
        const std::string_view otp = cell(Otp, columns);
        std::string title;
        if (!name.empty())
            title = name;
        else if (!url.empty())
            // A layout without a name column (Firefox's) is named after the site's host.
            title = header_col_[Name] ? url : host_of(url);
        else if (username.empty() && password.empty()) {
            outcome.add_error(index_, "empty row");
            return;
        } else
            title = "Imported login";
        if (title.empty()) title = url;
        const bool has_note = !zorv_core::text::trim_unicode(note).empty();
        ImportRecord record = ImportRecord::login(std::move(title), username, password, url, has_note ? note.size() : 0);
        if (has_note) record.push_text("notes", note);
        // Charged as it grows: a row under a header of millions of columns makes as many fields.
        if (!outcome.track(record)) return;
        // In column order: a short row stops at its last cell, whatever the width of the header.
        for (std::size_t i = 0; i < others_.size(); ++i) {
            const Other& o = others_[i];
            if (o.column >= columns) break;
            if ((stopped_ = stop_.step())) return;
            const std::string_view value = cell_text(cells_[o.column]);
            if (value.empty()) continue;
            if (is_bookkeeping(other_name(i)))
                outcome.leave_out("browser bookkeeping value", index_);
            else
                record.push_extra(other_name(i), value, false);
            if (record.over_budget()) return;
        }
        std::optional<ImportRecord> auth;
        if (!zorv_core::text::trim_unicode(otp).empty()) {
            auth = totp_item(record.title(), username, otp);
            if (!auth) record.push_extra("otpauth", otp, true);
        }
        outcome.add(std::move(record), index_);
        if (auth) outcome.add(std::move(*auth), index_);
    }

    // Only the cells a row of `columns` cells can have set: a short row under a wide header costs its
    // own length, not the header's.
    void clear_cells(std::size_t columns) {
        const std::size_t n = std::min(columns, cells_.size());
        std::fill_n(cells_.begin(), n, Cell{});
        row_spill_.clear();
    }

    // A header column that no field of a login takes: its position, and where its name ends in
    // `other_names_` (it starts where the one before ends).
    struct Other {
        std::uint32_t column;
        std::uint32_t end;
    };

    std::string_view text_;
    StopCheck& stop_;
    bool stopped_ = false;

    bool header_done_ = false;
    bool header_incomplete_ = false;
    std::array<std::optional<std::size_t>, COLUMN_COUNT> header_col_{};
    std::vector<Other> others_;
    std::string other_names_;
    std::size_t last_kept_ = 0;
    std::vector<Cell> cells_; // the kept cells of the current data row, by column
    SecretString row_spill_;  // copies of the row's kept cells that are not one run of the text
    SecretString header_spill_;
    const char* begin_ = nullptr; // the current cell's first character in the text, while not spilled
    bool spilled_ = false;
    std::size_t spill_start_ = 0; // where the current cell's copy starts in its buffer, once spilled
    std::size_t cell_len_ = 0;
    char last_ = 0;
    std::size_t column_ = 0; // the column of the current cell
    bool row_has_text_ = false;
    std::uint32_t index_ = 0;
};

// The bytes the smallest record of a row takes in a payload, at time 0: a login with every value empty.
std::uint64_t smallest_login() {
    static const std::uint64_t size = ImportRecord::login("", "", "", "").encoded_size(0);
    return size;
}

} // namespace

std::optional<std::size_t> find_column(std::span<const std::string> header,
                                       std::initializer_list<std::string_view> names) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header_matches(header[i], names)) return i;
    return std::nullopt;
}

std::expected<ParseOutcome, Reason> read(std::string_view text, const ParseControl* control) {
    if (!zorv_core::utf8::is_valid(text)) return std::unexpected(Reason::NotThisFormat);
    // Spreadsheets start their CSV files with a byte-order mark; left in place it would hide the
    // first column's name.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    // Cells are kept as 32-bit positions of the text (an import file is at most 64 MiB).
    if (text.size() >= std::size_t{0x8000'0000u}) return std::unexpected(Reason::TooLarge);
    // Asked once per cell, per field a row makes and per stretch of text a long cell takes.
    StopCheck stop(control);
    Reader reader(text, stop);
    reader.outcome = ParseOutcome(budget_of(control));
    // At most one record per line: reserved at once, the list is written once instead of being moved
    // at every doubling. Capped so that a file of blank lines does not reserve far more than it fills,
    // and by the budget: no more records are kept than the smallest a row makes fit into its room (one
    // more tips it over). The lines are counted only up to that cap, which a large file over the
    // budget reaches a fraction of the way in.
    // Counted with memchr, which scans many bytes at a time: a counting loop over single characters
    // took a tenth of a large preview.
    std::size_t most = text.size() / 32 + 1;
    most = std::min<std::uint64_t>(most, budget_of(control) / smallest_login() + 1);
    std::size_t lines = 1;
    for (const char *at = text.data(), *end = at + text.size();
         lines < most &&
         (at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)))) != nullptr;
         ++at)
        ++lines;
    reader.outcome.records.reserve(std::min(lines, most));
    bool quoted = false;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"') {
                // Everything up to the next quote belongs to the cell.
                std::size_t end = text.find('"', i);
                if (end == std::string_view::npos) end = n;
                reader.append(text.substr(i, end - i));
                i = end - 1;
            } else if (i + 1 < n && text[i + 1] == '"') {
                reader.append(text.substr(i + 1, 1)); // the second quote of the pair
                ++i;
            } else {
                quoted = false; // the next character is read as outside quotes
            }
            continue;
        }
        switch (c) {
        case '\n':
            if (!reader.end_cell(true) || !reader.end_row()) return std::unexpected(Reason::MissingColumns);
            if (reader.stopped() || stop.at(i)) return std::unexpected(Reason::Cancelled);
            if (reader.outcome.over_budget()) return std::move(reader.outcome);
            break;
        case '"':
            if (reader.cell_empty())
                quoted = true;
            else
                reader.append(text.substr(i, 1));
            break;
        case ',':
            static_cast<void>(reader.end_cell(false));
            if (stop.at(i)) return std::unexpected(Reason::Cancelled);
            break;
        default: {
            // An ordinary run ends at the next line feed, quote or comma. A plain loop: the library's
            // find_first_of searches the three delimiters once per character of the run. A long run is
            // walked a stretch at a time, asking the stop check after each.
            std::size_t end = i + 1;
            for (;;) {
                const std::size_t stretch = std::min(n, end + STOP_CHECK_UNITS * STOP_UNIT_BYTES / 4);
                while (end < stretch && text[end] != '\n' && text[end] != '"' && text[end] != ',') ++end;
                if (end < stretch || end == n) break;
                if (stop.at(end)) return std::unexpected(Reason::Cancelled);
            }
            reader.append(text.substr(i, end - i));
            i = end - 1;
        }
        }
    }
    // A quoted cell still open at the end: the file was cut short.
    if (quoted) return std::unexpected(Reason::Damaged);
    if (!reader.cell_empty() || reader.has_row()) {
        if (!reader.end_cell(false) || !reader.end_row()) return std::unexpected(Reason::MissingColumns);
        if (reader.stopped()) return std::unexpected(Reason::Cancelled);
        if (reader.outcome.over_budget()) return std::move(reader.outcome);
    }
    if (!reader.header_done()) return std::unexpected(Reason::NotThisFormat);
    return std::move(reader.outcome);
}

} // namespace zorv_app::import::csv
