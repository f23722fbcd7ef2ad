#pragma once
// Import files of a given size made of what each reader looks for, over and over: the word Protected
// in a note, start tags without their ends, a header of millions of columns, a login with a million
// URLs... A reader that searched back, or again from each occurrence, or looked a field's name up
// among all the fields before it, took hours or days on such a file. Beside each reader's crafted
// files, a plain one of the same size: one record whose note is ordinary text. The readers' tests read
// the crafted files under the suite's timeout; the import benchmark sets both kinds side by side.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "import/keepass.hpp"
#include "import/keepass_entries.hpp"
#include "import/parse.hpp"

namespace zorv_app::test_support::crafted {

enum class Reader : std::uint8_t { Keepass, Csv, Bitwarden, Onepux };

struct Input {
    std::string name;  // what the file is made of
    Reader reader;
    std::string bytes; // KeePass: the decrypted document text; 1PUX: the archive; else the file itself
    std::size_t records = 0; // how many records the reader makes of it
    std::string expect = {}; // for `growth_inputs`: what the read answers
};

// `unit` repeated until the next copy would pass `size` bytes.
inline std::string repeat(std::string_view unit, std::size_t size) {
    std::string out;
    out.reserve(size);
    while (out.size() + unit.size() <= size) out.append(unit);
    return out;
}

// A one-member ZIP archive storing `data` uncompressed as `name` (the reader checks no CRC).
inline std::string stored_zip(std::string_view name, std::string_view data) {
    const auto u16 = [](std::string& s, std::uint16_t v) {
        s.push_back(static_cast<char>(v & 0xFF));
        s.push_back(static_cast<char>(v >> 8));
    };
    const auto u32 = [&u16](std::string& s, std::uint32_t v) {
        u16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        u16(s, static_cast<std::uint16_t>(v >> 16));
    };
    const auto size = static_cast<std::uint32_t>(data.size());
    std::string out;
    u32(out, 0x04034B50);
    for (const std::uint16_t v : std::initializer_list<std::uint16_t>{20, 0, 0, 0, 0}) u16(out, v); // version, flags, method, time, date
    u32(out, 0); // CRC
    u32(out, size);
    u32(out, size);
    u16(out, static_cast<std::uint16_t>(name.size()));
    u16(out, 0);
    out.append(name);
    out.append(data);
    const auto central = static_cast<std::uint32_t>(out.size());
    u32(out, 0x02014B50);
    for (const std::uint16_t v : std::initializer_list<std::uint16_t>{20, 20, 0, 0, 0, 0}) u16(out, v); // made by, needed, flags, method, time, date
    u32(out, 0);
    u32(out, size);
    u32(out, size);
    u16(out, static_cast<std::uint16_t>(name.size()));
    for (const std::uint16_t v : std::initializer_list<std::uint16_t>{0, 0, 0, 0}) u16(out, v); // extra, comment, disk, internal attributes
    u32(out, 0);
    u32(out, 0); // local header offset
    out.append(name);
    const auto central_size = static_cast<std::uint32_t>(out.size()) - central;
    u32(out, 0x06054B50);
    for (const std::uint16_t v : std::initializer_list<std::uint16_t>{0, 0, 1, 1}) u16(out, v);
    u32(out, central_size);
    u32(out, central);
    u16(out, 0);
    return out;
}

namespace detail {

inline std::string keepass_entry(std::string_view inside) {
    return "<Entry><String><Key>Title</Key><Value>T</Value></String>" + std::string(inside) + "</Entry>";
}

inline std::string keepass_document(std::string_view meta, std::string_view root) {
    return "<KeePassFile><Meta>" + std::string(meta) + "</Meta><Root><Group><Name>R</Name>" + std::string(root) +
           "</Group></Root></KeePassFile>";
}

// A KeePass document of about `size` bytes whose one entry has a note made of `unit`.
inline std::string keepass_note(std::string_view unit, std::size_t size) {
    return keepass_document("", keepass_entry("<String><Key>Notes</Key><Value>" + repeat(unit, size) +
                                              "</Value></String>"));
}

inline std::string bitwarden_login(std::string_view login, std::string_view rest, std::string_view notes = "") {
    return R"({"items":[{"id":"1","type":1,"name":"n","notes":")" + std::string(notes) +
           R"(","login":{"username":"u","password":"p")" + std::string(login) + "}" + std::string(rest) + "}]}";
}

