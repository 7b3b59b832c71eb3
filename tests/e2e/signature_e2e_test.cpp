// Signed distributions through build/install, with keys and signatures
// made by the real minisign client: accepted when good (pre-hashed and
// legacy), refused before the script runs when anything differs, the key
// accepted by the person when no --key names it, and --verify-signature.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/e2e_support.h"
#include "support/pty_screen.h"
#include "support/temp_dir.h"

namespace {

const char SCRIPT[] = "copy \"%fromdisk%:\\one.txt\" \"c:\\got\"\n";

bool have_minisign() { return std::system("minisign -v >/dev/null 2>&1") == 0; }

#define SKIP_WITHOUT_MINISIGN()                                                                   \
    do {                                                                                         \
        if (!have_minisign()) {                                                                  \
            GTEST_SKIP() << "minisign is not installed (Debian's minisign package; scripts/deps.sh)"; \
        }                                                                                        \
    } while (0)

int shell(const std::string &command) { return std::system(command.c_str()); }

// The second line of a public key file: the key as minisign -P takes it.
std::string key_base64(const TempDir &dir, const std::string &pub) {
    std::string text = dir.read(pub);
    std::size_t start = text.find('\n') + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// The id that minisign shows for a key, from its file's comment.
std::string key_id(const TempDir &dir, const std::string &pub) {
    std::string text = dir.read(pub);
    std::string comment = text.substr(0, text.find('\n'));
    return comment.substr(comment.rfind(' ') + 1);
}

// dir/dist: the script, one file, SHA256SUMS signed by key "k" (sign_options
// given on to minisign -S); dir/k.pub, dir/other.pub; an empty target.
void make_signed(const TempDir &dir, const std::string &sign_options = "") {
    dir.write("dist/install.dat", SCRIPT);
    dir.write("dist/one.txt", "first");
    dir.mkdir("target");
    ASSERT_EQ(shell("cd '" + dir.path + "' && minisign -G -W -p k.pub -s k.key >/dev/null && "
                                        "minisign -G -W -p other.pub -s other.key >/dev/null && "
                                        "cd dist && sha256sum install.dat one.txt > SHA256SUMS && "
                                        "minisign -S " + sign_options + " -s ../k.key -m SHA256SUMS >/dev/null"),
              0);
}

PlainRun run_dist(const TempDir &dir, std::vector<std::string> args, const std::string &input = "") {
    dir.write("answers.txt", "");
    args.push_back("install.dat");
    return run_without_terminal(args, dir.host("dist"), {{"INSTALL_DRIVE_C", dir.host("target")}}, input);
}

}  // namespace

TEST(SignatureE2e, GoodSignaturesOfTheRealClientInstall) {
    SKIP_WITHOUT_MINISIGN();
    struct Case {
        const char *what;
        std::string sign_options;
        bool key_as_base64;
    };
    const Case cases[] = {
        {"pre-hashed, key file", "", false},
        {"legacy, key in base64", "-l", true},
        {"pre-hashed with a trusted comment, key in base64", "-t 'product 1.0'", true},
    };
    for (const Case &c : cases) {
        TempDir dir("install-sign-e2e");
        make_signed(dir, c.sign_options);
        std::string key = c.key_as_base64 ? key_base64(dir, "k.pub") : dir.host("k.pub");
        PlainRun run = run_dist(dir, {"--answers", dir.host("answers.txt"), "--key", key});
        EXPECT_EQ(run.exit_code, 0) << c.what << "\n" << run.err;
        EXPECT_EQ(dir.read("target/got/one.txt"), "first") << c.what;
    }
}

// Each is refused before the script runs: exit code 1, the target as it
// was, and a message naming the key ids where keys differ.
TEST(SignatureE2e, AnythingThatDiffersFromWhatWasSignedIsRefusedBeforeTheScriptRuns) {
    SKIP_WITHOUT_MINISIGN();
    struct Case {
        const char *what;
        std::string change;  // a shell command run in dist/ after signing
        std::string key;     // the --key given: k.pub or other.pub
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"another key trusted", "", "other.pub", {"SHA256SUMS.minisig: signed by key ", ", not by the trusted key "}},
        {"signed by another key", "minisign -S -s ../other.key -m SHA256SUMS >/dev/null", "k.pub",
         {"not by the trusted key "}},
        {"SHA256SUMS changed", "echo >> SHA256SUMS", "k.pub",
         {"SHA256SUMS: is not what key ", "(SHA256SUMS.minisig does not match it)"}},
        {"trusted comment changed", "sed -i 's/^trusted comment: /trusted comment: x/' SHA256SUMS.minisig", "k.pub",
         {"SHA256SUMS.minisig: its trusted comment is not what key "}},
        {"signature not readable", "sed -i '2s/^R/*/' SHA256SUMS.minisig", "k.pub",
         {"SHA256SUMS.minisig: not a minisign signature: its second line is not a signature"}},
        {"script changed", "echo 'copy \"%fromdisk%:\\one.txt\" \"c:\\two.txt\"' >> install.dat", "k.pub",
         {"install.dat: does not match the signed SHA256SUMS"}},
        {"script not listed", "sha256sum one.txt > SHA256SUMS && minisign -S -s ../k.key -m SHA256SUMS >/dev/null",
         "k.pub", {"install.dat: not listed in the signed SHA256SUMS"}},
        {"SHA256SUMS missing", "rm SHA256SUMS", "k.pub", {"SHA256SUMS.minisig: signs SHA256SUMS, which is missing"}},
    };
    for (const Case &c : cases) {
        TempDir dir("install-sign-e2e");
        make_signed(dir);
        if (!c.change.empty()) {
            ASSERT_EQ(shell("cd '" + dir.host("dist") + "' && " + c.change), 0) << c.what;
        }
        PlainRun run = run_dist(dir, {"--answers", dir.host("answers.txt"), "--key", dir.host(c.key)});
        EXPECT_EQ(run.exit_code, 1) << c.what;
        for (const std::string &text : c.said)
            EXPECT_NE(run.err.find(text), std::string::npos) << c.what << ": " << text << "\n" << run.err;
        EXPECT_FALSE(dir.exists("target/got")) << c.what;
    }
    // The ids are the client's: both keys named when they differ.
    TempDir dir("install-sign-e2e");
    make_signed(dir);
    PlainRun run = run_dist(dir, {"--answers", dir.host("answers.txt"), "--key", dir.host("other.pub")});
    EXPECT_NE(run.err.find("signed by key " + key_id(dir, "k.pub") + ", not by the trusted key " +
                           key_id(dir, "other.pub")),
              std::string::npos)
        << run.err;
}

