// The guide's example of a tree copy, run as a distributor would run it:
// its commands through the shell, with build/install as `install`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

// The indented lines of the first block after the line that holds marker,
// without their indentation.
std::vector<std::string> guide_block(const std::string &marker) {
    std::ifstream in(GUIDE_PATH);
    std::vector<std::string> block;
    bool after = false;
    for (std::string line; std::getline(in, line);) {
        if (!after) {
            after = line.find(marker) != std::string::npos;
        } else if (line.rfind("    ", 0) == 0) {
            block.push_back(line.substr(4));
        } else if (!line.empty() && !block.empty()) {
            break;
        }
    }
    return block;
}

}  // namespace

// The commands of the guide's tree example make a distribution, run the
// installer on it and run the copied program through the copied link; the
// lines it shows are those the guide shows.
TEST(CopyTreeGuide, TheExampleRunsAsWritten) {
    std::vector<std::string> commands = guide_block("<!-- tree example");
    std::vector<std::string> shown = guide_block("After its banner the installer shows");
    ASSERT_FALSE(commands.empty());
    ASSERT_FALSE(shown.empty());
    TempDir dir("install-tree-guide");
    std::string script;
    for (const std::string &line : commands)
        script += line + "\n";
    dir.write("example.sh", script);
    std::string bin = INSTALL_BINARY;
    bin.resize(bin.rfind('/'));
    std::string command = "cd '" + dir.path + "' && PATH='" + bin + "':\"$PATH\" XDG_STATE_HOME='" + dir.path +
                          "/state' sh -e example.sh >out 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << dir.read("out");
    std::istringstream out(dir.read("out"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    ASSERT_GE(lines.size(), shown.size() + 1) << dir.read("out");
    EXPECT_EQ(lines.back(), "hello");
    std::vector<std::string> copy_lines(lines.end() - 1 - static_cast<long>(shown.size()), lines.end() - 1);
    EXPECT_EQ(copy_lines, shown);
}
