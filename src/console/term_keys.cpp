// The terminal console's keys: the bytes of standard input decoded into key
// codes, with the Esc delay that tells the Esc key from the start of a
// key's sequence, and resizes (SIGWINCH) woken into the wait for a key.
#include "console/term_keys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <deque>
#include <string>
#include <utility>

#include "console/key_codes.h"

namespace {

// A key's sequence arrives in one burst: an ESC with nothing after it for
// this long is the Esc key. Any other key begun by the last bytes read
// takes its rest from the next read, however late, so that a sequence cut
// in two never acts as keys; keys typed during long work are read together,
// an Esc among them as Esc.
constexpr int ESC_DELAY_MS = 25;

struct TermKeys {
    std::string unread;           // bytes read, not yet decoded
    std::deque<int> typed_ahead;  // keys decoded while looking for Ctrl-C, for the next read
    std::vector<DescribedKey> described;
    int winch_pipe[2] = {-1, -1};
};
TermKeys keys;

void on_window_change(int) {
    int saved = errno;
    (void)!::write(keys.winch_pipe[1], "w", 1);
    errno = saved;
}

// Whether the window changed size since the last look.
bool take_resize() {
    char drain[64];
    bool changed = false;
    while (keys.winch_pipe[0] >= 0 && ::read(keys.winch_pipe[0], drain, sizeof drain) > 0)
        changed = true;
    return changed;
}

// Waits up to timeout_ms (-1: without end) for standard input, and for a
// resize too when resizes is set; then reads what standard input holds.
// True when bytes came. A terminal that has gone away is a hang-up.
bool read_input(int timeout_ms, bool resizes) {
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {resizes ? keys.winch_pipe[0] : -1, POLLIN, 0}};
    if (::poll(p, 2, timeout_ms) <= 0 || p[0].revents == 0)
        return false;
    char buffer[4096];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n > 0) {
        keys.unread.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    if (n == 0 || (errno != EINTR && errno != EAGAIN))
        ::raise(SIGHUP);
    return false;
}

// The next key of what was read; length 0 while a key has begun.
DecodedKey take_key(bool complete) {
    DecodedKey key = decode_key(keys.unread, complete, keys.described);
    keys.unread.erase(0, key.length);
    return key;
}

}  // namespace

void term_keys_catch_resizes() {
    if (::pipe2(keys.winch_pipe, O_NONBLOCK | O_CLOEXEC) != 0)
        return;
    struct sigaction action {};
    action.sa_handler = on_window_change;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

void term_keys_describe(std::vector<DescribedKey> described) { keys.described = std::move(described); }

// Keys typed before a resize count before it, so the resize is looked at
// only when no key is there. A lone ESC waits the Esc delay for a
// sequence's rest and is then the Esc key; any other key that has begun
// waits for its rest.
int term_keys_read() {
    for (;;) {
        if (!keys.typed_ahead.empty()) {
            int code = keys.typed_ahead.front();
            keys.typed_ahead.pop_front();
            return code;
        }
        DecodedKey key = take_key(false);
        if (key.length > 0) {
            if (key.code != 0)
                return key.code;
            continue;
        }
        if (read_input(0, false))
            continue;
        if (take_resize())
            return KEY_RESIZED;
        if (keys.unread != "\033") {
            read_input(-1, true);
        } else if (!read_input(ESC_DELAY_MS, false)) {
            key = take_key(true);
            if (key.code != 0)
                return key.code;
        }
    }
}

// A poll first, so that the common case (nothing typed) costs one system
// call. Keys before a Ctrl-C wait in typed_ahead, those after it unread.
bool term_keys_poll_interrupt() {
    if (!read_input(0, false))
        return false;
    for (;;) {
        DecodedKey key = take_key(false);
        if (key.length == 0)
            return false;
        if (key.code == KEY_CTRL_C)
            return true;
        if (key.code != 0)
            keys.typed_ahead.push_back(key.code);
    }
}
