// Needs no test framework, so that the fuzz targets share it.
#include "support/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "console/console.h"
#include "console/key_codes.h"
#include "console/plain_io.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "interp/variables.h"
#include "startup/startup.h"

void reset_installer() { installer_reset(); }

// Saves the working directory first so that the destructor can go back to it, and rebuilds the
// drive state only at the end, once the variables and the working directory are both in place.
DriveMap::DriveMap(const std::vector<std::pair<char, std::string>> &map, const std::string &cwd) {
    char buf[4096];
    // When getcwd fails, "/" is kept instead, so the destructor always has a directory to return
    // to.
    old_cwd = ::getcwd(buf, sizeof buf) ? buf : "/";
    // All 26 letters are cleared first, so when drives_init runs only the letters in map are set,
    // whatever the outer environment or an earlier map held.
    for (char letter = 'A'; letter <= 'Z'; ++letter)
        ::unsetenv((std::string("INSTALL_DRIVE_") + letter).c_str());
    for (const auto &[letter, dir] : map) {
        std::string name = std::string("INSTALL_DRIVE_") + letter;
        ::setenv(name.c_str(), dir.c_str(), 1);
        // Only these names are recorded, so the destructor unsets only what this map set.
        set_names.push_back(name);
    }
    if (::chdir(cwd.c_str()) != 0)
        throw std::runtime_error("chdir failed: " + cwd);
    drives_init();
}

DriveMap::~DriveMap() {
    for (const auto &name : set_names)
        ::unsetenv(name.c_str());
    // A failed chdir back is ignored here; the drive state is rebuilt either way.
    if (::chdir(old_cwd.c_str()) != 0) {
    }
    drives_init();
}

namespace {

// What is written to a handle (standard output or error) while it lives
// goes to a temporary file instead, and is read back by take.
class HandleCapture {
public:
    // Flushes every stdio stream first, so that output buffered before the capture still goes to
    // the real handle. The duplicate descriptor keeps the temporary file open after the FILE is
    // closed.
    explicit HandleCapture(int handle) : handle_(handle) {
        std::fflush(nullptr);
        std::FILE *file = std::tmpfile();
        // If tmpfile fails, file_ stays -1 and the handle is never redirected; take then only
        // drops saved_.
        file_ = file ? ::dup(::fileno(file)) : -1;
        if (file)
            std::fclose(file);
        saved_ = ::dup(handle);  // -1: the handle is closed (a fuzz run), and closed again after
        if (file_ >= 0)
            ::dup2(file_, handle);
    }
    ~HandleCapture() { take(); }
    HandleCapture(const HandleCapture &) = delete;
    HandleCapture &operator=(const HandleCapture &) = delete;
    // Puts the handle back; gives what was written.
    std::string take() {
        std::string text;
        if (file_ < 0) {
            if (saved_ >= 0)
                ::close(saved_);
            saved_ = -1;
            return text;
        }
        std::fflush(nullptr);
        if (saved_ >= 0) {
            ::dup2(saved_, handle_);
            ::close(saved_);
            saved_ = -1;
        } else {
            ::close(handle_);
        }
        char buf[4096];
        ssize_t n;
        // Reads with pread from offset 0, because the shared file offset sits at the end after the
        // writes and a plain read would see nothing.
        for (off_t at = 0; file_ >= 0 && (n = ::pread(file_, buf, sizeof buf, at)) > 0; at += n)
            text.append(buf, static_cast<std::size_t>(n));
        if (file_ >= 0)
            ::close(file_);
        file_ = -1;
        return text;
    }

private:
    int handle_;
    int file_ = -1;
    int saved_ = -1;
};

}  // namespace

