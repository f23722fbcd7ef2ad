#include "import/keepass_entries.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "import/util.hpp"
#include "tools/totp.hpp"
#include "zorv/core/le.hpp"
#include "zorv/core/text.hpp"

namespace zorv_app::import::keepass {

namespace {

using zorv_crypto::SecretString;

constexpr std::string_view HISTORY_OPEN = "<History>";
constexpr std::string_view HISTORY_CLOSE = "</History>";
constexpr std::string_view ENTRY_OPEN = "<Entry>";
constexpr std::string_view ENTRY_CLOSE = "</Entry>";
constexpr std::string_view GROUP_OPEN = "<Group>";
constexpr std::string_view GROUP_CLOSE = "</Group>";

// The text between the first `open` and the next `close` after it, or none.
std::optional<std::string_view> between(std::string_view text, std::string_view open, std::string_view close,
                                        std::size_t from = 0) {
    const auto a = text.find(open, from);
    if (a == std::string_view::npos) return std::nullopt;
    const auto b = text.find(close, a + open.size());
    if (b == std::string_view::npos) return std::nullopt;
    return text.substr(a + open.size(), b - a - open.size());
}

std::size_t count_of(std::string_view text, std::string_view what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The document without its <History> blocks, and where each block was: at which position of the text
// left, and how many earlier versions of its entry it held.
struct WithoutHistory {
    struct Block {
        std::size_t at = 0;
        std::size_t versions = 0;
    };
    SecretString text;
    std::vector<Block> blocks; // in document order
};

// Old versions of entries live in <History> blocks; they are not items of their own, and the vault
// keeps no earlier versions of an item: they are counted at their entry.
WithoutHistory without_history(std::string_view text) {
    WithoutHistory out;
    out.text.reserve(text.size());
    std::size_t at = 0;
    for (;;) {
        const auto open = text.find(HISTORY_OPEN, at);
        if (open == std::string_view::npos) break;
        out.text.append(text.substr(at, open - at));
        const auto close = text.find(HISTORY_CLOSE, open + HISTORY_OPEN.size());
        const std::string_view block =
            text.substr(open, close == std::string_view::npos ? close : close - open);
        out.blocks.push_back({out.text.size(), count_of(block, ENTRY_OPEN)});
        if (close == std::string_view::npos) return out;
        at = close + HISTORY_CLOSE.size();
    }
    out.text.append(text.substr(at));
    return out;
}

// Where the recycle bin group sits in the text, when the database keeps one: entries deleted by the
// user live there and must not come back as live items.
std::optional<std::pair<std::size_t, std::size_t>> recycle_bin(std::string_view text, StopCheck& stop, bool& stopped) {
    const auto enabled = between(text, "<RecycleBinEnabled>", "</RecycleBinEnabled>");
    const auto uuid = between(text, "<RecycleBinUUID>", "</RecycleBinUUID>");
    if (!enabled || !uuid || !xml_true(zorv_core::text::trim_unicode(*enabled))) return std::nullopt;
    const auto wanted = zorv_core::text::trim_unicode(*uuid);
    if (wanted.empty()) return std::nullopt;
    for (std::size_t at = text.find(GROUP_OPEN); at != std::string_view::npos; at = text.find(GROUP_OPEN, at + 1)) {
        if ((stopped = stop.at(at))) return std::nullopt;
        // A group's own UUID is its first element. Each group looks only as far as its next tag, so
        // the text is walked once however many groups it holds.
        const auto head = at + GROUP_OPEN.size();
        const auto lt = text.find('<', head);
        if (lt == std::string_view::npos) break;
        if (!zorv_core::text::trim_unicode(text.substr(head, lt - head)).empty() || text.substr(lt, 6) != "<UUID>")
            continue;
        const auto close = text.find('<', lt + 6);
        if (close == std::string_view::npos) break;
        if (text.substr(close, 7) != "</UUID>" || zorv_core::text::trim_unicode(text.substr(lt + 6, close - lt - 6)) != wanted)
            continue;
        // Its end: the </Group> that closes it, past the groups inside it. The next tag of each kind
        // is found again only once the walk has passed it.
        std::size_t depth = 0;
        auto next_open = text.find(GROUP_OPEN, at);
        auto next_close = text.find(GROUP_CLOSE, at);
        for (;;) {
            if ((stopped = stop.step())) return std::nullopt;
            if (next_close == std::string_view::npos) return std::pair{at, text.size()};
            if (next_open != std::string_view::npos && next_open < next_close) {
                ++depth;
                next_open = text.find(GROUP_OPEN, next_open + GROUP_OPEN.size());
            } else {
                const auto end = next_close + GROUP_CLOSE.size();
                if (--depth == 0) return std::pair{at, end};
                next_close = text.find(GROUP_CLOSE, end);
            }
        }
    }
    return std::nullopt;
}

// The standard strings every entry has; any other string is a custom field of the entry.
constexpr std::array<std::string_view, 5> STANDARD_KEYS = {"Title", "UserName", "Password", "URL", "Notes"};

// One <String> of an entry: its key, its unescaped value and whether the writer protected it.
struct EntryString {
    std::string key;
    SecretString value;
    bool protect = false;
};

// Every <String> of an entry's text in document order. Each is read up to its own </String> and the
// next is looked for after it, so no part of the text is read twice. None when `stop` asks to stop.
std::optional<std::vector<EntryString>> entry_strings(std::string_view entry, StopCheck& stop) {
    std::vector<EntryString> out;
    for (std::size_t at = entry.find("<String>"); at != std::string_view::npos;) {
        if (stop.step()) return std::nullopt;
        const auto end = entry.find("</String>", at);
        if (end == std::string_view::npos) break;
        const std::string_view s = entry.substr(at, end - at);
        at = entry.find("<String>", end);
        const auto key = between(s, "<Key>", "</Key>");
        if (!key) continue;
        EntryString e;
        e.key = util::xml_unescape(*key, util::NumericReferences::Decode);
        const auto v = s.find("<Value");
        if (v != std::string_view::npos) {
            const auto gt = s.find('>', v);
            if (gt != std::string_view::npos) {
                e.protect = protected_tag(s.substr(v, gt - v));
                const auto close = s[gt - 1] == '/' ? std::string_view::npos : s.find("</Value>", gt);
                if (close != std::string_view::npos) {
                    auto plain = util::xml_unescape(s.substr(gt + 1, close - gt - 1), util::NumericReferences::Decode);
                    e.value = SecretString(std::string_view(plain));
                    zorv_crypto::secure_wipe(plain.data(), plain.capacity());
                }
            }
        }
        out.push_back(std::move(e));
    }
    return out;
}

// An entry's one-time password as its writers keep it: an "otp" string (an otpauth URI or a bare
// secret), or a "TOTP Seed" with its "TOTP Settings" ("30;6": period and digits).
struct OtpStrings {
    const EntryString* otp = nullptr;
    const EntryString* seed = nullptr;
    const EntryString* settings = nullptr;
};

// The authenticator of a "TOTP Seed", with the period and digits of its settings when they give them;
// none when the seed is no secret or the settings ask for codes the vault cannot make (Steam's "S"
// digits, a period other than 30 or 60 seconds).
std::optional<ImportRecord> seed_authenticator(std::string_view title, std::string_view user, const OtpStrings& otp) {
    auto auth = totp_item(title, user, otp.seed->value.view());
    if (!auth || !otp.settings) return auth;
    const std::string_view set = otp.settings->value.view();
    const auto semi = set.find(';');
    if (semi == std::string_view::npos) return auth;
    const auto period = zorv_core::text::trim_unicode(set.substr(0, semi));
    auto digits = zorv_core::text::trim_unicode(set.substr(semi + 1));
    digits = zorv_core::text::trim_unicode(digits.substr(0, digits.find(';')));
    if (!totp::parse_period(period) || !totp::parse_digits(digits)) return std::nullopt;
    const auto secret = auth->field("secret");
    return ImportRecord::authenticator(std::string(auth->title()), title, user.empty() ? title : user,
                                       secret->value.as_secret()->view(), "SHA1", digits, period);
}

// Seconds from 0001-01-01 to 1970-01-01 (UTC): KDBX 4 counts times from the former.
constexpr std::int64_t KDBX4_EPOCH_OFFSET = 62'135'596'800;

// A KeePass time in Unix seconds: ISO 8601 text as KDBX 3.1 writes it ("2030-01-31T12:00:00Z"; a
// fraction of a second, and an offset such as "+02:00" in place of the "Z", as some writers give them),
// or, as KDBX 4 writes it, the Base64 of the little-endian 64-bit count of seconds since 0001-01-01.
// None for anything else.
std::optional<std::int64_t> keepass_time(std::string_view text) {
    text = zorv_core::text::trim_unicode(text);
    if (text.find('-') == std::string_view::npos) {
        const auto bytes = util::base64_decode(text);
        if (!bytes || bytes->size() != 8) return std::nullopt;
        const auto since_year_one = static_cast<std::int64_t>(zorv_core::le::read_u64(*bytes, 0));
        if (since_year_one < 0) return std::nullopt;
        return since_year_one - KDBX4_EPOCH_OFFSET;
    }
    // YYYY-MM-DDTHH:MM:SS, then an optional fraction, then "Z", an offset [+-]HH:MM, or nothing (UTC).
    const auto number = [](std::string_view in, std::size_t at, std::size_t len, int& value) {
        if (at + len > in.size()) return false;
        const auto r = std::from_chars(in.data() + at, in.data() + at + len, value);
        return r.ec == std::errc() && r.ptr == in.data() + at + len && value >= 0;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != ' ') ||
        text[13] != ':' || text[16] != ':' || !number(text, 0, 4, year) || !number(text, 5, 2, month) ||
        !number(text, 8, 2, day) || !number(text, 11, 2, hour) || !number(text, 14, 2, minute) ||
        !number(text, 17, 2, second))
        return std::nullopt;
    std::string_view rest = text.substr(19);
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
    }
    std::int64_t offset = 0; // seconds east of UTC
    if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
        int oh = 0, om = 0;
        if (!number(rest, 1, 2, oh) || !number(rest, 4, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = (rest[0] == '-' ? -1 : 1) * (oh * 3'600 + om * 60);
    } else if (rest != "Z" && !rest.empty()) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year),
                                           std::chrono::month(static_cast<unsigned>(month)),
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
    return days * 86'400 + hour * 3'600 + minute * 60 + second - offset;
}

// What an entry's <Times> say of its expiry: none when it does not expire, else the time in Unix
// seconds, or 0 when that cannot be stored (unreadable, or not after 1970) or whether the entry
// expires at all cannot be read (an <Expires> neither true nor false).
std::optional<std::int64_t> entry_expiry(std::string_view entry) {
    const auto times = between(entry, "<Times>", "</Times>");
    if (!times) return std::nullopt;
    const auto expires = between(*times, "<Expires>", "</Expires>");
    if (!expires) return std::nullopt;
    const auto on = xml_boolean(zorv_core::text::trim_unicode(*expires));
    if (!on) return 0;
    if (!*on) return std::nullopt;
    const auto when = between(*times, "<ExpiryTime>", "</ExpiryTime>");
    const auto at = when ? keepass_time(*when) : std::nullopt;
    return at && *at > 0 ? *at : 0;
}

// The row problem of one-time-password strings that make no authenticator: which fields keep them.
std::string kept_otp_detail(const std::vector<std::string>& names) {
    std::string detail = names.size() == 1 ? "one-time password cannot be used; kept as the field "
                                           : "one-time password cannot be used; kept as the fields ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) detail += i + 1 == names.size() ? " and " : ", ";
        detail += '"' + names[i] + '"';
    }
    return detail;
}

// Maps one entry under the groups whose path (below the root group) is `path`; false when `stop` asks
// to stop. Past the budget it returns with `out.over_budget()` set.
bool map_entry(std::string_view entry, std::uint32_t index, std::string_view path, std::size_t earlier_versions,
               ParseOutcome& out, StopCheck& stop) {
    const auto title = string_value(entry, "Title");
    const auto user = string_value(entry, "UserName");
    const auto password = string_value(entry, "Password");
    const auto url = string_value(entry, "URL");
    const auto notes = string_value(entry, "Notes");
    const auto read_strings = entry_strings(entry, stop);
    if (!read_strings) return false;
    const std::vector<EntryString>& strings = *read_strings;
    OtpStrings otp;
    bool custom = false;
    for (const EntryString& s : strings) {
        if (s.key == "otp" && !otp.otp) otp.otp = &s;
        else if (s.key == "TOTP Seed" && !otp.seed) otp.seed = &s;
        else if (s.key == "TOTP Settings" && !otp.settings) otp.settings = &s;
        else if (std::ranges::find(STANDARD_KEYS, s.key) == STANDARD_KEYS.end()) custom = true;
    }

    std::optional<ImportRecord> made;
    if (!title.empty() && url.empty() && user.empty() && password.empty()) {
        made = ImportRecord::of_kind(ImportRecord::ItemKind::Note, std::string(title.view()));
        made->push_text("body", notes);
    } else {
        std::string name;
        if (!title.empty()) {
            name = title.view();
        } else if (!user.empty() || !password.empty()) {
            name = url.empty() ? std::string("Imported login") : std::string(url.view());
        } else if (!url.empty()) {
            name = url.view();
        } else if (custom || otp.otp || otp.seed) {
            // Nothing but custom strings: kept as a note rather than lost.
            made = ImportRecord::of_kind(ImportRecord::ItemKind::Note, "Imported entry");
            made->push_text("body", notes);
        } else {
            out.add_error(index, "empty entry");
            return true;
        }
        if (!made) {
            made = ImportRecord::login(std::move(name), user, password, url);
            if (!zorv_core::text::trim_unicode(notes).empty()) made->push_text("notes", notes);
        }
    }
    ImportRecord& record = *made;
    // Charged from here on as it grows: its custom strings and tags may be millions.
    if (!out.track(record)) return true;
    // The files attached to an entry live in the database's binary pool; the vault has no place
    // for them, nor for the windows auto-type fills in, nor for earlier versions.
    out.leave_out("attachment", index, count_of(entry, "<Binary>"));
    out.leave_out("auto-type association", index, count_of(entry, "<Association>"));
    out.leave_out("earlier version", index, earlier_versions);
    if (const auto expiry = entry_expiry(entry)) {
        if (*expiry > 0) record.set_expires_at(*expiry);
        else out.leave_out("expiry date", index);
    }

    // Custom strings become fields of the item; protected ones stay concealed.
    for (const EntryString& s : strings) {
        if (stop.step()) return false;
        if (std::ranges::find(STANDARD_KEYS, s.key) != STANDARD_KEYS.end()) continue;
        if (&s == otp.otp || &s == otp.seed || &s == otp.settings) continue;
        record.push_extra(s.key, s.value.view(), s.protect);
        if (record.over_budget()) return true;
    }

    const std::string auth_title(record.title());
    std::optional<ImportRecord> auth;
    const EntryString* made_auth = nullptr; // the string that made it
    if (otp.otp) {
        auth = totp_item(auth_title, user.view(), otp.otp->value.view());
        if (auth) made_auth = otp.otp;
    }
    if (!auth && otp.seed) {
        auth = seed_authenticator(auth_title, user.view(), otp);
        if (auth) made_auth = otp.seed;
    }
    // One-time-password strings that made no authenticator stay with the item, the secret ones
    // concealed; when none made one, the row says where they are.
    std::vector<std::string> kept;
    for (const EntryString* s : {otp.otp, otp.seed, otp.settings}) {
        if (s == nullptr || s == made_auth ||
            (s == otp.settings && made_auth != nullptr && made_auth == otp.seed))
            continue;
        kept.push_back(record.push_extra(s->key, s->value.view(), s != otp.settings || s->protect));
    }
    if (!auth && (otp.otp || otp.seed)) out.add_error(index, kept_otp_detail(kept));

    // The entry's own tags (each kept once), then the path of the groups it lies in as a tag.
    if (const auto tags = between(entry, "<Tags>", "</Tags>")) {
        bool stopped = false;
        util::for_each_tag(util::xml_unescape(*tags, util::NumericReferences::Decode), [&](std::string_view tag) {
            if ((stopped = stop.step())) return false;
            record.add_tag(tag);
            return !record.over_budget();
        });
        if (stopped) return false;
        if (record.over_budget()) return true;
    }
    if (!path.empty()) {
        record.add_tag(path);
        if (auth) auth->add_tag(path);
    }
    out.add(std::move(record), index);
    if (auth) out.add(std::move(*auth), index);
    return true;
}

// The name of the group whose <Group> tag ends at `from`: its first <Name> before `next`, the next
// entry or group tag.
std::string group_name(std::string_view text, std::size_t from, std::size_t next) {
    const std::string_view head = text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
    const auto name = between(head, "<Name>", "</Name>");
    return name ? util::xml_unescape(*name, util::NumericReferences::Decode) : std::string();
}

} // namespace