inline std::string onepux_item(std::string_view overview, std::string_view details) {
    return stored_zip("export.data",
                      R"({"accounts":[{"vaults":[{"attrs":{"name":"V"},"items":[{"categoryUuid":"001",)"
                      R"("overview":{"title":"t","url":"https://a.example")" +
                          std::string(overview) + R"(},"details":{"loginFields":[])" + std::string(details) +
                          "}}]}]}]}");
}

} // namespace detail

// Inputs of about `size` bytes that each load one loop of the JSON readers (Bitwarden, 1PUX: its
// archive stores the document as it is, so the input's size is the document's), for the tests that
// bound how their time and memory grow: what each is made of, and what the read answers against a
// budget of a few times the larger size ("N records", or the refusal).
inline std::vector<Input> json_growth_inputs(Reader reader, std::size_t size) {
    std::vector<Input> out;
    const auto add = [&out, reader](std::string name, std::string bytes, std::string expect) {
        if (reader == Reader::Onepux) bytes = stored_zip("export.data", bytes);
        Input in{std::move(name), reader, std::move(bytes)};
        in.expect = std::move(expect);
        out.push_back(std::move(in));
    };
    const auto records = [](std::size_t n) { return std::to_string(n) + " records"; };
    // `unit` with its number for `{}`, repeated until the next would pass `bytes`, comma-separated.
    const auto numbered = [](std::string_view unit, std::size_t bytes) {
        std::string list;
        const std::size_t at = unit.find("{}");
        for (std::size_t n = 0; list.size() < bytes; ++n)
            list += (n ? "," : "") + std::string(unit.substr(0, at)) + std::to_string(n) + std::string(unit.substr(at + 2));
        return list;
    };
    // `unit` repeated, comma-separated: `count` of it, or as many as `bytes` hold.
    const auto listed = [](std::string_view unit, std::size_t bytes) {
        std::string list;
        while (list.size() + unit.size() + 1 <= bytes) (list += list.empty() ? "" : ",") += unit;
        return list;
    };
    const std::size_t half = size / 2;
    const std::string long_number = "1." + std::string(4000, '0');
    if (reader == Reader::Bitwarden) {
        // A note with a member it does not read, as exports write them: 66 bytes a record.
        const std::string note = R"({"type":2,"name":"n","revisionDate":"2024-01-01T00:00:00.000Z"})";
        const auto login = [](std::string_view inside, std::string_view beside = "") {
            return R"({"items":[{"type":1,"name":"n","login":{"username":"u")" + std::string(inside) + "}" +
                   std::string(beside) + "}]}";
        };
        const std::string tiny = R"({"type":2,"name":"n","folderId":"f"})";
        add("bitwarden a long folder name given to every item",
            R"({"folders":[{"id":"f","name":")" + std::string(half, 'n') + R"("}],"items":[)" + listed(tiny, half) + "]}",
            "too_large_for_vault");
        add("bitwarden one item naming one collection again and again",
            R"({"collections":[{"id":"c","name":"C"}],"items":[{"type":2,"name":"n","collectionIds":[)" +
                listed(R"("c")", size) + "]}]}",
            records(1));
        add("bitwarden one item naming every collection",
            R"({"collections":[)" + numbered(R"({"id":"c{}","name":"C"})", half) +
                R"(],"items":[{"type":2,"name":"n","collectionIds":[)" + numbered(R"("c{}")", half / 3) + "]}]}",
            records(1));
        add("bitwarden collection ids the export does not name",
            R"({"items":[{"type":2,"name":"n","collectionIds":[)" + listed(R"("x")", size) + "]}]}", records(1));
        const std::string filed = numbered(R"({"type":2,"name":"n","folderId":"f{}"})", half);
        add("bitwarden folders named by every item",
            R"({"folders":[)" + numbered(R"({"id":"f{}","name":"F"})", half) + R"(],"items":[)" + filed + "]}",
            records(static_cast<std::size_t>(std::ranges::count(filed, '{'))));
        add("bitwarden small items", R"({"items":[)" + listed(note, size) + "]}", records(size / (note.size() + 1)));
        add("bitwarden empty items", R"({"items":[)" + listed("{}", size) + "]}", records(0));
        add("bitwarden items that are no objects", R"({"items":[)" + listed("0", size) + "]}", records(0));
        add("bitwarden a login of many URIs", login(R"(,"uris":[)" + listed(R"({"uri":"b"})", size) + "]"),
            records(1));
        add("bitwarden custom fields of one name",
            login("", R"(,"fields":[)" + listed(R"({"name":"f","value":"v","type":0})", size) + "]"), records(1));
        add("bitwarden custom fields of distinct names",
            login("", R"(,"fields":[)" + numbered(R"({"name":"f{}","value":"v"})", size) + "]"), records(1));
        add("bitwarden passkeys", login(R"(,"fido2Credentials":[)" + listed("{}", size) + "]"), records(1));
        add("bitwarden earlier passwords", login("", R"(,"passwordHistory":[)" + listed("{}", size) + "]"),
            records(1));
        add("bitwarden one member given again and again", login("", "," + listed(R"("notes":"n")", size)),
            records(1));
        add("bitwarden brackets nested deep in a member it does not read",
            login("", R"(,"attachments":)" + repeat("[", half) + repeat("]", half)), records(1));
        add("bitwarden empty objects in a member it does not read",
            login("", R"(,"attachments":[)" + listed("{}", size) + "]"), records(1));
        add("bitwarden long numbers in a member it does not read",
            login("", R"(,"attachments":[)" + listed(long_number, size) + "]"), records(1));
        add("bitwarden white space", login("", "," + std::string(size, ' ') + R"("x":0)"), records(1));
        add("bitwarden a number of many digits", login("", R"(,"x":1.)" + std::string(size, '0')), "not_this_format");
        return out;
    }
    if (reader == Reader::Onepux) {
        const auto document = [](std::string_view vaults) { return R"({"accounts":[{"vaults":[)" + std::string(vaults) + "]}]}"; };
        const auto item = [&document](std::string_view overview, std::string_view details) {
            return document(R"({"attrs":{"name":"V"},"items":[{"categoryUuid":"001","overview":{"title":"t")" +
                            std::string(overview) + R"(},"details":{"loginFields":[])" + std::string(details) + "}}]}");
        };
        const std::string note = R"({"categoryUuid":"003","overview":{"title":"n"}})";
        const std::string one = R"({"items":[)" + note + "]}";
        add("1pux a long vault name given to every item",
            document(R"({"attrs":{"name":")" + std::string(half, 'n') + R"("},"items":[)" + listed(note, half) + "]}"),
            "too_large_for_vault");
        add("1pux an item of one tag again and again", item(R"(,"tags":[)" + listed(R"("t")", size) + "]", ""),
            records(1));
        add("1pux an item of distinct tags", item(R"(,"tags":[)" + numbered(R"("t{}")", size) + "]", ""), records(1));
        add("1pux an item of many URLs", item(R"(,"urls":[)" + listed(R"({"url":"b"})", size) + "]", ""), records(1));
        add("1pux login fields of one name",
            item("", R"(,"loginFields":[)" + listed(R"({"name":"f","value":"v"})", size) + "]"), records(1));
        add("1pux section fields of one title",
            item("", R"(,"sections":[{"fields":[)" + listed(R"({"title":"f","value":{"string":"v"}})", size) + "]}]"),
            records(1));
        add("1pux sections of one field each",
            item("", R"(,"sections":[)" + listed(R"({"fields":[{"title":"f","value":"v"}]})", size) + "]"), records(1));
        add("1pux a value object of many members",
            item("", R"(,"sections":[{"fields":[{"title":"f","value":{)" + numbered(R"("k{}":"v")", size) + "}}]}]"),
            records(1));
        add("1pux earlier passwords", item("", R"(,"passwordHistory":[)" + listed("{}", size) + "]"), records(1));
        add("1pux small items", document(R"({"items":[)" + listed(note, size) + "]}"),
            records(size / (note.size() + 1)));
        add("1pux empty items", document(R"({"items":[)" + listed("{}", size) + "]}"), records(0));
        add("1pux empty vaults", document(listed("{}", size) + "," + one), records(1));
        add("1pux named vaults", document(numbered(R"({"attrs":{"name":"v{}"}})", size) + "," + one), records(1));
        add("1pux empty accounts", R"({"accounts":[)" + listed("{}", size) + R"(,{"vaults":[)" + one + "]}]}",
            records(1));
        add("1pux brackets nested deep in an item",
            item("", R"(,"x":)" + repeat("[", half) + repeat("]", half)), records(1));
        add("1pux empty objects in an item", item("", R"(,"x":[)" + listed("{}", size) + "]"), records(1));
        add("1pux long numbers in an item", item("", R"(,"x":[)" + listed(long_number, size) + "]"), records(1));
        add("1pux a number of many digits", item("", R"(,"x":1.)" + std::string(size, '0')), "damaged");
        return out;
    }
    return out;
}