// Globals are reset and the console is installed before any capture begins. The captures live in
// the inner block, so if an exception other than KeysExhausted passes out, their destructors still
// put both handles back.
RunResult run_installer(const std::vector<std::string> &args, MemoryConsole &con, bool capture) {
    RunResult result;
    reset_installer();
    console = &con;
    std::vector<std::string> argv{"install"};
    argv.insert(argv.end(), args.begin(), args.end());
    {
        std::optional<HandleCapture> out, err;
        if (capture) {
            out.emplace(STDOUT_FILENO);
            err.emplace(STDERR_FILENO);
        }
        try {
            result.exit_code = installer_main(argv, "");
        } catch (const KeysExhausted &) {
            result.keys_exhausted = true;
        }
        if (capture) {
            result.out = out->take();
            result.err = err->take();
        }
    }
    // The console given lives in the caller; nothing may use it after the run.
    console = nullptr;
    return result;
}

RunResult run_script_text(const TempDir &dir, const std::string &script, const std::vector<int> &keys,
                          int rows, int columns) {
    dir.write("install.dat", script);
    DriveMap map({{'C', dir.path}}, dir.path);
    // The console is a process-wide static that is wiped before each run, so no keys, counts or
    // messages carry over, and the test can read it through script_console after the return.
    MemoryConsole &con = script_console();
    con = MemoryConsole{};
    con.keys.assign(keys.begin(), keys.end());
    con.rows = rows;
    con.columns = columns;
    // The DriveMap lives until the return, so the whole run sees C: mapped to dir; the mapping is
    // undone before the caller makes its checks.
    return run_installer({"install.dat"}, con);
}

const char BANNER[] = "Kestov Install v2.3\r\nScript-driven installer for text terminals\r\n";

RunResult run_with_input(const TempDir &dir, const std::string &script, const std::vector<std::string> &args,
                         const std::string &input) {
    dir.write("install.dat", script);
    dir.write(".input", input);
    DriveMap map({{'C', dir.path}}, dir.path);
    MemoryConsole &con = script_console();
    con = MemoryConsole{};
    // The file is unlinked right after it is opened: the descriptor still reads it, and no .input
    // file stays in dir for the script to see.
    int fd = ::open(dir.host(".input").c_str(), O_RDONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open the input");
    ::unlink(dir.host(".input").c_str());
    plain_input_fd = fd;
    std::vector<std::string> argv = args;
    // With args {"--plain"}, argv becomes install --plain install.dat.
    argv.push_back("install.dat");
    RunResult result = run_installer(argv, con);
    // Standard input is put back as the source of plain input, so later runs do not read from the
    // closed descriptor.
    plain_input_fd = STDIN_FILENO;
    ::close(fd);
    return result;
}

MemoryConsole &script_console() {
    static MemoryConsole con;
    return con;
}

// resize_to(30, 100) gives {KEY_RESIZED, 30, 100}; read_raw_key takes the last two entries as rows
// 30 and columns 100.
std::vector<int> resize_to(int rows, int columns) { return {KEY_RESIZED, rows, columns}; }

std::vector<int> keys_of(const std::string &text) {
    std::vector<int> keys;
    // The cast through unsigned char makes bytes above 0x7F into codes 128 to 255 instead of
    // negative ones. Each byte of a UTF-8 character becomes a key of its own.
    for (char c : text)
        keys.push_back(static_cast<unsigned char>(c));
    return keys;
}

std::string screen_row(int r) {
    std::string text = row_text(r);
    std::size_t end = text.find_last_not_of(' ');
    // An all-blank row gives "", because find_last_not_of returns npos.
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

std::vector<std::string> shown_lines() {
    std::vector<std::string> lines;
    // Blank rows are dropped rather than kept as "", so an index into the result is not a screen
    // row number.
    for (int r = 0; r < screen.rows; ++r)
        if (!screen_row(r).empty())
            lines.push_back(screen_row(r));
    return lines;
}

bool screen_is_blank() {
    for (int r = 0; r < screen.rows; ++r)
        if (!screen_row(r).empty())
            return false;
    return true;
}

std::string var_or_unset(const std::string &name) {
    const std::string *value = find_variable(name);
    return value ? *value : std::string("<unset>");
}
