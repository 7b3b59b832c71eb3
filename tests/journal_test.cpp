// The journal's text: records to lines and back, and what a reader makes
// of a journal cut short or damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/journal.h"

namespace {

// A record of every kind, with names that hold every byte a name can hold.
std::vector<JournalRecord> every_kind() {
    // The name starts under the drive root "/t" named in the header and then holds every byte from
    // 1 to 255 except '/', so it stays one component below that root, carries no NUL, and forces
    // the writer to escape every control byte and DEL.
    std::string odd = "/t/";
    for (int c = 1; c < 256; ++c)
        if (c != '/')
            odd += static_cast<char>(c);
    // One record per kind, at the index of its kind, so records[JR_ROOT] and the like pick out a
    // kind's record.
    std::vector<JournalRecord> records(JR_KIND_COUNT);
    for (int k = 0; k < JR_KIND_COUNT; ++k) {
        JournalRecord &r = records[static_cast<std::size_t>(k)];
        r.kind = static_cast<JournalKind>(k);
        // These kinds carry no path; of them only the exec end and the end carry text.
        if (k == JR_EXEC_END || k == JR_END || k == JR_UNDONE || k == JR_UNINSTALLED || k == JR_CLEANED ||
            k == JR_SUPERSEDED) {
            r.text = k == JR_EXEC_END ? "signal 9" : k == JR_END ? "finished" : "";
            continue;
        }
        // The kind's number ends the path, so each path differs; the failed mkdir borrows
        // JR_MKDIR's number and so names the same path as the mkdir record, which is what lets the
        // reader mark that record cancelled.
        r.path = odd + std::to_string(k == JR_MKDIR_FAILED ? JR_MKDIR : k);
        if (k == JR_EXEC)
            r.text = "echo \"a\tb\"\nexit 1 \\";
        if (k == JR_DIRTIMES) {
            // Negative seconds check that times are read back signed.
            r.atime = {-5, 1};
            r.mtime = {1700000000, 999999999};
        }
        if (k == JR_CREATE || k == JR_REPLACE || k == JR_DELETE) {
            // Sizes past 32 bits, a setuid mode, and the largest 64-bit inode; the create has no
            // keep name, the delete no temp name, and only the create a checksum.
            r.size = 1ull << 40;
            r.mode = 04755;
            r.mtime = {1700000000, 123};
            r.device = 65024;
            r.inode = 18446744073709551615ull;
            r.keep = k == JR_CREATE ? "" : "/t/.install-keep-0123456789abcdef";
            r.temp = k == JR_DELETE ? "" : "/t/.install-fedcba9876543210";
            r.sha256 = k == JR_CREATE ? std::string(64, 'a') : "";
        }
        if (k == JR_PLACED) {
            r.device = 7;
            r.inode = 8;
            r.ctime = {1700000001, 42};
        }
        if (k == JR_DISTRIBUTION) {
            // UTF-8 and a tab in the distribution's name; its path comes back as drive_c.
            r.text = "caf\xc3\xa9 \t2";
            r.version = "3.0-beta";
        }
        if (k == JR_SETTLED) {
            r.device = 9;
            r.inode = 10;
            r.size = 11;
            r.mtime = {1700000002, 3};
            r.ctime = {1700000003, 4};
            r.sha256 = std::string(64, 'b');
        }
        if (k == JR_KEPT)
            r.kept = {65024, 18446744073709551615ull, 1ull << 40, 3, {1700000000, 123}, {-1, 999999999}};
    }
    return records;
}

// The header line, then one line per record, so the text has records.size() + 1 lines.
std::string journal_text(const std::vector<JournalRecord> &records) {
    std::string text =
        journal_format_header({1700000000, 5}, "2023-11-14T22:13:20+0000", "/d/install.dat", {"/t", "/u/v w"});
    for (const JournalRecord &r : records)
        text += journal_format(r);
    return text;
}

// Field by field, so a failure names the field; cancelled and placed are left to the tests that
// need them.
void expect_same(const JournalRecord &a, const JournalRecord &b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.path, b.path);
    EXPECT_EQ(a.temp, b.temp);
    EXPECT_EQ(a.keep, b.keep);
    EXPECT_EQ(a.text, b.text);
    EXPECT_EQ(a.size, b.size);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.mtime.tv_sec, b.mtime.tv_sec);
    EXPECT_EQ(a.mtime.tv_nsec, b.mtime.tv_nsec);
    EXPECT_EQ(a.atime.tv_sec, b.atime.tv_sec);
    EXPECT_EQ(a.atime.tv_nsec, b.atime.tv_nsec);
    EXPECT_EQ(a.device, b.device);
    EXPECT_EQ(a.inode, b.inode);
    EXPECT_EQ(a.sha256, b.sha256);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.ctime.tv_sec, b.ctime.tv_sec);
    EXPECT_EQ(a.ctime.tv_nsec, b.ctime.tv_nsec);
    EXPECT_EQ(a.kept.device, b.kept.device);
    EXPECT_EQ(a.kept.inode, b.kept.inode);
    EXPECT_EQ(a.kept.size, b.kept.size);
    EXPECT_EQ(a.kept.links, b.kept.links);
    EXPECT_EQ(a.kept.mtime.tv_nsec, b.kept.mtime.tv_nsec);
    EXPECT_EQ(a.kept.ctime.tv_sec, b.kept.ctime.tv_sec);
}

}  // namespace

