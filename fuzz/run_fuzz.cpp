// A whole run on the in-memory console: the input is a script, then a byte
// 0xFF twice, then keys. Drives A and C are a scratch directory and exec
// runs nothing; every input ends with an exit code, never a crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/key_codes.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_scratch();
    return 0;
}

// Each key byte picks one key that the prompts and forms treat specially,
// or a typed character outside ASCII (0xE0 on: an accent, a wide one, a
// joining mark, an emoji, one without a width, a C1 code), or stands for
// itself.
static int key_of(std::uint8_t byte) {
    static const int special[] = {KEY_RETURN, KEY_ESC,    KEY_UP,     KEY_DOWN,      KEY_LEFT,  KEY_RIGHT,
                                  KEY_HOME,   KEY_END,    KEY_INSERT, KEY_DELETE,    KEY_SPACE, KEY_BACKSPACE,
                                  KEY_CTRL_Y, KEY_CTRL_K, KEY_F1,     KEY_SHIFT_TAB, KEY_PGDN,  KEY_CTRL_C};
    static const char32_t typed[] = {U'\u00e9', U'\u4e2d', U'\u0301', U'\U0001F600', U'\u0378', U'\u0085'};
    constexpr std::size_t count = sizeof special / sizeof special[0];
    constexpr std::size_t typed_count = sizeof typed / sizeof typed[0];
    if (byte >= 0xE0 && byte < 0xE0 + typed_count)
        return character_key(typed[byte - 0xE0]);
    return byte < count ? special[byte] : byte;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char *>(data), size);
    std::size_t split = input.find("\xFF\xFF");
    std::string_view script = input.substr(0, split);
    std::vector<int> keys;
    // Three more bytes resize the terminal: too small, the smallest usable
    // size, and large.
    static const int sizes[][2] = {{20, 60}, {24, 80}, {40, 120}};
    constexpr std::uint8_t first_size = 0xF0;
    if (split != std::string_view::npos) {
        for (char byte : input.substr(split + 2)) {
            auto b = static_cast<std::uint8_t>(byte);
            if (b >= first_size && b < first_size + 3) {
                keys.insert(keys.end(), {KEY_RESIZED, sizes[b - first_size][0], sizes[b - first_size][1]});
                continue;
            }
            keys.push_back(key_of(b));
        }
    }
    // A few files to find, copy, show and check, fresh for every run.
    const TempDir &scratch = fuzz_scratch();
    fuzz_clear_drives();
    scratch.write("a/readme.txt", "line one\nline two\n");
    scratch.write("a/Data.BIN", std::string(20000, 'x'));
    scratch.write("a/disk.id", "DISK 1");
    scratch.write("c/script.dat", std::string(script));
    fuzz_run_installer({"script.dat"}, keys);
    return 0;
}