// An ordinary export of a JSON reader, about `size` bytes: many logins with a title, a user name, a
// password and a URL, as a real file holds them; the measure of what a crafted input of the same size
// may cost.
inline Input json_ordinary_input(Reader reader, std::size_t size) {
    std::string items;
    std::size_t n = 0;
    for (; items.size() < size; ++n) {
        const std::string i = std::to_string(n);
        if (n > 0) items += ",";
        if (reader == Reader::Bitwarden)
            items += R"({"id":"id-)" + i + R"(","type":1,"name":"Site )" + i + R"(","login":{"username":"user)" + i +
                     R"(@example.org","password":"pw-)" + i + R"(-Xq!9","uris":[{"uri":"https://site)" + i +
                     R"(.example.org/login"}]}})";
        else
            items += R"({"categoryUuid":"001","overview":{"title":"Site )" + i + R"(","url":"https://site)" + i +
                     R"(.example.org/login"},"details":{"loginFields":[{"designation":"username","value":"user)" + i +
                     R"(@example.org"},{"designation":"password","value":"pw-)" + i + R"(-Xq!9"}]}})";
    }
    if (reader == Reader::Bitwarden) return {"bitwarden ordinary items", reader, R"({"items":[)" + items + "]}", n};
    return {"1pux ordinary items", reader,
            stored_zip("export.data", R"({"accounts":[{"vaults":[{"attrs":{"name":"V"},"items":[)" + items + "]}]}]}"), n};
}

