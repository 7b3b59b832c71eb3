// One-file distributions through build/install: --pack, then the .run's own
// --list, --info, --extract and --check, reproducible packing, and a .run
// damaged in its index, a file, its trailer, cut short or added to,
// refused by ./OUT and by install OUT alike.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/e2e_support.h"
#include "support/temp_dir.h"

namespace {

const std::string INSTALL = INSTALL_BINARY;

// dir/dist: a script, a file long enough to compress, an executable in a
// directory, an empty directory and a link inside.
void make_distribution(const TempDir &dir) {
    dir.write("dist/install.dat", "copy \"%fromdisk%:\\one.txt\" \"c:\\got\"\n");
    std::string lines;
    for (int i = 0; i < 5000; ++i)
        lines += "line " + std::to_string(i) + "\n";
    dir.write("dist/one.txt", lines);
    dir.write("dist/bin/tool", "#!/bin/sh\necho tool\n");
    dir.mkdir("dist/empty");
    ASSERT_EQ(shell(dir, "chmod 750 dist/bin/tool && ln -s bin/tool dist/link && touch -d @1700000000 dist/one.txt")
                  .code,
              0);
}

// The tree below root as find lists it: type, mode, mtime, size, name,
// and a link's target; every file's bytes compared by diff -r.
std::string tree(const TempDir &dir, const std::string &root) {
    return shell(dir, "cd '" + root + "' && find . -mindepth 1 -printf '%y %m %T@ %s %p %l\\n' | sort").out;
}

}  // namespace

TEST(PackE2e, PackedDistributionListsTellsAndExtractsAsPacked) {
    TempDir dir("install-pack-e2e");
    make_distribution(dir);
    Shell pack = shell(dir, "SOURCE_DATE_EPOCH=1700000100 '" + INSTALL + "' --pack dist out.run");
    ASSERT_EQ(pack.code, 0) << pack.out;
    EXPECT_NE(pack.out.find("dist/SHA256SUMS written"), std::string::npos) << pack.out;
    EXPECT_EQ(shell(dir, "cd dist && sha256sum -c --quiet SHA256SUMS").code, 0);
    struct stat st {};
    ASSERT_EQ(::stat(dir.host("out.run").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0111u);

    Shell list = shell(dir, "./out.run --list");
    EXPECT_EQ(list.code, 0);
    EXPECT_EQ(list.out, "         227  A  SHA256SUMS\n"  // three lines: 64 + 2 + a name + 1
                        "           -  A  bin/\n"
                        "          20  A  bin/tool\n"
                        "           -  A  empty/\n"
                        "          36  A  install.dat\n"
                        "           -  A  link -> bin/tool\n"
                        "       48890  A  one.txt\n")
        << list.out;
    Shell info = shell(dir, "./out.run --info");
    EXPECT_EQ(info.code, 0);
    EXPECT_NE(info.out.find("Product: dist\nPacked: 2023-11-14T22:15:00Z\nFiles: 4, 49173 bytes ("),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("Signature: none (SHA256SUMS only)\nInstaller: Kestov Install 2.3\n"), std::string::npos);

    Shell extract = shell(dir, "./out.run --extract x");
    EXPECT_EQ(extract.code, 0) << extract.out;
    EXPECT_EQ(tree(dir, "x"), tree(dir, "dist"));
    EXPECT_EQ(shell(dir, "diff -r dist x").code, 0);
    // Only into an empty directory; the one there stays as it was.
    Shell again = shell(dir, "./out.run --extract x");
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.out.find("x: not empty: --extract needs an empty directory"), std::string::npos) << again.out;
    // The installer already on the system reads the same .run.
    EXPECT_EQ(shell(dir, "'" + INSTALL + "' --list out.run").out, list.out);
    EXPECT_EQ(shell(dir, "./out.run --check").code, 0);
    EXPECT_EQ(shell(dir, "'" + INSTALL + "' --check out.run").code, 0);
}

// The same directory packs to the same bytes (its SHA256SUMS written by the
// first pack), stored or compressed, by the packed program too.
TEST(PackE2e, PackingIsReproducible) {
    TempDir dir("install-pack-e2e");
    make_distribution(dir);
    ASSERT_EQ(shell(dir, "'" + INSTALL + "' --pack dist a.run >/dev/null").code, 0);
    ASSERT_EQ(shell(dir, "'" + INSTALL + "' --pack dist b.run >/dev/null").code, 0);
    EXPECT_EQ(shell(dir, "cmp a.run b.run").code, 0);
    ASSERT_EQ(shell(dir, "./a.run --pack dist c.run >/dev/null").code, 0);
    EXPECT_EQ(shell(dir, "cmp a.run c.run").code, 0);
    ASSERT_EQ(shell(dir, "'" + INSTALL + "' --compress none --pack dist s.run >/dev/null").code, 0);
    EXPECT_GT(std::filesystem::file_size(dir.host("s.run")), std::filesystem::file_size(dir.host("a.run")));
    ASSERT_EQ(shell(dir, "./s.run --extract y").code, 0);
    EXPECT_EQ(tree(dir, "y"), tree(dir, "dist"));
}

