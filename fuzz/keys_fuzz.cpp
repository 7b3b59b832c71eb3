// Terminal input decoded into keys: the bytes as one burst, and the same
// bytes arriving one at a time. Every key is taken whole within what came,
// a complete burst is used up, and both ways give the same keys.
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

// The keys of bytes that arrive in pieces of step bytes, the last piece
// ending the burst.
std::vector<int> decode_in_pieces(const std::string &bytes, std::size_t step) {
    std::vector<int> codes;
    std::string unread;
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        unread += bytes.substr(at, step);
        bool complete = at + step >= bytes.size();
        while (!unread.empty()) {
            DecodedKey key = decode_key(unread, complete, DESCRIBED);
            check(key.length <= unread.size());
            if (key.length == 0) {
                check(!complete);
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
    std::vector<int> whole = decode_in_pieces(bytes, bytes.size() + 1);
    std::vector<int> one_by_one = decode_in_pieces(bytes, 1);
    check(whole == one_by_one);
    return 0;
}