// The crafted files of every reader, each about `size` bytes.
inline std::vector<Input> crafted_inputs(std::size_t size) {
    using detail::keepass_document;
    using detail::keepass_entry;
    using detail::keepass_note;
    const std::string bin_meta =
        "<RecycleBinEnabled>True</RecycleBinEnabled><RecycleBinUUID>Ymlu</RecycleBinUUID>";
    std::vector<Input> out;
    for (const std::string_view unit : {std::string_view("Protected"), std::string_view(" Protected=\"True\">"),
                                        std::string_view("&lt;Value Protected=\"True\"&gt;"),
                                        std::string_view("&amp;&#x41;&lt;/Key&gt;")})
        out.push_back({"keepass note of " + std::string(unit), Reader::Keepass, keepass_note(unit, size), 1});
    // Start tags with no end tag until the last of them.
    out.push_back({"keepass <String> without ends", Reader::Keepass,
                   keepass_document("", keepass_entry(repeat("<String>", size) + "</String>")), 1});
    out.push_back({"keepass <Group><UUID> without ends", Reader::Keepass,
                   keepass_document(bin_meta, repeat("<Group><UUID>x", size) + "</UUID>" + keepass_entry("")), 1});
    out.push_back({"keepass groups nested in the bin", Reader::Keepass,
                   keepass_document(bin_meta, "<Group><UUID>Ymlu</UUID>" + repeat("<Group>", size / 15 * 7) +
                                                  repeat("</Group>", size / 15 * 8) + "</Group>" + keepass_entry("")),
                   1});
    out.push_back({"keepass custom strings of one name", Reader::Keepass,
                   keepass_document("", keepass_entry(repeat("<String><Key>K</Key><Value>v</Value></String>", size))),
                   1});

    // A header of a million columns more than the login takes, then short rows; and one row that
    // fills them all, under one repeated name.
    const std::string wide = "url,username,password" + repeat(",x", size / 2) + "\n";
    out.push_back({"csv short rows under a wide header", Reader::Csv, wide + repeat("u,n,p\n", size / 2),
                   (size / 2) / 6});
    out.push_back({"csv one row filling a wide header", Reader::Csv, wide + "u,n,p" + repeat(",v", size / 2) + "\n", 1});
    out.push_back({"csv doubled quotes", Reader::Csv, "url,username,password\nu,n,\"" + repeat("\"\"", size) + "\"\n", 1});
    out.push_back({"csv line feeds", Reader::Csv, "url,username,password\n" + repeat("\n", size) + "u,n,p\n", 1});

    out.push_back({"bitwarden login of many URLs", Reader::Bitwarden,
                   detail::bitwarden_login(R"(,"uris":[{"uri":"a"})" + repeat(R"(,{"uri":"b"})", size) + "]", ""), 1});
    out.push_back({"bitwarden custom fields of one name", Reader::Bitwarden,
                   detail::bitwarden_login("", R"(,"fields":[{"name":"f","value":"v","type":0})" +
                                                   repeat(R"(,{"name":"f","value":"v","type":0})", size) + "]"),
                   1});
    out.push_back({"bitwarden nested brackets", Reader::Bitwarden,
                   detail::bitwarden_login("", R"(,"attachments":)" + repeat("[", size / 2) + repeat("]", size / 2)), 1});

    out.push_back({"1pux item of many URLs", Reader::Onepux,
                   detail::onepux_item(R"(,"urls":[{"url":"b"})" + repeat(R"(,{"url":"b"})", size) + "]", ""), 1});
    out.push_back({"1pux section fields of one title", Reader::Onepux,
                   detail::onepux_item("", R"(,"sections":[{"fields":[{"title":"f","value":{"string":"v"}})" +
                                               repeat(R"(,{"title":"f","value":{"string":"v"}})", size) + "]}]"),
                   1});
    return out;
}