TEST(JournalFormat, EveryRecordIsOneLineAndReadsBackAsWritten) {
    std::vector<JournalRecord> records = every_kind();
    std::string text = journal_text(records);
    // One line per record, each a plain line a person can grep: no control
    // byte but the tabs between fields and the line end.
    std::size_t lines = 0;
    for (char c : text) {
        lines += c == '\n';
        // Bytes from 0x80 up may pass as they are; any other control byte would mean the escaping
        // missed one.
        EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
        EXPECT_NE(c, 0x7F);
    }
    EXPECT_EQ(lines, records.size() + 1);
    Journal journal;
    ASSERT_TRUE(journal_parse(text, journal));
    EXPECT_TRUE(journal.bad_lines.empty());
    // Zero means no line was cut short.
    EXPECT_EQ(journal.cut_line, 0);
    // The header's two roots come first, then the root the JR_ROOT record adds.
    EXPECT_EQ(journal.roots, (std::vector<std::string>{"/t", "/u/v w", records[JR_ROOT].path}));
    EXPECT_EQ(journal.start.tv_sec, 1700000000);
    EXPECT_EQ(journal.start.tv_nsec, 5);
    EXPECT_EQ(journal.start_text, "2023-11-14T22:13:20+0000");
    EXPECT_EQ(journal.script, "/d/install.dat");
    ASSERT_EQ(journal.records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(journal.records[i], records[i]);
    }
    // These come from the records of their kinds rather than from records of their own.
    EXPECT_EQ(journal.end, "finished");
    EXPECT_TRUE(journal.undone);
    EXPECT_TRUE(journal.uninstalled);
    EXPECT_TRUE(journal.cleaned);
    EXPECT_TRUE(journal.superseded);
    EXPECT_EQ(journal.distribution, records[JR_DISTRIBUTION].text);
    EXPECT_EQ(journal.drive_c, records[JR_DISTRIBUTION].path);
    EXPECT_EQ(journal.distribution_version, "3.0-beta");
    // A failed mkdir takes back the one before it.
    EXPECT_TRUE(journal.records[JR_MKDIR].cancelled);
}