std::expected<ParseOutcome, KdbxError> read_entries(std::string_view document, const ParseControl* control) {
    if (stop_asked(control)) return std::unexpected(KdbxError::Cancelled);
    const auto holder = without_history(document);
    const std::string_view text = holder.text.view();
    std::size_t block = 0; // the first history block not yet passed by the scan
    // Asked once per unit of work: a group level, an entry, each string and tag of an entry, and
    // every stretch of text the scan passes.
    StopCheck stop(control);
    bool stopped = false;
    const auto bin = recycle_bin(text, stop, stopped);
    if (stopped) return std::unexpected(KdbxError::Cancelled);
    ParseOutcome out(budget_of(control));
    std::uint32_t index = 0;
    // The path of the groups around the scan position, below the root group: built once per group as
    // the scan enters it (its trimmed name, when not empty, after a '/'), and cut back to where it
    // was as the scan leaves it. An entry takes it as it is, however deep it lies.
    std::string path;
    std::vector<std::size_t> path_marks; // per open group, the length of the path outside it
    std::size_t at = 0;
    // The next tag of each kind at or after `at`, found again only once the scan has passed it, so
    // that the text is searched once for each kind whatever the shape of the tree.
    std::size_t entry = text.find(ENTRY_OPEN), group = text.find(GROUP_OPEN), group_end = text.find(GROUP_CLOSE);
    const auto ahead = [&](std::size_t& pos, std::string_view tag) {
        if (pos != std::string_view::npos && pos < at) pos = text.find(tag, at);
    };
    for (;;) {
        if (stop.at(at)) return std::unexpected(KdbxError::Cancelled);
        ahead(entry, ENTRY_OPEN);
        ahead(group, GROUP_OPEN);
        ahead(group_end, GROUP_CLOSE);
        const auto next = std::min({entry, group, group_end});
        if (next == std::string_view::npos) break;
        if (next == group) {
            at = group + GROUP_OPEN.size();
            ahead(entry, ENTRY_OPEN);
            ahead(group, GROUP_OPEN);
            ahead(group_end, GROUP_CLOSE);
            const bool below_root = !path_marks.empty();
            path_marks.push_back(path.size());
            if (below_root) {
                const std::string name = group_name(text, at, std::min({entry, group, group_end}));
                const std::string_view trimmed = zorv_core::text::trim_unicode(name);
                if (!trimmed.empty()) {
                    if (!path.empty()) path.push_back('/');
                    path.append(trimmed);
                }
            }
            continue;
        }
        if (next == group_end) {
            if (!path_marks.empty()) {
                path.resize(path_marks.back());
                path_marks.pop_back();
            }
            at = group_end + GROUP_CLOSE.size();
            continue;
        }
        const auto close = text.find(ENTRY_CLOSE, entry + ENTRY_OPEN.size());
        if (close == std::string_view::npos) break;
        ++index;
        at = close + ENTRY_CLOSE.size();
        // The history blocks that stood inside this entry.
        std::size_t versions = 0;
        for (; block < holder.blocks.size() && holder.blocks[block].at <= close; ++block)
            if (holder.blocks[block].at > entry) versions += holder.blocks[block].versions;
        if (bin && entry >= bin->first && entry < bin->second) continue;
        if (!map_entry(text.substr(entry + ENTRY_OPEN.size(), close - entry - ENTRY_OPEN.size()), index, path,
                       versions, out, stop))
            return std::unexpected(KdbxError::Cancelled);
        if (out.over_budget()) return out;
    }
    return out;
}

std::expected<ParseOutcome, KdbxError> read(std::span<const std::uint8_t> file, std::string_view password,
                                            const std::optional<KeyFile>& key_file, const ParseControl* control) {
    auto text = open(file, password, key_file, control);
    if (!text) return std::unexpected(text.error());
    return read_entries(*text, control);
}

} // namespace zorv_app::import::keepass
