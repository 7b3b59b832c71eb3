/*
 * Helpers for end-to-end tests that run the installer binary as a child process. start_script
 * writes the script as install.dat in a temporary directory and starts it on a pseudo-terminal
 * with drive C mapped to that directory. enter_until then presses Enter only while /proc shows the
 * child blocked in a wait for keys, until the wanted text shows. run_without_terminal instead
 * feeds stdin from a pipe and collects stdout and stderr in temporary files. process_state and
 * process_gone read /proc to tell whether a child lives, and shell runs a command in the directory
 * with stderr merged into its output.
 */
#include "support/e2e_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

void start_script(PtyScreen &term, const TempDir &dir, const std::string &script,
                  const std::vector<std::string> &args,
                  const std::vector<std::pair<std::string, std::string>> &env,
                  const std::vector<std::string> &unset) {
    dir.write("install.dat", script);
    std::vector<std::string> argv{INSTALL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    // The script name goes after every caller argument, since options come before the script.
    argv.push_back("install.dat");
    auto full_env = env;
    full_env.push_back({"INSTALL_DRIVE_C", dir.path});
    ASSERT_TRUE(term.start(argv, full_env, dir.path, unset));
}

bool waiting_for_key(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    if (!in)
        return true;  // not told: taken as waiting
    // "running" when the program is busy (a copy on a loaded machine): a
    // key pressed then would be typed ahead of the next prompt.
    std::string first, fds, count, timeout;
    if (!(in >> first) || first == "running")
        return false;
    // The first field is the call number in decimal and the next three are its first arguments in
    // hex, so timeout holds poll's timeout in milliseconds or ppoll's timespec pointer, where 0x0
    // means none given.
    long number = std::strtol(first.c_str(), nullptr, 10);
    in >> fds >> count >> timeout;
    // poll with a timeout (not the copy's look at the keys, which has none),
    // or ppoll without one. Some machines have no poll call of their own.
#ifdef SYS_poll
    if (number == SYS_poll)
        return timeout != "0x0";
#endif
    return number == SYS_ppoll && timeout == "0x0";
}

// presses caps the Enters sent; with zero, this only waits for the text.
bool enter_until(PtyScreen &term, const std::string &text, int presses, const std::function<void()> &seen) {
    auto done = [&] { return !term.running() || term.contains(text); };
    for (int i = 0; i < presses && !done(); ++i) {
        // Enter only when the installer waits for a key, so that none is
        // queued ahead and no screen is passed unseen.
        if (!term.wait_until([&] { return done() || waiting_for_key(term.pid()); }, 10000))
            break;
        term.pump(0);
        if (seen)
            seen();
        if (done())
            break;
        std::string before = term.screen_text();
        int row = term.cursor_row(), column = term.cursor_column();
        term.send("\r");
        // Waiting for any change of screen or cursor keeps the next round from seeing the same
        // poll and pressing twice for one prompt.
        term.wait_until([&] {
            return !term.running() || term.screen_text() != before || term.cursor_row() != row ||
                   term.cursor_column() != column;
        });
    }
    return term.wait_for_text(text);
}

namespace {

std::string read_all(int fd) {
    std::string s;
    char buf[4096];
    ssize_t n;
    ::lseek(fd, 0, SEEK_SET);
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

void write_all_to(int fd, const std::string &bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // A failed or zero write ends the loop, as when the child has closed stdin and SIGPIPE is
        // ignored.
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

PlainRun run_without_terminal(const std::vector<std::string> &args, const std::string &cwd,
                              const std::vector<std::pair<std::string, std::string>> &env, const std::string &input) {
    std::vector<std::string> argv_s{INSTALL_BINARY};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    char out_name[] = "/tmp/install-out-XXXXXX", err_name[] = "/tmp/install-err-XXXXXX";
    int out_fd = ::mkstemp(out_name), err_fd = ::mkstemp(err_name);
    ::unlink(out_name);
    ::unlink(err_name);
    PlainRun run;
    int in[2];
    // On failure the result is returned as default-constructed.
    if (::pipe(in) != 0)
        return run;
    pid_t pid = ::fork();
    // Both pipe ends are closed in the child so the parent holds the only write end, and closing
    // it gives the child end of input.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        // A failed chdir exits with 126 and a failed execv with 127, so the parent sees which step
        // failed.
        if (!cwd.empty() && ::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::unsetenv("COMSPEC");
        for (const auto &[name, value] : env)
            ::setenv(name.c_str(), value.c_str(), 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    // The whole input, then its end; a program that ends without reading
    // it all makes the write fail, not this process die.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    write_all_to(in[1], input);
    ::close(in[1]);
    ::sigaction(SIGPIPE, &old, nullptr);
    int status = 0;
    // A failed fork returns -1, so no wait is made and exit_code keeps its default.
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid)
        run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_all(out_fd);
    run.err = read_all(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    return run;
}

char process_state(pid_t pid) {
    char state = 0;
    // The state letter is the third field of stat; 0 comes back when the file is missing or
    // unread.
    std::FILE *f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    (void)!std::fscanf(f, "%*d %*s %c", &state);
    std::fclose(f);
    return state;
}

// A zombie has exited but is not yet reaped, so it counts as gone.
bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 || process_state(pid) == 0 || process_state(pid) == 'Z'; }

Shell shell(const TempDir &dir, const std::string &command) {
    Shell result;
    // The braces make 2>&1 apply to the whole command, not just its last part.
    std::string line = "cd '" + dir.path + "' && { " + command + "; } 2>&1";
    FILE *pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, got);
    int status = ::pclose(pipe);
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}