TEST(PackE2e, PackRefusesWhatItCannotCarry) {
    struct Case {
        const char *what;
        std::string change;  // run in dir after the distribution is made
        std::string said;
    };
    const Case cases[] = {
        {"a file not as SHA256SUMS lists it",
         "(cd dist && sha256sum install.dat one.txt > SHA256SUMS) && echo x >> dist/one.txt",
         "dist/one.txt: does not match SHA256SUMS"},
        {"a file SHA256SUMS lists missing", "(cd dist && sha256sum install.dat one.txt > SHA256SUMS) && rm dist/one.txt",
         "dist/one.txt: is listed in SHA256SUMS but missing"},
        {"a FIFO", "mkfifo dist/pipe", "dist/pipe: a device, FIFO or socket can't be packed"},
        {"a link out of the directory", "ln -s ../../etc/passwd dist/bin/out",
         "dist/bin/out: a link that points outside the directory can't be packed"},
    };
    for (const Case &c : cases) {
        TempDir dir("install-pack-e2e");
        make_distribution(dir);
        ASSERT_EQ(shell(dir, c.change).code, 0) << c.what;
        Shell pack = shell(dir, "'" + INSTALL + "' --pack dist out.run");
        EXPECT_EQ(pack.code, 1) << c.what;
        EXPECT_NE(pack.out.find(c.said), std::string::npos) << c.what << "\n" << pack.out;
        EXPECT_FALSE(dir.exists("out.run")) << c.what;
        EXPECT_TRUE(temp_files_in(dir.path).empty()) << c.what;
    }
}

// Each damage is refused before anything runs, by the .run itself and by
// the installer on the system, and --extract makes nothing of it.
TEST(PackE2e, DamagedRunIsRefused) {
    TempDir dir("install-pack-e2e");
    make_distribution(dir);
    ASSERT_EQ(shell(dir, "'" + INSTALL + "' --pack dist good.run >/dev/null").code, 0);
    std::uint64_t size = std::filesystem::file_size(dir.host("good.run"));
    std::uint64_t program = std::filesystem::file_size(INSTALL);
    struct Case {
        const char *what;
        std::string change;  // run on t.run, a copy of good.run
        std::string said;    // what ./t.run --list says; "" for damage only --check sees
    };
    auto flip = [](std::uint64_t at) {
        return "printf 'Z' | dd of=t.run bs=1 seek=" + std::to_string(at) + " conv=notrunc 2>/dev/null";
    };
    const Case cases[] = {
        {"a byte of the index", flip(size - 100), "t.run: damaged: the index is damaged"},
        {"a byte of the trailer", flip(size - 40), "t.run: damaged: the index is damaged"},
        {"the magic", flip(size - 1), "not a whole payload (no payload at its end)"},
        {"cut short", "truncate -s -1 t.run", "not a whole payload (no payload at its end)"},
        {"added to", "echo more >> t.run", "not a whole payload (no payload at its end)"},
        {"a byte of a file", flip(program + 10), ""},  // the first file packed: SHA256SUMS
    };
    for (const Case &c : cases) {
        ASSERT_EQ(shell(dir, "rm -rf t.run x && cp good.run t.run && " + c.change).code, 0) << c.what;
        for (const std::string &runner : {std::string("./t.run"), "'" + INSTALL + "'"}) {
            std::string named = runner == "./t.run" ? "" : " t.run";
            Shell check = shell(dir, runner + " --check" + named);
            EXPECT_EQ(check.code, 1) << c.what << " " << runner << "\n" << check.out;
            Shell list = shell(dir, runner + " --list" + named);
            if (!c.said.empty()) {
                EXPECT_EQ(list.code, 1) << c.what << " " << runner;
                EXPECT_NE(list.out.find(c.said), std::string::npos) << c.what << " " << runner << "\n" << list.out;
                // A run of it never starts.
                EXPECT_EQ(shell(dir, runner + named + " </dev/null").code, 1) << c.what;
            } else {
                EXPECT_NE(check.out.find("\"SHA256SUMS\" is damaged"), std::string::npos) << c.what << check.out;
                // --extract stops at the file and takes back what it made.
                Shell extract = shell(dir, "rm -rf x && " + runner + " --extract x" + named);
                EXPECT_EQ(extract.code, 1);
                EXPECT_NE(extract.out.find("SHA256SUMS: damaged in the payload"), std::string::npos) << extract.out;
                EXPECT_EQ(shell(dir, "ls -A x").out, "");
            }
        }
    }
}

// A signed distribution packed: --info names the signature's key.
TEST(PackE2e, InfoNamesTheSigningKey) {
    if (std::system("minisign -v >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "minisign is not installed (Debian's minisign package; scripts/deps.sh)";
    TempDir dir("install-pack-e2e");
    make_distribution(dir);
    ASSERT_EQ(shell(dir, "minisign -G -W -p k.pub -s k.key >/dev/null && cd dist && "
                         "sha256sum install.dat one.txt bin/tool > SHA256SUMS && "
                         "minisign -Sm SHA256SUMS -s ../k.key >/dev/null")
                  .code,
              0);
    ASSERT_EQ(shell(dir, "'" + INSTALL + "' --pack dist signed.run").code, 0);
    std::string comment = dir.read("k.pub").substr(0, dir.read("k.pub").find('\n'));
    std::string id = comment.substr(comment.rfind(' ') + 1);
    Shell info = shell(dir, "./signed.run --info");
    EXPECT_NE(info.out.find("Signature: key " + id + " (SHA256SUMS.minisig; checked when it runs)\n"),
              std::string::npos)
        << info.out;
    // The whole file signed and checked as the guide shows.
    EXPECT_EQ(shell(dir, "minisign -Sm signed.run -s k.key >/dev/null && minisign -Vm signed.run -p k.pub >/dev/null")
                  .code,
              0);
    EXPECT_EQ(shell(dir, "'" + INSTALL + "' --verify-signature signed.run --key k.pub").code, 0);
}
