#include <gtest/gtest.h>

#include "base/messages.h"

TEST(FormatCore, ConversionsAndLineEnds) {
    const std::pair<std::string, std::string> cases[] = {
        {format_core(false, "%s %d: %s", {"setup.dat", 7, "syntax error"}), "setup.dat 7: syntax error"},
        {format_core(false, "%d", {-12}), "-12"},
        {format_core(false, "%d", {0}), "0"},
        {format_core(false, "%d|%d", {32767, -32768}), "32767|-32768"},
        {format_core(false, "%c%c", {'o', 0x100 + 'k'}), "ok"},
        {format_core(false, "100%%", {}), "100%"},
        {format_core(false, "50%", {}), "50"},              // a lone % at the end vanishes
        {format_core(false, "%x%s", {"used"}), "xused"},    // unknown conversion takes no argument
        {format_core(false, "%5d", {9}), "5d"},             // no widths
        {format_core(true, "\n%s\n", {"a\nb"}), "\r\na\nb\r\n"},  // only the format's LFs gain CR
        {format_core(false, "\n%s\n", {"a\nb"}), "\na\nb\n"},
        {format_core(false, "%s", {}), ""},                 // a missing argument gives nothing
    };
    for (const auto &[actual, expected] : cases)
        EXPECT_EQ(actual, expected);
}

TEST(FormatCore, LongArgumentsAreNeverCut) {
    std::string long_name(5000, 'x');
    EXPECT_EQ(format_to_buffer("%s: %s", {long_name, "can't open"}), long_name + ": can't open");
}
