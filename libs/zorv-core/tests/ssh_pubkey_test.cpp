#include <gtest/gtest.h>

#include <string>

#include "test_process.hpp"
#include "zorv/core/ssh_pubkey.hpp"

namespace {

using namespace zorv_core::test;
using zorv_core::ssh_pubkey::wire_blob;

// Generates a key of the given ssh-keygen type in `dir` and returns its public line.
std::string keygen(const ScratchDir& dir, const std::string& name, const std::string& type_args) {
    const std::string key = dir.file(name);
    const auto r =
        run_shell("ssh-keygen -q " + type_args + " -N '' -C 'test@zorv' -f '" + key + "' </dev/null");
    EXPECT_EQ(r.status, 0) << "ssh-keygen " << type_args;
    std::string line = read_file(key + ".pub");
    while (!line.empty() && line.back() == '\n')
        line.pop_back();
    return line;
}

std::string token(const std::string& line, int index) {
    std::size_t start = 0;
    for (int i = 0; i < index; ++i)
        start = line.find(' ', start) + 1;
    return line.substr(start, line.find(' ', start) - start);
}

TEST(WireBlob, Ed25519LineGivesTheBytesBase64Decodes) {
    ScratchDir dir;
    for (int i = 0; i < 3; ++i) {
        const std::string line = keygen(dir, "k" + std::to_string(i), "-t ed25519");
        const std::string data = token(line, 1);
        ASSERT_EQ(data.size(), 68u);
        write_file(dir.file("data"), data);
        const auto decoded = run_shell("base64 -d '" + dir.file("data") + "'");
        ASSERT_EQ(decoded.status, 0);

        const auto blob = wire_blob(line);
        ASSERT_TRUE(blob) << line;
        EXPECT_EQ(std::string(blob->begin(), blob->end()), decoded.out);
        ASSERT_EQ(blob->size(), 51u);
        EXPECT_EQ((*blob)[3], 0x0b);

        // Other white space between tokens, leading white space and no comment give the same blob.
        for (const std::string& variant : {"ssh-ed25519  " + data + "\tcomment x", "\t ssh-ed25519\t" + data,
                                           "ssh-ed25519 " + data + "\r\n"}) {
            const auto same = wire_blob(variant);
            ASSERT_TRUE(same) << variant;
            EXPECT_EQ(*same, *blob);
        }
    }
}

TEST(WireBlob, OtherKeyTypesGiveNothing) {
    ScratchDir dir;
    const std::string rsa = keygen(dir, "rsa", "-t rsa -b 2048");
    const std::string ecdsa = keygen(dir, "ecdsa", "-t ecdsa -b 256");
    ASSERT_TRUE(rsa.starts_with("ssh-rsa "));
    ASSERT_TRUE(ecdsa.starts_with("ecdsa-sha2-nistp256 "));
    EXPECT_FALSE(wire_blob(rsa));
    EXPECT_FALSE(wire_blob(ecdsa));
    // Relabelling another key's data as Ed25519 does not get past the layout check either.
    EXPECT_FALSE(wire_blob("ssh-ed25519 " + token(rsa, 1)));
    EXPECT_FALSE(wire_blob("ssh-ed25519 " + token(ecdsa, 1)));
}

TEST(WireBlob, DamagedLinesGiveNothing) {
    ScratchDir dir;
    const std::string line = keygen(dir, "k", "-t ed25519");
    const std::string data = token(line, 1);
    const std::vector<std::string> bad = {
        "SSH-ED25519 " + data, // key type is case-sensitive
        "ssh-ed25519",         // no key data
        "ssh-ed25519   ",
        "ssh-ed25519 ====",                                          // nothing left after the padding
        "ssh-ed25519 " + data.substr(0, 64),                         // truncated: 48 bytes
        "ssh-ed25519 " + data.substr(0, 67),                         // truncated by one character
        "ssh-ed25519 " + data + "AAAA",                              // three bytes too many
        "ssh-ed25519 " + data.substr(0, 10) + "*" + data.substr(11), // not base64
        "ssh-ed25519 " + data.substr(0, 34) + "=" + data.substr(34), // padding in the middle
        "restrict ssh-ed25519 " + data,                              // options in front are not accepted
        "",
    };
    for (const auto& l : bad)
        EXPECT_FALSE(wire_blob(l)) << l;
}

TEST(WireBlob, LayoutChecks) {
    // Build blobs by hand: the type string, the key length and the total length must all be exact.
    auto b64 = [](std::string bytes) {
        ScratchDir dir;
        write_file(dir.file("b"), bytes);
        auto r = run_shell("base64 -w0 '" + dir.file("b") + "'");
        return r.out;
    };
    const std::string key(32, '\x11');
    const std::string good = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x20", 19) + key;
    ASSERT_TRUE(wire_blob("ssh-ed25519 " + b64(good)));
    const std::string wrong_type = std::string("\0\0\0\x0bssh-ed25518\0\0\0\x20", 19) + key;
    const std::string wrong_len = std::string("\0\0\0\x0bssh-ed25519\0\0\0\x1f", 19) + key;
    for (const auto& blob : {wrong_type, wrong_len, good + "x", good.substr(0, 50)})
        EXPECT_FALSE(wire_blob("ssh-ed25519 " + b64(blob)));
    // Trailing "=" are dropped, however many.
    EXPECT_TRUE(wire_blob("ssh-ed25519 " + b64(good) + "=="));
}

TEST(WireBlob, LeftOverBitsMustBeZero) {
    ScratchDir dir;
    const std::string data = token(keygen(dir, "k", "-t ed25519"), 1);
    // 68 characters carry exactly 51 bytes; a 69th character adds 6 left-over bits.
    EXPECT_TRUE(wire_blob("ssh-ed25519 " + data + "A"));
    EXPECT_FALSE(wire_blob("ssh-ed25519 " + data + "B"));
}

} // namespace