// Inputs of about `size` bytes that each load one loop of a reader, for the tests that bound how the
// readers' time and memory grow: what each is made of, and what the reader answers for it at 4 MiB
// read against a budget of 16 MiB ("N records", or the refusal past the budget: a name copied into
// every record, or hundreds of thousands of records).
inline std::vector<Input> growth_inputs(Reader reader, std::size_t size) {
    using detail::keepass_document;
    using detail::keepass_entry;
    if (reader == Reader::Bitwarden || reader == Reader::Onepux) return json_growth_inputs(reader, size);
    std::vector<Input> out;
    const auto add = [&out, reader](std::string name, std::string bytes, std::string expect) {
        Input in{std::move(name), reader, std::move(bytes)};
        in.expect = std::move(expect);
        out.push_back(std::move(in));
    };
    const auto records = [](std::size_t n) { return std::to_string(n) + " records"; };
    const std::string title_only = keepass_entry("");
    const std::size_t half = size / 2;
    if (reader == Reader::Keepass) {
        const std::size_t entries = half / title_only.size();
        // Group levels: every entry below them lies as deep as the file can nest.
        const std::string_view named = "<Group><Name>g</Name>";
        const std::size_t named_depth = half / named.size();
        add("keepass entries below named groups nested deep",
            keepass_document("", repeat(named, named_depth * named.size()) + repeat(title_only, half) +
                                     repeat("</Group>", named_depth * 8)),
            "too_large_for_vault");
        add("keepass entries below unnamed groups nested deep",
            keepass_document("", repeat("<Group>", half) + repeat(title_only, half) + repeat("</Group>", half)),
            records(entries));
        add("keepass a long group name given to every entry",
            keepass_document("", "<Group><Name>" + std::string(half, 'n') + "</Name>" + repeat(title_only, half) +
                                     "</Group>"),
            "too_large_for_vault");
        std::string distinct;
        for (std::size_t n = 0; distinct.size() < size; ++n) distinct += "t" + std::to_string(n) + ";";
        add("keepass an entry of distinct tags", keepass_document("", keepass_entry("<Tags>" + distinct + "</Tags>")),
            records(1));
        add("keepass an entry of one tag repeated",
            keepass_document("", keepass_entry("<Tags>" + repeat("t;", size) + "</Tags>")), records(1));
        add("keepass small entries", keepass_document("", repeat(title_only, size)),
            records(size / title_only.size()));
        add("keepass empty entries", keepass_document("", repeat("<Entry></Entry>", size)), records(0));
        std::string strings;
        for (std::size_t n = 0; strings.size() < size; ++n)
            strings += "<String><Key>K" + std::to_string(n) + "</Key><Value>v</Value></String>";
        add("keepass custom strings of distinct names", keepass_document("", keepass_entry(strings)), records(1));
        add("keepass protected values",
            keepass_document("", keepass_entry(repeat("<String><Key>P</Key><Value Protected=\"True\">QUFB</Value></String>", size))),
            records(1));
        const std::string with_history =
            keepass_entry("<History>" + title_only + title_only + "</History>");
        add("keepass entries with history", keepass_document("", repeat(with_history, size)),
            records(size / with_history.size()));
        add("keepass attachments and associations",
            keepass_document("", keepass_entry(repeat("<Binary>x</Binary><Association>y</Association>", size))),
            records(1));
        add("keepass groups beside the recycle bin",
            keepass_document("<RecycleBinEnabled>True</RecycleBinEnabled><RecycleBinUUID>Ymlu</RecycleBinUUID>",
                             repeat("<Group><UUID>x</UUID></Group>", size) + title_only),
            records(1));
        return out;
    }
    if (reader == Reader::Csv) {
        const std::string wide = "url,username,password" + repeat(",x", half) + "\n";
        add("csv one row filling a header of many columns", wide + "u,n,p" + repeat(",v", half) + "\n",
            "too_large_for_vault");
        add("csv short rows under a header of many columns", wide + repeat("u,n,p\n", half),
            "too_large_for_vault");
        add("csv a long column name given to every row",
            "url,username,password," + std::string(half, 'h') + "\n" + repeat("u,n,p,v\n", half),
            "too_large_for_vault");
        add("csv tiny rows", "url,username,password\n" + repeat("u,n,p\n", size), "too_large_for_vault");
        add("csv blank lines", "url,username,password\n" + repeat("\n", size) + "u,n,p\n", records(1));
        add("csv doubled quotes in every cell",
            "url,username,password\n" + repeat("\"u\"\"\",\"n\"\"\",\"p\"\"\"\n", size),
            "too_large_for_vault");
        add("csv one quoted cell over many lines", "url,username,password\nu,n,\"" + repeat("a\n", size) + "\"\n",
            records(1));
        add("csv bookkeeping columns", "url,username,password" + repeat(",guid", half) + "\nu,n,p" +
                                           repeat(",1", half * 2 / 5) + "\n",
            records(1));
        return out;
    }
    return out;
}

