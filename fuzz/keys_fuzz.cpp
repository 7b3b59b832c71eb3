// Terminal input decoded into keys: the bytes as one burst, the same bytes
// arriving one at a time, and split into writes with the Esc delay passing
// after each. Every key is taken whole within what came, and every way
// gives the same keys, except where a write ends in a lone ESC: that is
// the Esc key, and what follows begins a key of its own.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/key_codes.h"
#include "console/key_decoder.h"

namespace {

// Part of the Linux console's description (ESC Tab is Shift-Tab), and two
// sequences of which one begins the other.
const std::vector<DescribedKey> DESCRIBED = {
    {"\033\t", KEY_SHIFT_TAB}, {"\033[[A", KEY_F1}, {"\033[G", KEY_KEYPAD_5},
    {"\033[9", KEY_F11},        {"\033[9~", KEY_F12},
};

void check(bool ok) {
    if (!ok)
        std::abort();
}

// The keys of bytes that arrive in writes of step bytes. delay: the Esc
// delay passes after each write; else only after the last. cut_esc is set
// when a write other than the last ends in a lone ESC, taken as Esc.
std::vector<int> decode_in_pieces(const std::string &bytes, std::size_t step, bool delay, bool &cut_esc) {
    std::vector<int> codes;
    std::string unread;
    cut_esc = false;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        unread += bytes.substr(at, step);
        bool last = at + step >= bytes.size();
        bool complete = delay || last;
        while (!unread.empty()) {
            if (complete && !last && unread == "\033")
                cut_esc = true;
            DecodedKey key = decode_key(unread, complete, DESCRIBED);
            check(key.length <= unread.size());
            if (key.length == 0) {
                // Only a begun key waits, never a lone ESC after the delay.
                check(!complete || unread != "\033");
                break;
            }
            if (key.code != 0)
                codes.push_back(key.code);
            unread.erase(0, key.length);
        }
    }
    return codes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string bytes(reinterpret_cast<const char *>(data), size);
    bool cut_esc = false;
    std::vector<int> whole = decode_in_pieces(bytes, bytes.size() + 1, false, cut_esc);
    check(decode_in_pieces(bytes, 1, false, cut_esc) == whole);
    for (std::size_t step : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
        std::vector<int> split = decode_in_pieces(bytes, step, true, cut_esc);
        check(cut_esc || split == whole);
    }
    return 0;
}
