// The journal's text: records to lines and back, and what a reader makes
// of a journal cut short or damaged.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/journal.h"

namespace {

// A record of every kind, with names that hold every byte a name can hold.
std::vector<JournalRecord> every_kind() {
    std::string odd = "/t/";
    for (int c = 1; c < 256; ++c)
        if (c != '/')
            odd += static_cast<char>(c);
    std::vector<JournalRecord> records(JR_KIND_COUNT);
    for (int k = 0; k < JR_KIND_COUNT; ++k) {
        JournalRecord &r = records[static_cast<std::size_t>(k)];
        r.kind = static_cast<JournalKind>(k);
        if (k == JR_EXEC_END || k == JR_END || k == JR_UNDONE || k == JR_UNINSTALLED) {
            r.text = k == JR_EXEC_END ? "signal 9" : k == JR_END ? "finished" : "";
            continue;
        }
        r.path = odd + std::to_string(k == JR_MKDIR_FAILED ? JR_MKDIR : k);
        if (k == JR_EXEC)
            r.text = "echo \"a\tb\"\nexit 1 \\";
        if (k == JR_DIRTIMES) {
            r.atime = {-5, 1};
            r.mtime = {1700000000, 999999999};
        }
        if (k == JR_CREATE || k == JR_REPLACE || k == JR_DELETE) {
            r.size = 1ull << 40;
            r.mode = 04755;
            r.mtime = {1700000000, 123};
            r.device = 65024;
            r.inode = 18446744073709551615ull;
            r.keep = k == JR_CREATE ? "" : "/t/.install-keep-0123456789abcdef";
            r.temp = k == JR_DELETE ? "" : "/t/.install-fedcba9876543210";
            r.sha256 = k == JR_CREATE ? std::string(64, 'a') : "";
        }
    }
    return records;
}

std::string journal_text(const std::vector<JournalRecord> &records) {
    std::string text = journal_format_header({1700000000, 5}, "2023-11-14T22:13:20+0000", "/d/install.dat");
    for (const JournalRecord &r : records)
        text += journal_format(r);
    return text;
}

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
        EXPECT_TRUE(c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
        EXPECT_NE(c, 0x7F);
    }
    EXPECT_EQ(lines, records.size() + 1);
    Journal journal;
    ASSERT_TRUE(journal_parse(text, journal));
    EXPECT_EQ(journal.bad_line, 0);
    EXPECT_EQ(journal.start.tv_sec, 1700000000);
    EXPECT_EQ(journal.start.tv_nsec, 5);
    EXPECT_EQ(journal.start_text, "2023-11-14T22:13:20+0000");
    EXPECT_EQ(journal.script, "/d/install.dat");
    ASSERT_EQ(journal.records.size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(journal.records[i], records[i]);
    }
    EXPECT_EQ(journal.end, "finished");
    EXPECT_TRUE(journal.undone);
    EXPECT_TRUE(journal.uninstalled);
    // A failed mkdir takes back the one before it.
    EXPECT_TRUE(journal.records[JR_MKDIR].cancelled);
}

TEST(JournalFormat, ACutOrDamagedJournalReadsUpToTheDamage) {
    std::vector<JournalRecord> records = every_kind();
    records.resize(JR_EXEC);
    const std::string whole = journal_text(records);
    const std::size_t last = whole.rfind('\n', whole.size() - 2) + 1;  // where the last record starts
    struct Case {
        const char *name;
        std::string text;
        std::size_t records;  // read
        bool damaged;         // records after the damage are lost
    };
    std::string flipped = whole;
    flipped[whole.find("create") + 1] = 'X';
    std::string bad_escape = whole;
    bad_escape.insert(whole.find("/t/", whole.find("\ndelete")), "\\q");
    const Case cases[] = {
        {"whole", whole, records.size(), false},
        {"the last line without its end", whole.substr(0, whole.size() - 1), records.size() - 1, false},
        {"cut inside the last record", whole.substr(0, last + 9), records.size() - 1, false},
        {"bytes appended without a line end", whole + "replace\t/x", records.size(), false},
        {"a damaged last record", whole + "replace\t/x\t1\n", records.size(), false},
        {"zeros after the last record", whole + std::string(300, '\0'), records.size(), false},
        {"a kind flipped in the middle", flipped, static_cast<std::size_t>(JR_CREATE), true},
        {"a bad escape in the middle", bad_escape, static_cast<std::size_t>(JR_DELETE), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Journal journal;
        ASSERT_TRUE(journal_parse(c.text, journal));
        EXPECT_EQ(journal.records.size(), c.records);
        EXPECT_EQ(journal.bad_line != 0, c.records != records.size() || c.text != whole) << journal.bad_line;
        EXPECT_EQ(journal.damaged, c.damaged);
    }
    // Not a journal at all.
    for (std::string text : {std::string(), std::string("hello\n"), std::string("install-journal\t2\t1.000000000\tx\ty\n"),
                             whole.substr(0, 10), "#" + whole}) {
        Journal journal;
        EXPECT_FALSE(journal_parse(text, journal)) << text;
    }
}

TEST(JournalFormat, InstalledFilesAreTheLastWriteOfEachPath) {
    auto file = [](JournalKind kind, const char *path, unsigned long long size) {
        JournalRecord r;
        r.kind = kind;
        r.path = path;
        r.size = size;
        return r;
    };
    std::vector<JournalRecord> records = {
        file(JR_CREATE, "/a", 1), file(JR_REPLACE, "/b", 2), file(JR_REPLACE, "/a", 3),
        file(JR_CREATE, "/c", 4), file(JR_DELETE, "/c", 4),  file(JR_DELETE, "/d", 5),
        file(JR_CREATE, "/d", 6),
    };
    std::vector<std::size_t> installed = journal_installed(records);
    EXPECT_EQ(installed, (std::vector<std::size_t>{1, 2, 6}));
}