// A line cut short (a write the process did not live to end) never
// happened; a whole line that cannot be read, or names a path a command
// must not touch, is passed over and named, and the lines after it read.
TEST(JournalFormat, ACutOrDamagedJournalReadsEveryWholeLine) {
    std::vector<JournalRecord> records = every_kind();
    // Only the kinds before JR_EXEC, so the journal still includes the create and delete lines the
    // cases damage.
    records.resize(JR_EXEC);
    const std::string whole = journal_text(records);
    const int lines = static_cast<int>(records.size()) + 1;
    // The newline before the final one; one past it is where the last record's line begins.
    const std::size_t last = whole.rfind('\n', whole.size() - 2) + 1;  // where the last record starts
    struct Case {
        const char *name;
        std::string text;
        std::size_t records;  // read
        std::vector<int> bad;
        int cut;
    };
    std::string flipped = whole;
    // Turns the create line's kind word into one the reader does not know.
    flipped[whole.find("create") + 1] = 'X';
    std::string bad_escape = whole;
    // An unknown escape, "\q", just before the delete line's path.
    bad_escape.insert(whole.find("/t/", whole.find("\ndelete")), "\\q");
    const std::size_t n = records.size();
    const int create_line = JR_CREATE + 2, delete_line = JR_DELETE + 2;
    // A cut line is counted as the line it would have been; the 300 zeros have no line end and
    // count as cut, while the damaged record has one and is a bad line; a root record admits paths
    // under it on the lines after it, hence n + 2 records.
    const Case cases[] = {
        {"whole", whole, n, {}, 0},
        {"the last line without its end", whole.substr(0, whole.size() - 1), n - 1, {}, lines},
        {"cut inside the last record", whole.substr(0, last + 9), n - 1, {}, lines},
        {"bytes appended without a line end", whole + "replace\t/x", n, {}, lines + 1},
        {"a damaged last record", whole + "replace\t/x\t1\n", n, {lines + 1}, 0},
        {"zeros after the last record", whole + std::string(300, '\0'), n, {}, lines + 1},
        {"a kind flipped in the middle", flipped, n - 1, {create_line}, 0},
        {"a bad escape in the middle", bad_escape, n - 1, {delete_line}, 0},
        {"a path outside the drives", whole + "mkdir\t/etc/x\n", n, {lines + 1}, 0},
        {"a root's sibling", whole + "mkdir\t/tt/x\n", n, {lines + 1}, 0},
        {"a path up out of a drive", whole + "temp\t/t/../etc/passwd\n", n, {lines + 1}, 0},
        {"a . component", whole + "temp\t/t/./x\n", n, {lines + 1}, 0},
        {"an empty component", whole + "temp\t/t//x\n", n, {lines + 1}, 0},
        {"an escaped NUL", whole + "temp\t/t/a\\x00b\n", n, {lines + 1}, 0},
        {"a root that is not plain", whole + "root\t/t/../etc\n", n, {lines + 1}, 0},
        {"a path under a root named before", whole + "root\t/etc\nmkdir\t/etc/x\n", n + 2, {}, 0},
        {"a kept file outside", whole + "delete\t/t/a\t1\t0644\t1.000000000\t1:2\t/etc/shadow\n", n, {lines + 1}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        // Every case is still a journal: damage costs lines, never the whole.
        ASSERT_TRUE(journal_parse(c.text, journal));
        EXPECT_EQ(journal.records.size(), c.records);
        EXPECT_EQ(journal.bad_lines, c.bad);
        EXPECT_EQ(journal.cut_line, c.cut);
    }
    // Not a journal at all, or one of another version (no drive roots).
    for (std::string text : {std::string(), std::string("hello\n"), std::string("install-journal\t2\t1.000000000\tx\ty\n"),
                             std::string("install-journal\t1\t1.000000000\tx\ty\n"),
                             std::string("install-journal\t2\t1.000000000\tx\ty\t../t\n"),
                             whole.substr(0, 10), whole.substr(0, whole.find('\n')), "#" + whole}) {
        Journal journal;
        // Empty text, a first line that is not a header, a header with no roots, version 1, a root
        // that is not plain, a header cut short or without its line end, and a header not at the
        // start are all refused.
        EXPECT_FALSE(journal_parse(text, journal)) << text;
    }
    Journal old;
    EXPECT_FALSE(journal_parse("install-journal\t1\t1.000000000\tx\ty\n", old));
    // The version is kept even on refusal, so a caller can tell another version from no journal.
    EXPECT_EQ(old.version, 1);
}

TEST(JournalFormat, InstalledFilesAreTheLastWriteOfEachPath) {
    // Every record built here is placed unless told otherwise.
    auto file = [](JournalKind kind, const char *path, unsigned long long size) {
        JournalRecord r;
        r.kind = kind;
        r.path = path;
        r.size = size;
        r.placed = true;
        return r;
    };
    std::vector<JournalRecord> records = {
        file(JR_CREATE, "/a", 1), file(JR_REPLACE, "/b", 2), file(JR_REPLACE, "/a", 3),
        file(JR_CREATE, "/c", 4), file(JR_DELETE, "/c", 4),  file(JR_DELETE, "/d", 5),
        file(JR_CREATE, "/d", 6),  file(JR_CREATE, "/e", 7),
    };
    records.back().placed = false;  // made, but never put in place
    std::vector<std::size_t> installed = journal_installed(records);
    // /b's replace at 1, /a's second write at 2 and /d's create at 6; /c ends in a delete, /d's
    // delete at 5 is followed by the create at 6, and /e was never placed.
    EXPECT_EQ(installed, (std::vector<std::size_t>{1, 2, 6}));
}
