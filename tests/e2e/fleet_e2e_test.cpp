// The Ansible example of examples/fleet/ run against this machine
// (ansible-playbook -c local): the demo installed unattended, the logs
// fetched, and a failing installation failing the play; the guide's fleet
// command, copied from docs/scripting.md, run as printed against a local
// inventory; a play that matches no host failing. Skipped, saying so, where
// ansible-playbook is not installed (test.sh installs it).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

bool ansible_installed() { return std::system("command -v ansible-playbook >/dev/null 2>&1") == 0; }

// A word for sh, whatever it holds.
std::string quoted(const std::string &text) {
    std::string out = "'";
    for (char ch : text)
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// ansible-playbook's settings for a run of the tests: temporary files in
// dir, no colours, no retry files.
std::string ansible_env(const TempDir &dir) {
    return "ANSIBLE_LOCAL_TEMP=" + quoted(dir.host("ansible-local")) + " ANSIBLE_REMOTE_TEMP=" +
           quoted(dir.host("ansible-remote")) + " ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ";
}

// Runs the example playbook on the local host with the extra variables;
// gives ansible-playbook's exit code, its output in output.
int run_playbook(const TempDir &dir, const std::vector<std::pair<std::string, std::string>> &vars,
                 std::string &output) {
    dir.write("inventory.ini", "[installers]\nlocalhost\n");
    std::string command = "cd " + quoted(dir.path) + " && " + ansible_env(dir) +
                          "ansible-playbook -c local -i inventory.ini " +
                          quoted(std::string(EXAMPLES_DIR) + "/fleet/playbook.yml") +
                          " -e ansible_python_interpreter=/usr/bin/python3";
    for (const auto &[name, value] : vars)
        command += " -e " + quoted(name + "=" + value);
    command += " > ansible.out 2>&1";
    int status = std::system(command.c_str());
    output = dir.read("ansible.out");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The demo as a distribution: the script and its files, without the
// program, which the playbook takes from the build.
void make_distribution(const TempDir &dir) {
    namespace fs = std::filesystem;
    fs::create_directories(dir.host("dist"));
    for (const char *name : {"install.dat", "readme.txt", "disk1.id", "disk1", "docs"})
        fs::copy(fs::path(EXAMPLES_DIR) / name, dir.host("dist") + "/" + name, fs::copy_options::recursive);
}

// The command of the guide's fleet section, its lines as printed (a line
// that ends in a backslash goes on in the next, for sh as for a reader).
std::string guide_fleet_command() {
    std::ifstream in(std::string(EXAMPLES_DIR) + "/../docs/scripting.md");
    std::string line, command;
    while (std::getline(in, line) && line.find("logs in `fleet-logs/`:") == std::string::npos) {
    }
    while (std::getline(in, line) && line.rfind("    ", 0) != 0) {
    }
    for (; in && line.rfind("    ", 0) == 0; std::getline(in, line))
        command += line.substr(4) + "\n";
    return command;
}

}  // namespace

TEST(FleetE2e, PlaybookInstallsOnTheGroupAndFetchesTheLogs) {
    if (!ansible_installed())
        GTEST_SKIP() << "ansible-playbook is not installed (Debian's ansible-core; scripts/deps.sh installs it)";
    TempDir dir("install-fleet-e2e");
    make_distribution(dir);
    std::filesystem::create_directories(dir.host("target"));
    std::string output;
    int code = run_playbook(dir,
                            {{"dist", dir.host("dist")},
                             {"installer", INSTALL_BINARY},
                             {"remote_dir", dir.host("remote")},
                             {"target", dir.host("target")},
                             {"logs", dir.host("logs")}},
                            output);
    ASSERT_EQ(code, 0) << output;
    EXPECT_EQ(dir.read("target/opt/kestov/kestov.ini"), "[Kestov]\r\nversion=2.3\r\nmanuals=Yes\r\n");
    EXPECT_TRUE(dir.exists("target/opt/kestov/Handb\xc3\xbc" "cher/manual.txt"));  // a UTF-8 answer
    std::string log = dir.read("logs/localhost-install.log");
    EXPECT_NE(log.find(" answer progdir=C:\\\\opt\\\\kestov\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" end exit code 0\n"), std::string::npos) << log;
    std::string lines = dir.read("logs/localhost-install.out");
    EXPECT_NE(lines.find("\nInstalled version 2.3 of Kestov Demo (manuals: Yes).\n"), std::string::npos) << lines;

    // A drive C that cannot be written: the installer ends with exit code
    // 1, which fails the play; the logs still come back.
    dir.write("not-a-directory", "x");
    code = run_playbook(dir,
                        {{"dist", dir.host("dist")},
                         {"installer", INSTALL_BINARY},
                         {"remote_dir", dir.host("remote2")},
                         {"target", dir.host("not-a-directory")},
                         {"logs", dir.host("logs2")}},
                        output);
    EXPECT_NE(code, 0) << output;
    log = dir.read("logs2/localhost-install.log");
    EXPECT_NE(log.find(" end exit code 1\n"), std::string::npos) << log << output;
    EXPECT_NE(dir.read("logs2/localhost-install.out").find("Can't create directory"), std::string::npos);
}

// The guide's command, run as printed from the root of a copy of the
// repository whose inventory lists this machine (and with drive C and the
// hosts' directory moved into the test's own, where the defaults would
// write to /).
TEST(FleetE2e, TheGuidesCommandRunsAsPrinted) {
    if (!ansible_installed())
        GTEST_SKIP() << "ansible-playbook is not installed (Debian's ansible-core; test.sh installs it)";
    std::string recipe = guide_fleet_command();
    ASSERT_EQ(recipe.rfind("ansible-playbook ", 0), 0u) << recipe;
    const TempDir root("install-fleet-e2e");
    namespace fs = std::filesystem;
    fs::copy(EXAMPLES_DIR, root.host("examples"), fs::copy_options::recursive);
    root.write("examples/fleet/inventory.ini",
               "[installers]\nlocalhost ansible_connection=local ansible_python_interpreter=/usr/bin/python3\n");
    fs::create_directories(root.host("build"));
    fs::copy_file(INSTALL_BINARY, root.host("build/install"));
    fs::create_directories(root.host("target"));
    recipe.pop_back();  // the last line end
    std::string command = "cd " + quoted(root.path) + " && " + ansible_env(root) + recipe + " -e " +
                          quoted("target=" + root.host("target")) + " -e " +
                          quoted("remote_dir=" + root.host("remote")) + " > ansible.out 2>&1";
    int status = std::system(command.c_str());
    std::string output = root.read("ansible.out");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << recipe << "\n" << output;
    EXPECT_EQ(root.read("target/opt/kestov/kestov.ini"), "[Kestov]\r\nversion=2.3\r\nmanuals=Yes\r\n");
    EXPECT_NE(root.read("fleet-logs/localhost-install.log").find(" end exit code 0\n"), std::string::npos) << output;
}

// A play that would install nothing fails before it copies anything: an
// inventory that is not there, and hosts named otherwise than install_hosts
// (by default the group installers) says.
TEST(FleetE2e, APlayThatMatchesNoHostFails) {
    if (!ansible_installed())
        GTEST_SKIP() << "ansible-playbook is not installed (Debian's ansible-core; test.sh installs it)";
    const TempDir dir("install-fleet-e2e");
    dir.write("web.ini", "[webservers]\nlocalhost ansible_connection=local\n");
    dir.write("inventory.ini", "[installers]\nlocalhost ansible_connection=local\n");
    const std::string playbook = quoted(std::string(EXAMPLES_DIR) + "/fleet/playbook.yml");
    const std::string common = " -e dist=/nonexistent -e " + quoted("remote_dir=" + dir.host("remote"));
    for (const std::string &args : {std::string("-i missing.ini"), std::string("-i web.ini"),
                                    std::string("-i inventory.ini -e install_hosts=webservers")}) {
        SCOPED_TRACE(args);
        std::string command = "cd " + quoted(dir.path) + " && " + ansible_env(dir) + "ansible-playbook " + args + " " +
                              playbook + common + " > ansible.out 2>&1";
        int status = std::system(command.c_str());
        std::string output = dir.read("ansible.out");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << output;
        EXPECT_NE(output.find("No host of the inventory matches"), std::string::npos) << output;
        EXPECT_FALSE(dir.exists("remote"));
    }
}