// A plain file of each reader, about `size` bytes: one record whose note is ordinary text.
inline Input plain_input(Reader reader, std::size_t size) {
    const std::string note = repeat("plain text ", size);
    switch (reader) {
    case Reader::Keepass: return {"keepass plain note", reader, detail::keepass_note("plain text ", size), 1};
    case Reader::Csv: return {"csv plain note", reader, "url,username,password,note\nu,n,p," + note + "\n", 1};
    case Reader::Bitwarden:
        return {"bitwarden plain note", reader, detail::bitwarden_login("", "", note), 1};
    case Reader::Onepux:
        return {"1pux plain note", reader, detail::onepux_item("", R"(,"notesPlain":")" + note + "\""), 1};
    }
    return {};
}

// An ordinary export of each reader, about `size` bytes: many logins with a title, a user name, a
// password and a URL, as a real file holds them; the measure of what a crafted input of the same size
// may cost.
inline Input ordinary_input(Reader reader, std::size_t size) {
    std::string out;
    std::size_t n = 0;
    if (reader == Reader::Keepass) {
        std::string entries;
        for (; entries.size() < size; ++n) {
            const std::string i = std::to_string(n);
            entries += "<Entry><String><Key>Title</Key><Value>Site " + i +
                       "</Value></String><String><Key>UserName</Key><Value>user" + i +
                       "@example.org</Value></String><String><Key>Password</Key><Value>pw-" + i +
                       "-Xq!9</Value></String><String><Key>URL</Key><Value>https://site" + i +
                       ".example.org/login</Value></String></Entry>";
        }
        return {"keepass ordinary entries", reader, detail::keepass_document("", entries), n};
    }
    if (reader == Reader::Csv) {
        out = "name,url,username,password\n";
        for (; out.size() < size; ++n) {
            const std::string i = std::to_string(n);
            out += "Site " + i + ",https://site" + i + ".example.org/login,user" + i + "@example.org,pw-" + i + "-Xq!9\n";
        }
        return {"csv ordinary rows", reader, std::move(out), n};
    }
    return json_ordinary_input(reader, size);
}

