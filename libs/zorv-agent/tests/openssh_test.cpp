// The agent against the OpenSSH tools: ssh-add, ssh-keygen -Y and a real login to a throwaway sshd.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "openssh_keys.hpp"
#include "running_agent.hpp"
#include "sshd_server.hpp"
#include "test_process.hpp"

namespace {

using namespace zorv_agent;
using namespace zorv_agent::test;
using zorv_core::test::run_shell;
using zorv_core::test::ScratchDir;

class OpenSshTools : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(agent.listening());
        key = openssh::generate(keys, "id_ed25519", "deploy key");
        ASSERT_TRUE(key);
        agent.provider().add(key_for(key->seed, "deploy key", {listen::system_wall_time().secs + 600, 0}));
    }
    zorv_core::test::ProcessResult in_agent(const std::string& command) const {
        return run_shell(agent.auth_sock_env() + command + " 2>&1 </dev/null");
    }

    ScratchDir keys;
    RunningAgent agent;
    std::optional<openssh::GeneratedKey> key;
};

TEST_F(OpenSshTools, SshAddListsTheKeyAsSshKeygenPrintsIt) {
    const auto fingerprint = run_shell("ssh-keygen -lf '" + key->private_path + ".pub'");
    ASSERT_EQ(fingerprint.status, 0);
    const auto listed = in_agent("ssh-add -l");
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, fingerprint.out);
    EXPECT_EQ(listed.out.rfind("256 SHA256:", 0), 0u);

    const auto lines = in_agent("ssh-add -L");
    EXPECT_EQ(lines.status, 0);
    EXPECT_EQ(lines.out, key->public_line + "\n");
}

TEST_F(OpenSshTools, ChangesAreRefusedAndTheAgentKeepsAnswering) {
    const std::string askpass = keys.file("askpass");
    zorv_core::test::write_file(askpass, "#!/bin/sh\necho lock-password\n");
    ::chmod(askpass.c_str(), 0700);
    const std::string with_askpass = "SSH_ASKPASS='" + askpass + "' SSH_ASKPASS_REQUIRE=force DISPLAY=:0 ";
    for (const std::string& change : {std::string("ssh-add -D"), with_askpass + "ssh-add -x",
                                      "ssh-add '" + key->private_path + "'"}) {
        const auto r = in_agent(change);
        EXPECT_NE(r.status, 0) << change << "\n" << r.out;
        const auto listed = in_agent("ssh-add -L");
        EXPECT_EQ(listed.out, key->public_line + "\n") << "after " << change;
    }
}

TEST_F(OpenSshTools, SshKeygenSignsThroughTheAgentWithOnlyThePublicKey) {
    zorv_core::test::write_file(keys.file("message"), "release 1.2.3\n");
    const std::string pub = key->private_path + ".pub";
    ::unlink(key->private_path.c_str()); // only the agent holds the private key now
    const auto signed_ = in_agent("ssh-keygen -Y sign -f '" + pub + "' -n file '" + keys.file("message") + "'");
    ASSERT_EQ(signed_.status, 0) << signed_.out;

    zorv_core::test::write_file(keys.file("allowed"), "ci@zorv " + key->public_line + "\n");
    const auto verified = run_shell("ssh-keygen -Y verify -f '" + keys.file("allowed") + "' -I ci@zorv -n file -s '" +
                                    keys.file("message") + ".sig' < '" + keys.file("message") + "' 2>&1");
    EXPECT_EQ(verified.status, 0) << verified.out;
    EXPECT_EQ(verified.out.rfind("Good \"file\" signature", 0), 0u) << verified.out;

    // A changed message does not verify: the signature covers what was signed.
    zorv_core::test::write_file(keys.file("other"), "release 1.2.4\n");
    const auto tampered = run_shell("ssh-keygen -Y verify -f '" + keys.file("allowed") + "' -I ci@zorv -n file -s '" +
                                    keys.file("message") + ".sig' < '" + keys.file("other") + "' 2>&1");
    EXPECT_NE(tampered.status, 0);
}

TEST_F(OpenSshTools, AKeyServedUnderAnotherKeysBlobDoesNotSign) {
    // A served key whose seed is this fixture's key but whose blob is another key's: ssh-keygen asks
    // for a signature under the other key and gets none, while the true pair still signs.
    const auto other = openssh::generate(keys, "id_other", "other key");
    ASSERT_TRUE(other);
    auto mismatched = AgentKey::make(*sign::public_blob_of(other->seed), "other key",
                                     zorv_crypto::SecretBytes(key->seed.begin(), key->seed.end()), Lifetime{600, 0},
                                     listen::system_wall_time());
    agent.provider().add(std::move(mismatched));
    ::unlink(other->private_path.c_str());
    zorv_core::test::write_file(keys.file("message"), "release 1.2.3\n");

    const auto refused =
        in_agent("ssh-keygen -Y sign -f '" + other->private_path + ".pub' -n file '" + keys.file("message") + "'");
    EXPECT_NE(refused.status, 0) << refused.out;
    EXPECT_FALSE(std::filesystem::exists(keys.file("message") + ".sig"));

    const auto signed_ =
        in_agent("ssh-keygen -Y sign -f '" + key->private_path + ".pub' -n file '" + keys.file("message") + "'");
    EXPECT_EQ(signed_.status, 0) << signed_.out;
}

TEST_F(OpenSshTools, SshLoginSucceedsWhileTheKeyLivesAndIsDeniedOnceItExpired) {
    ScratchDir server_dir;
    SshServer sshd(server_dir, key->public_line);
    ASSERT_TRUE(sshd.ready()) << sshd.log();

    const auto in = sshd.login(agent.socket().string());
    EXPECT_EQ(in.status, 0) << in.out << sshd.log();
    EXPECT_NE(in.out.find("zorv-login-ok"), std::string::npos) << in.out;

    agent.advance(601);
    const auto denied = sshd.login(agent.socket().string());
    EXPECT_NE(denied.status, 0);
    EXPECT_NE(denied.out.find("Permission denied (publickey)"), std::string::npos) << denied.out;
    EXPECT_EQ(denied.out.find("zorv-login-ok"), std::string::npos);
    EXPECT_GE(agent.observer().calls, 1);
}

} // namespace
