// The file layer on drives mapped into a fresh temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/fs.h"
#include "support/harness.h"

namespace {

std::string read_all(int handle) {
    std::string text;
    char buffer[7];
    long n;
    while ((n = fs_read(handle, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// Opens, reads all and closes; "<fail>" when the open fails.
std::string slurp(const std::string &path) {
    int h = fs_open_read(path);
    if (h < 0)
        return "<fail>";
    std::string text = read_all(h);
    EXPECT_EQ(fs_close(h), 0);
    return text;
}

}  // namespace

TEST(Drives, CurrentDriveIsLongestPrefixOfWorkingDirectory) {
    TempDir t;
    t.mkdir("c/home/ann/dist");
    t.mkdir("d/x");
    {
        DriveMap map({{'C', t.host("c")}, {'D', t.host("c/home")}}, t.host("c/home/ann/dist"));
        EXPECT_EQ(fs_current_drive(), 4);
        EXPECT_EQ(fs_current_dir(), "D:\\ann\\dist\\");
    }
    {
        DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.host("c/home/ann"));
        EXPECT_EQ(fs_current_drive(), 3);
        EXPECT_EQ(fs_current_dir(), "C:\\home\\ann\\");
    }
    {
        // At a drive's root the text is exactly three characters.
        DriveMap map({{'C', t.host("c")}}, t.host("c"));
        EXPECT_EQ(fs_current_dir(), "C:\\");
    }
    {
        // Outside every mapped drive: C at its root.
        DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.path);
        EXPECT_EQ(fs_current_drive(), 3);
        EXPECT_EQ(fs_current_dir(), "C:\\");
    }
}

TEST(Drives, CDefaultsToTheHostRoot) {
    TempDir t;
    DriveMap map({}, t.path);
    std::string host;
    ASSERT_TRUE(fs_host_path("C:\\", host));
    EXPECT_EQ(host, "/");
    EXPECT_EQ(fs_current_drive(), 3);
    std::string expected = "C:" + t.path + "\\";
    for (char &c : expected)
        if (c == '/')
            c = '\\';
    EXPECT_EQ(fs_current_dir(), expected);
    EXPECT_FALSE(fs_host_path("D:\\x", host)) << "D is not mapped";
}

TEST(Drives, HostPaths) {
    TempDir t;
    t.write("c/App/Data/ReadMe.TXT", "x");
    t.mkdir("d");
    DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.host("c/App"));
    struct Case {
        const char *dos, *host;
    } cases[] = {
        {"C:\\App\\Data\\ReadMe.TXT", "c/App/Data/ReadMe.TXT"},
        {"c:\\app\\DATA\\readme.txt", "c/App/Data/ReadMe.TXT"},  // case ignored
        {"c:/app/data/new.txt", "c/App/Data/new.txt"},           // a new name keeps its case
        {"C:\\App\\Missing\\Sub", "c/App/Missing/Sub"},
        {"data\\readme.txt", "c/App/Data/ReadMe.TXT"},           // relative to C's current dir
        {"\\app", "c/App"},                                      // absolute on the current drive
        {"C:data", "c/App/Data"},                                // relative on drive C
        {"D:file", "d/file"},
        {"C:\\..\\..\\App\\.\\Data\\..", "c/App"},               // never above the root
        {"..\\..\\..", "c"},
        {"C:\\App\\", "c/App/"},
    };
    for (const Case &c : cases) {
        std::string host;
        ASSERT_TRUE(fs_host_path(c.dos, host)) << c.dos;
        EXPECT_EQ(host, t.host(c.host)) << c.dos;
    }
    std::string host;
    EXPECT_FALSE(fs_host_path("E:\\x", host));
    EXPECT_FALSE(fs_host_path("1:\\x", host));
}

TEST(Drives, DosPathOfAHostPath) {
    TempDir t;
    t.write("c/bin/install", "");
    t.mkdir("d");
    DriveMap map({{'C', t.host("c")}, {'D', t.host("d")}}, t.path);
    std::string path;
    ASSERT_TRUE(fs_dos_path(t.host("c/bin/install"), path));
    EXPECT_EQ(path, "C:\\bin\\install");
    ASSERT_TRUE(fs_dos_path(t.host("d"), path));
    EXPECT_EQ(path, "D:\\");
    EXPECT_FALSE(fs_dos_path(t.path, path));
}

TEST(Drives, LongPathsAreNotCut) {
    TempDir t;
    DriveMap map({{'C', t.path}}, t.path);
    std::string dos = "C:";
    for (int i = 0; i < 500; ++i)
        dos += "\\abcdefghi";
    std::string host;
    ASSERT_TRUE(fs_host_path(dos, host));
    EXPECT_EQ(host.size(), t.path.size() + 5000);
    EXPECT_EQ(fs_open_read(dos), -1);
}

TEST(FsRead, OpenReadClose) {
    TempDir t;
    t.write("DIR/File.Txt", "hello, world\n");
    DriveMap map({{'C', t.path}}, t.path);
    EXPECT_EQ(slurp("C:\\DIR\\File.Txt"), "hello, world\n");
    EXPECT_EQ(slurp("c:\\dir\\file.txt"), "hello, world\n");
    EXPECT_EQ(slurp("dir/FILE.TXT"), "hello, world\n");
}

TEST(FsRead, OpenFailures) {
    TempDir t;
    t.write("file", "x");
    t.write("locked", "x");
    t.mkdir("dir");
    ::symlink("loop1", t.host("loop2").c_str());
    ::symlink("loop2", t.host("loop1").c_str());
    ::mkfifo(t.host("fifo").c_str(), 0600);
    t.write("unreadable", "x");
    ::chmod(t.host("unreadable").c_str(), 0);
    DriveMap map({{'C', t.path}}, t.path);
    const char *paths[] = {"C:\\missing", "C:\\dir", "C:\\loop1", "E:\\file", "", "C:\\file\\x"};
    for (const char *p : paths)
        EXPECT_EQ(fs_open_read(p), -1) << p;
    if (::geteuid() != 0) {
        EXPECT_EQ(fs_open_read("C:\\unreadable"), -1);
    }
    // A named pipe with no writer opens without hanging and reads as empty.
    EXPECT_EQ(slurp("C:\\fifo"), "");
}

TEST(FsRead, ReadersShareAFile) {
    TempDir t;
    t.write("f", "abc");
    DriveMap map({{'C', t.path}}, t.path);
    int a = fs_open_read("C:\\f");
    int b = fs_open_read("C:\\F");
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(read_all(a), "abc");
    EXPECT_EQ(read_all(b), "abc");
    fs_close(a);
    fs_close(b);
    EXPECT_EQ(fs_read(a, nullptr, 0), -1) << "a closed handle";
}