// Without --key, the key the distribution ships is shown and the person
// decides; an unattended run cannot, and --key asks for a signature.
TEST(SignatureE2e, AKeyNoOptionNamesIsAskedForOrRefused) {
    SKIP_WITHOUT_MINISIGN();
    TempDir dir("install-sign-e2e");
    make_signed(dir);
    std::string id = key_id(dir, "k.pub");
    PlainRun no_key = run_dist(dir, {"--plain"});
    EXPECT_EQ(no_key.exit_code, 1);
    EXPECT_NE(no_key.err.find("signed by key " + id + "; name its public key with --key (the distribution's "
                              "minisign.pub is missing)"),
              std::string::npos)
        << no_key.err;

    ASSERT_EQ(shell("cp '" + dir.host("k.pub") + "' '" + dir.host("dist/minisign.pub") + "'"), 0);
    PlainRun unattended = run_dist(dir, {"--answers", dir.host("answers.txt")});
    EXPECT_EQ(unattended.exit_code, 1);
    EXPECT_NE(unattended.err.find("Signed by key " + id + ", which no --key names: an unattended installation needs --key"),
              std::string::npos)
        << unattended.err;
    PlainRun refused = run_dist(dir, {"--plain"}, "no\n");
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.out.find("Trust key " + id + " and install [yes/no]:"), std::string::npos) << refused.out;
    EXPECT_NE(refused.err.find("Key " + id + " was not accepted: nothing was installed"), std::string::npos);
    EXPECT_FALSE(dir.exists("target/got"));
    PlainRun accepted = run_dist(dir, {"--plain"}, "maybe\nyes\n");
    EXPECT_EQ(accepted.exit_code, 0) << accepted.err;
    EXPECT_NE(accepted.out.find("Answer yes or no."), std::string::npos) << accepted.out;
    EXPECT_EQ(dir.read("target/got/one.txt"), "first");

    // The shipped key must still be the signer's.
    ASSERT_EQ(shell("cp '" + dir.host("other.pub") + "' '" + dir.host("dist/minisign.pub") + "'"), 0);
    EXPECT_EQ(run_dist(dir, {"--plain"}, "yes\n").exit_code, 1);

    ASSERT_EQ(shell("rm '" + dir.host("dist/SHA256SUMS.minisig") + "'"), 0);
    PlainRun unsigned_run = run_dist(dir, {"--answers", dir.host("answers.txt"), "--key", dir.host("k.pub")});
    EXPECT_EQ(unsigned_run.exit_code, 1);
    EXPECT_NE(unsigned_run.err.find("SHA256SUMS.minisig: missing; --key asks for a signed distribution"),
              std::string::npos)
        << unsigned_run.err;
}

