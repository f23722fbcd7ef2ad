#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "format_fixture.hpp"

namespace {
std::string hex(std::span<const std::uint8_t> b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const auto x : b) {
        out += digits[x >> 4];
        out += digits[x & 15];
    }
    return out;
}
} // namespace

// The layout read back by an independent XChaCha20-Poly1305 implementation, from the table alone: a
// wrong offset or associated data that our own seal and open agreed on would still show up here.
TEST(FormatOracle, PythonReadsTheImageFromTheLayoutAlone) {
    const format_test::Vault vault;
    char dir_template[] = "/tmp/zorv-format-oracle-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir(dir_template);
    {
        std::ofstream img(dir / "vault.img", std::ios::binary);
        img.write(reinterpret_cast<const char*>(vault.image.data()),
                  static_cast<std::streamsize>(vault.image.size()));
        std::ofstream facts(dir / "facts.txt");
        facts << "password_kek=" << hex(vault.password_kek.bytes())
              << "\nrecovery_kek=" << hex(vault.recovery_kek.bytes())
              << "\nduress_kek=" << hex(vault.duress_kek.bytes())
              << "\nmain_key=" << hex(vault.main_key.bytes())
              << "\ndecoy_key=" << hex(vault.decoy_key.bytes())
              << "\npassword_slot=" << int(vault.password_slot)
              << "\nrecovery_slot=" << int(vault.recovery_slot) << "\nduress_slot=" << int(vault.duress_slot)
              << "\nmain_region=" << int(vault.main_region) << "\ndecoy_region=" << int(vault.decoy_region)
              << "\nmain_payload=" << hex(vault.main_payload)
              << "\ndecoy_payload=" << hex(vault.decoy_payload) << "\n";
    }
    const std::string cmd = std::string(ZORV_PYTHON) + " " + ZORV_TEST_SCRIPTS_DIR + "/format_oracle.py " +
                            dir.string() + " 2>&1";
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe) != nullptr)
        output += buf;
    const int status = pclose(pipe);
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output, "ok\n");
}
