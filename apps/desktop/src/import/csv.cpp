#include "import/csv.hpp"

#include <algorithm>
#include <array>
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

enum Column : std::size_t { Name, Url, Username, Password, Note, COLUMN_COUNT };

const std::array<std::initializer_list<std::string_view>, COLUMN_COUNT> ACCEPTED = {{
    {"name", "title"},
    {"url", "hostname", "origin_url"},
    {"username", "user", "login"},
    {"password"},
    {"note", "notes", "comment"},
}};

// Turns the cells of one row at a time into records. Until the header is known every cell is matched
// as it completes; afterwards only the cells of mapped columns are kept.
class Reader {
public:
    ParseOutcome outcome;

    // The current cell: its text when its column is kept, else only its length and last character.
    void append(char c) {
        if (keep_current()) cell_.push_back(c);
        ++cell_len_;
        last_ = c;
    }
    void append(std::string_view run) {
        if (run.empty()) return;
        if (keep_current()) cell_.append(run);
        cell_len_ += run.size();
        last_ = run.back();
    }
    [[nodiscard]] bool cell_empty() const noexcept { return cell_len_ == 0; }

    // Ends the current cell; at a line feed one trailing carriage return is removed.
    [[nodiscard]] bool end_cell(bool strip_cr) {
        if (strip_cr && cell_len_ > 0 && last_ == '\r') {
            --cell_len_;
            if (keep_current()) cell_.pop_back();
        }
        if (cell_len_ > 0) row_has_text_ = true;
        if (!header_done_) {
            for (std::size_t c = 0; c < COLUMN_COUNT; ++c)
                if (!header_col_[c] && header_matches(cell_, ACCEPTED[c])) header_col_[c] = column_;
        } else if (column_ <= last_kept_) {
            cells_[column_] = std::move(cell_);
        }
        cell_ = SecretString();
        cell_len_ = 0;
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
            clear_cells();
            if (!header_done_) header_col_.fill(std::nullopt);
            return true;
        }
        if (!header_done_) return finish_header();
        ++index_;
        map_row(columns);
        clear_cells();
        return true;
    }

    [[nodiscard]] bool has_row() const noexcept { return column_ > 0; }
    [[nodiscard]] bool header_done() const noexcept { return header_done_; }

private:
    [[nodiscard]] bool keep_current() const noexcept { return !header_done_ || column_ <= last_kept_; }

    bool finish_header() {
        for (std::size_t c = 0; c < Note; ++c)
            if (!header_col_[c]) return false;
        header_done_ = true;
        last_kept_ = 0;
        for (const auto& col : header_col_)
            if (col) last_kept_ = std::max(last_kept_, *col);
        cells_.assign(last_kept_ + 1, SecretString());
        return true;
    }

    std::string_view cell(std::size_t column, std::size_t columns) const {
        const auto& col = header_col_[column];
        if (!col || *col >= columns) return {};
        return cells_[*col].view();
    }

    void map_row(std::size_t columns) {
        const std::string_view name = zorv_core::text::trim_unicode(cell(Name, columns));
        const std::string_view url = zorv_core::text::trim_unicode(cell(Url, columns));
        const std::string_view username = cell(Username, columns);
        const std::string_view password = cell(Password, columns);
        const std::string_view note = cell(Note, columns);
        std::string title;
        if (!name.empty())
            title = name;
        else if (!url.empty())
            title = url;
        else if (username.empty() && password.empty()) {
            outcome.add_error(index_, "empty row");
            return;
        } else
            title = "Imported login";
        ImportRecord record = ImportRecord::login(std::move(title), username, password, url);
        if (!zorv_core::text::trim_unicode(note).empty()) record.push_text("notes", note);
        outcome.records.push_back(std::move(record));
    }

    void clear_cells() {
        for (SecretString& c : cells_) c.clear();
    }

    bool header_done_ = false;
    std::array<std::optional<std::size_t>, COLUMN_COUNT> header_col_{};
    std::size_t last_kept_ = 0;
    std::vector<SecretString> cells_; // the kept cells of the current data row, by column
    SecretString cell_;
    std::size_t cell_len_ = 0;
    char last_ = 0;
    std::size_t column_ = 0; // the column of the current cell
    bool row_has_text_ = false;
    std::uint32_t index_ = 0;
};

} // namespace

std::optional<std::size_t> find_column(std::span<const std::string> header,
                                       std::initializer_list<std::string_view> names) {
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header_matches(header[i], names)) return i;
    return std::nullopt;
}

std::optional<ParseOutcome> read(std::string_view text) {
    if (!zorv_core::utf8::is_valid(text)) return std::nullopt;
    // Spreadsheets start their CSV files with a byte-order mark; left in place it would hide the
    // first column's name.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);

    Reader reader;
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
                reader.append('"');
                ++i;
            } else {
                quoted = false; // the next character is read as outside quotes
            }
            continue;
        }
        switch (c) {
        case '\n':
            if (!reader.end_cell(true) || !reader.end_row()) return std::nullopt;
            break;
        case '"':
            if (reader.cell_empty())
                quoted = true;
            else
                reader.append(c);
            break;
        case ',':
            if (!reader.end_cell(false)) return std::nullopt;
            break;
        default: {
            // An ordinary run ends at the next line feed, quote or comma.
            std::size_t end = text.find_first_of("\n\",", i);
            if (end == std::string_view::npos) end = n;
            reader.append(text.substr(i, end - i));
            i = end - 1;
        }
        }
    }
    if (quoted) return std::nullopt;
    if (!reader.cell_empty() || reader.has_row()) {
        if (!reader.end_cell(false) || !reader.end_row()) return std::nullopt;
    }
    if (!reader.header_done()) return std::nullopt;
    return std::move(reader.outcome);
}

} // namespace zorv_app::import::csv