TEST(SignatureE2e, FullScreenAsksToTrustTheShippedKey) {
    SKIP_WITHOUT_MINISIGN();
    TempDir dir("install-sign-e2e");
    make_signed(dir);
    ASSERT_EQ(shell("cp '" + dir.host("k.pub") + "' '" + dir.host("dist/minisign.pub") + "'"), 0);
    PtyScreen term;
    ASSERT_TRUE(term.start({INSTALL_BINARY, "install.dat"}, {{"INSTALL_DRIVE_C", dir.host("target")}},
                           dir.host("dist"), {"INSTALL_DRIVE_A"}));
    ASSERT_TRUE(term.wait_for_text("Trust key " + key_id(dir, "k.pub") + " and install? (Y/N)")) << term.screen_text();
    EXPECT_TRUE(term.contains("This distribution is signed by key"));
    term.send("y");
    EXPECT_EQ(term.wait_exit(), 0);
    EXPECT_EQ(dir.read("target/got/one.txt"), "first");
    EXPECT_TRUE(term.terminal_restored());
}

// --verify-signature checks a detached signature as minisign -Vm does.
TEST(SignatureE2e, VerifySignatureChecksAFileAsTheClientDoes) {
    SKIP_WITHOUT_MINISIGN();
    TempDir dir("install-sign-e2e");
    make_signed(dir);
    // A file of several reads, so that the pre-hashed one is hashed in pieces.
    ASSERT_EQ(shell("cd '" + dir.path + "' && head -c 300000 /dev/urandom > big.run && cp big.run legacy.run && "
                                        "minisign -S -s k.key -m big.run >/dev/null && "
                                        "minisign -S -l -s k.key -m legacy.run >/dev/null"),
              0);
    for (const char *file : {"big.run", "legacy.run"}) {
        PlainRun good = run_without_terminal({"--verify-signature", file, "--key", "k.pub"}, dir.path);
        EXPECT_EQ(good.exit_code, 0) << file << good.err;
        EXPECT_NE(good.out.find("Signature and comment signature verified\nTrusted comment: timestamp:"),
                  std::string::npos)
            << good.out;
        PlainRun other = run_without_terminal({"--verify-signature", file, "--key", key_base64(dir, "other.pub")},
                                              dir.path);
        EXPECT_EQ(other.exit_code, 1) << file;
    }
    ASSERT_EQ(shell("cd '" + dir.path + "' && printf x | dd of=big.run bs=1 seek=1000 conv=notrunc 2>/dev/null"), 0);
    PlainRun changed = run_without_terminal({"--verify-signature", "big.run", "--key", "k.pub"}, dir.path);
    EXPECT_EQ(changed.exit_code, 1);
    EXPECT_NE(changed.err.find("big.run: is not what key " + key_id(dir, "k.pub") + " signed"), std::string::npos)
        << changed.err;
    // The real client agrees.
    EXPECT_NE(shell("cd '" + dir.path + "' && minisign -Vm big.run -p k.pub >/dev/null 2>&1"), 0);
    // A key is needed, and a script cannot be named too.
    EXPECT_EQ(run_without_terminal({"--verify-signature", "big.run"}, dir.path).exit_code, 1);
    EXPECT_EQ(run_without_terminal({"--verify-signature", "big.run", "--key", "k.pub", "x.dat"}, dir.path).exit_code,
              1);
}