// The reader's records, or why it read none ("cancelled" when `control` stopped it,
// "too_large_for_vault" past its budget): a KeePass document goes through the decryption of its
// protected values and the mapping of its entries, any other file through the parse entry. Without a
// control the budget has no limit, so that a file of more records than a vault takes is read whole.
inline std::expected<import::ParseOutcome, std::string> read(const Input& input,
                                                             const import::ParseControl* control = nullptr) {
    namespace kp = import::keepass;
    import::ParseControl unbounded;
    unbounded.budget = UINT64_MAX;
    if (control == nullptr) control = &unbounded;
    if (input.reader == Reader::Keepass) {
        const auto failed = [](kp::KdbxError e) {
            return e == kp::KdbxError::Cancelled ? std::string("cancelled")
                                                 : "KeePass error " + std::to_string(static_cast<int>(e));
        };
        // Any key will do: only values marked protected are decrypted with its stream.
        static constexpr std::array<std::uint8_t, 32> stream_key{};
        auto text = kp::unprotect_values(input.bytes, 2, stream_key, control);
        if (!text) return std::unexpected(failed(text.error()));
        auto out = kp::read_entries(*text, control);
        if (!out) return std::unexpected(failed(out.error()));
        if (out->over_budget()) return std::unexpected(std::string("too_large_for_vault"));
        return std::move(*out);
    }
    const auto format = input.reader == Reader::Csv         ? import::ImportFormat::Chrome
                        : input.reader == Reader::Bitwarden ? import::ImportFormat::Bitwarden
                                                            : import::ImportFormat::OnePassword;
    auto out = import::parse_bytes(
        format, std::span(reinterpret_cast<const std::uint8_t*>(input.bytes.data()), input.bytes.size()),
        std::nullopt, std::nullopt, control);
    if (!out) return std::unexpected(std::string(import::reason_name(out.error().reason)));
    return std::move(*out);
}

} // namespace zorv_app::test_support::crafted
