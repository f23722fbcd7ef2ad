// Every reader on files of 16 MiB made of the words and signs it looks for: each reads them in about
// the time of plain text (its figures are in the import benchmark), where a reader that searched back
// or again from each occurrence took hours and met the suite's timeout. And a stop asked while a
// reader walks a large file ends it with nothing read.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "import/parse.hpp"
#include "support/crafted_imports.hpp"

namespace {

namespace crafted = zorv_app::test_support::crafted;
using namespace zorv_app::import;

// Under the sanitizers every byte costs many times as much: 2 MiB there, where a reader that searched
// back from each occurrence still took most of an hour.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t SIZE = std::size_t{2} << 20;
#else
constexpr std::size_t SIZE = std::size_t{16} << 20;
#endif
using crafted::read;

void reads_every_crafted_file_of(crafted::Reader reader) {
    for (const crafted::Input& input : crafted::crafted_inputs(SIZE)) {
        if (input.reader != reader) continue;
        SCOPED_TRACE(input.name);
        const auto out = read(input);
        ASSERT_TRUE(out.has_value()) << out.error();
        EXPECT_EQ(out->records.size(), input.records);
    }
}

TEST(CraftedInput, KeepassReadsItsOwnWordsInLinearTime) { reads_every_crafted_file_of(crafted::Reader::Keepass); }
TEST(CraftedInput, CsvReadsItsOwnSignsInLinearTime) { reads_every_crafted_file_of(crafted::Reader::Csv); }
TEST(CraftedInput, BitwardenReadsItsOwnSignsInLinearTime) { reads_every_crafted_file_of(crafted::Reader::Bitwarden); }
TEST(CraftedInput, OnepuxReadsItsOwnSignsInLinearTime) { reads_every_crafted_file_of(crafted::Reader::Onepux); }

// A field name given a hundred thousand times is stored under as many names, each once: "K", "K 2"...
TEST(CraftedInput, RepeatedFieldNamesAreAllKeptUnderNumberedNames) {
    const auto inputs = crafted::crafted_inputs(std::size_t{4} << 20);
    const auto it = std::ranges::find(inputs, std::string("keepass custom strings of one name"), &crafted::Input::name);
    ASSERT_NE(it, inputs.end());
    const auto out = read(*it);
    ASSERT_TRUE(out.has_value()) << out.error();
    ASSERT_EQ(out->records.size(), 1u);
    const auto fields = out->records[0].fields();
    const std::size_t strings = (it->bytes.size() - 200) / std::string_view("<String><Key>K</Key><Value>v</Value></String>").size();
    ASSERT_GE(fields.size(), strings);
    std::set<std::string> names;
    for (const auto& f : fields) EXPECT_TRUE(names.insert(f.name).second) << f.name;
    EXPECT_TRUE(names.contains("K"));
    EXPECT_TRUE(names.contains("K 2"));
    EXPECT_TRUE(names.contains("K " + std::to_string(fields.size() - 5)));
}

// A stop asked once the read is under way ends it as cancelled, whichever reader walks the file.
TEST(CraftedInput, AStopEndsEveryReaderWhileItWalksTheFile) {
    for (const crafted::Reader reader :
         {crafted::Reader::Keepass, crafted::Reader::Csv, crafted::Reader::Bitwarden, crafted::Reader::Onepux}) {
        crafted::Input input = crafted::plain_input(reader, SIZE);
        SCOPED_TRACE(input.name);
        int asked = 0;
        ParseControl control;
        control.budget = UINT64_MAX; // a 16 MiB note is more than a vault takes
        control.cancelled = [&asked] { return ++asked > 1; };
        const auto stopped = read(input, &control);
        ASSERT_FALSE(stopped.has_value());
        EXPECT_EQ(stopped.error(), "cancelled");
        EXPECT_GE(asked, 2);

        // Never asked to stop, the same file is read whole.
        ParseControl go_on;
        go_on.budget = UINT64_MAX;
        go_on.cancelled = [] { return false; };
        EXPECT_TRUE(read(input, &go_on).has_value());
    }
}

} // namespace
