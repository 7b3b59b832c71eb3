// Drive A as a .run's payload, read in place: the same names, bytes,
// listings and trees as the directory it was packed from, stored or
// compressed; nothing written there; a damaged file never read whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs/fs.h"
#include "fs/payload.h"
#include "support/harness.h"

namespace {

std::string read_all(int handle) {
    std::string text;
    char buffer[4093];  // pieces that never line up with the formats'
    long n;
    while ((n = fs_read(handle, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return n < 0 ? "<error " + std::to_string(n) + ">" : text;
}

std::string slurp(const std::string &path) {
    int h = fs_open_read(path);
    if (h < 0)
        return "<fail " + std::to_string(h) + ">";
    std::string text = read_all(h);
    EXPECT_EQ(fs_close(h), 0);
    return text;
}

std::string big_text() {
    std::string text;
    for (int i = 0; i < 60000; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// t/dist packed into t/NAME.run after a stand-in program, mapped as drive
// A, C at t/c.
struct PackedDrive {
    TempDir &t;
    DriveMap map;
    PackedDrive(TempDir &dir, bool zstd)
        : t(dir), map({{'C', dir.host("c")}}, dir.path) {
        std::string run = t.host(zstd ? "z.run" : "s.run");
        PackResult packed = payload_pack(t.host("dist"), run, t.host("prog"), zstd, 3, 1, "test");
        EXPECT_EQ(packed.error, 0) << packed.why << " " << packed.culprit;
        Payload payload;
        std::string why;
        EXPECT_EQ(payload_open(run, false, payload, why), PAYLOAD_OK) << why;
        fs_map_payload(1, payload);
    }
    ~PackedDrive() { fs_unmap_payload(); }
};

void make_dist(TempDir &t) {
    t.write("prog", "not a program, only bytes before the payload");
    t.write("dist/install.dat", "exit\n");
    t.write("dist/Doc/Read Me.txt", big_text());
    t.write("dist/pkg/bin/tool", "#!/bin/sh\necho tool\n");
    t.write("dist/pkg/.hidden", "h");
    t.mkdir("dist/pkg/empty");
    t.mkdir("c");
    ASSERT_EQ(::chmod(t.host("dist/pkg/bin/tool").c_str(), 0750), 0);
    ASSERT_EQ(::symlink("bin/tool", t.host("dist/pkg/link").c_str()), 0);
    ASSERT_EQ(::symlink("../Doc", t.host("dist/pkg/docs").c_str()), 0);
}

}  // namespace

// Each name reads as the file packed, found ignoring case and through the
// links packed; stamps, searches and trees are the directory's.
TEST(PayloadDrive, ReadsFindsAndWalksAsTheDirectory) {
    for (bool zstd : {false, true}) {
        SCOPED_TRACE(zstd ? "zstd" : "stored");
        TempDir t;
        make_dist(t);
        PackedDrive drive(t, zstd);
        const std::string text = big_text();
        EXPECT_TRUE(slurp("a:\\doc\\READ ME.TXT") == text);
        EXPECT_EQ(slurp("A:\\pkg\\link"), "#!/bin/sh\necho tool\n");
        EXPECT_TRUE(slurp("a:\\pkg\\docs\\read me.txt") == text);
        EXPECT_EQ(slurp("a:\\pkg\\bin\\nothing"), "<fail -2>");
        EXPECT_EQ(slurp("a:\\pkg"), "<fail -21>");
        EXPECT_TRUE(fs_exists("a:\\PKG\\BIN\\TOOL"));
        EXPECT_TRUE(fs_is_directory("a:\\pkg\\empty"));
        EXPECT_TRUE(fs_is_directory("a:\\pkg\\docs"));
        EXPECT_FALSE(fs_is_directory("a:\\pkg\\link"));

        // A stamp as the copy takes it; reads at offsets in any order.
        FsStamp stamp;
        int h = fs_open_read("a:\\pkg\\bin\\tool");
        ASSERT_GE(h, 0);
        ASSERT_EQ(fs_stamp(h, stamp), 0);
        EXPECT_TRUE(stamp.regular);
        EXPECT_EQ(stamp.mode, 0750);
        EXPECT_EQ(stamp.size, 20u);
        fs_close(h);
        h = fs_open_read("a:\\doc\\read me.txt");
        ASSERT_GE(h, 0);
        char piece[100];
        for (unsigned long long at : {400000ull, 10ull, text.size() - 50ull, 0ull}) {
            long got = fs_read_at(h, piece, sizeof piece, at);
            ASSERT_GT(got, 0) << at;
            EXPECT_EQ(std::string(piece, static_cast<std::size_t>(got)), text.substr(at, sizeof piece)) << at;
        }
        EXPECT_TRUE(read_all(h) == text);  // reads at offsets left the position at 0
        fs_close(h);

        // Files and links to files, never hidden names or directories.
        FindRecord found;
        std::string names;
        for (int r = fs_find_first(found, "a:\\pkg\\*"); r == 0; r = fs_find_next(found))
            names += found.path + ";";
        EXPECT_EQ(names, "a:\\pkg\\link;");

        std::vector<FsTreeEntry> packed, packed_from;
        std::string failed;
        std::string host;
        ASSERT_TRUE(fs_host_path("a:\\pkg", host));
        EXPECT_TRUE(fs_payload_host(host));
        ASSERT_EQ(fs_walk_tree(host, packed, failed), 0) << failed;
        ASSERT_EQ(fs_walk_tree(t.host("dist/pkg"), packed_from, failed), 0) << failed;
        ASSERT_EQ(packed.size(), packed_from.size());
        for (std::size_t i = 0; i < packed.size(); ++i) {
            EXPECT_EQ(packed[i].path, packed_from[i].path);
            EXPECT_EQ(packed[i].kind, packed_from[i].kind) << packed[i].path;
            EXPECT_EQ(packed[i].link, packed_from[i].link) << packed[i].path;
            if (packed[i].kind == FS_TREE_FILE) {
                EXPECT_EQ(packed[i].stamp.size, packed_from[i].stamp.size) << packed[i].path;
                EXPECT_EQ(packed[i].stamp.mode, packed_from[i].stamp.mode) << packed[i].path;
            }
        }
    }
}

// Drive A has no directory on the system and takes no change.
TEST(PayloadDrive, RefusesChangesAndTheCurrentDirectory) {
    TempDir t;
    make_dist(t);
    PackedDrive drive(t, true);
    FsPending pending;
    EXPECT_EQ(fs_create_temp("a:\\new.txt", pending), -EROFS);
    EXPECT_EQ(fs_create_temp("a:\\install.dat", pending), -EROFS);
    EXPECT_EQ(fs_make_dir("a:\\newdir"), -EROFS);
    EXPECT_EQ(fs_remove("a:\\install.dat"), -EROFS);
    std::string before = fs_current_dir();
    EXPECT_EQ(fs_change_dir("a:\\pkg"), -EMEDIUMTYPE);
    EXPECT_EQ(fs_change_dir("a:"), -EMEDIUMTYPE);
    EXPECT_EQ(fs_current_dir(), before);
    EXPECT_FALSE(t.exists("new.txt"));
}

// A byte changed in the .run after it was opened: a read to the end, and
// a copy by copy_file_range, end with -EBADMSG instead of the end.
TEST(PayloadDrive, DamagedFileIsNeverReadWhole) {
    for (bool zstd : {false, true}) {
        SCOPED_TRACE(zstd ? "zstd" : "stored");
        TempDir t;
        make_dist(t);
        PackedDrive drive(t, zstd);
        std::string run = t.host(zstd ? "z.run" : "s.run");
        std::string bytes = t.read(zstd ? "z.run" : "s.run");
        // A byte of the file's data: its second line stored, or inside the
        // first zstd frame (the names sort "Doc/Read Me.txt" first).
        std::size_t at = zstd ? bytes.find("\x28\xb5\x2f\xfd") : bytes.find("line 0\nline 1\n");
        ASSERT_NE(at, std::string::npos);
        int fd = ::open(run.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, "Z", 1, static_cast<off_t>(at + (zstd ? 40 : 9))), 1);
        ::close(fd);
        std::string got = slurp("a:\\doc\\read me.txt");
        EXPECT_TRUE(got.starts_with("<error")) << got.substr(0, 40);
        if (zstd)
            continue;
        int in = fs_open_read("a:\\doc\\read me.txt");
        int out = ::open(t.host("c/copy").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        long moved;
        while ((moved = fs_copy_range(in, out, 1 << 16)) > 0) {
        }
        EXPECT_EQ(moved, -EBADMSG);
        fs_close(in);
        ::close(out);
    }
}
