// The prompts outside the menu forms: a key, a drive letter, a paged text
// file and the disk check.
#include "statements/prompts.h"

#include <cstddef>
#include <cstring>
#include <string>

#include "base/ascii.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "console/screen.h"
#include "console/text.h"
#include "fs/fs.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "script/errors.h"
#include "script/reader.h"
#include "script/token.h"
#include "statements/fatal_screen.h"
#include "statements/files.h"
#include "statements/plain.h"
#include "statements/prompt_keys.h"
#include "statements/statements.h"
#include "statements/unattended.h"

static const char DISPLAY_HEADER[] = "***** Contents of file %s ******\n";
static const char DISPLAY_PAUSE[] = " Press <Enter> to continue.";
static const char NEEDDISK_UNATTENDED[] = "Please insert the disk labeled %s";
static const char NEEDDISK_MESSAGE[] =
    "Please insert the disk labeled %s\nand press <Enter>, or press <Esc> to abort.";

// getkey <text>
void stmt_getkey() {
    say_show(next_argument());
    if (plain.active)
        plain_pause(PLAIN_ESC_GOES_BACK);
    else
        read_mapped_key();
}

// lowkey <text>
void stmt_lowkey() {
    std::string text = next_argument();
    if (plain.active) {
        plain_lowkey(text);
        return;
    }
    // The screen first, so the bytes land where the cursor is shown; the
    // screen model itself is left alone.
    screen_flush();
    if (console)
        console->write_raw(text);
    else
        write_handle(1, text);
    read_mapped_key();
}

// askdisk <variable> <prompt>
void stmt_askdisk() {
    const std::string &name = token_at(interp.pc).text;
    std::string prompt = eval_argument(interp.pc + 1);  // pc still on the identifier
    interp.pc += 2;
    int column = show_text(prompt) + 1;
    show_status_help(false, false);
    if (plain.active) {
        plain_askdisk(name, prompt);
        return;
    }
    askdisk_take_answer(name);
    // The field shows the value's first character (0, a blank, for none).
    std::string current = get_variable(name);
    std::string field = current.empty() ? std::string(1, '\0')
                                        : current.substr(0, text_next(current, 0, screen.encoding));
    for (;;) {
        // The row follows the output, which a resize may move.
        int row = screen.output_row - 1;
        set_cursor(column, row);
        put_cells(field, 1, row, column, attribute(ATTR_FIELD));
        int key = read_mapped_key();
        if (key >= 0 && key < 0x80 && char_is_letter(key)) {
            field = std::string(1, static_cast<char>(char_to_upper(key)));
            set_variable(name, field);
        } else if (key == KEY_ENTER) {
            prompt_answered(name);
            return;
        }
    }
}

void askdisk_take_answer(const std::string &name) {
    const std::string *answer = unattended.active ? answer_for(name) : nullptr;
    if (!answer)
        return;
    if (answer->size() != 1 || !char_is_letter(static_cast<unsigned char>((*answer)[0])))
        answer_refused(name, *answer, "askdisk takes a drive letter A-Z");
    set_variable(name, std::string(1, static_cast<char>(char_to_upper(static_cast<unsigned char>((*answer)[0])))));
}

// Closes the display's file however the statement ends (Esc and Ctrl-C at
// the pause end the installer by unwinding).
struct DisplayFile {
    ~DisplayFile() { reader_close(); }
};

// Blank row, pause line, wait for Space or Enter; Esc ends the installer.
static void display_pause() {
    write_text("");
    // The pause line goes on the last row: on 25 rows that is the status
    // line; on a taller screen row 24 may hold a line of the file.
    int last_row = screen.rows - 1;
    int length = write_row(DISPLAY_PAUSE, last_row, attribute(ATTR_STATUS));
    set_cursor(length, last_row);
    if (plain.active)
        plain_pause(PLAIN_ESC_STOPS);
    else if (wait_for_key({KEY_SPACE, KEY_ENTER, KEY_ESC}) == KEY_ESC)
        stop_installer();
    clear_rows(screen.output_row, screen.rows - 1);  // the size may have changed
    screen.output_row -= 1;  // the next line goes onto the blank row
}

// The encoding of a file, read whole: it is shown in it from its first
// line on. A file that cannot be read to its end keeps the PC's code page;
// so does one of a script that says code page 437, unless the file begins
// with UTF-8's byte-order mark.
static TextEncoding file_encoding(const std::string &path) {
    int handle = fs_open_read(path);
    if (handle < 0)
        return TEXT_CP437;
    TextScan scan;
    char buffer[IO_BUFFER_SIZE];
    long got;
    bool bom = false, first = true;
    while ((got = fs_read(handle, buffer, sizeof buffer)) > 0 && scan.valid) {
        if (first)
            bom = utf8_bom_length(std::string_view(buffer, static_cast<std::size_t>(got))) > 0;
        first = false;
        scan.feed(buffer, static_cast<std::size_t>(got));
    }
    fs_close(handle);
    TextEncoding declared = TEXT_UTF8;
    if (got < 0 || (!bom && encoding_named(token_table.declared_encoding, declared) && declared == TEXT_CP437))
        return TEXT_CP437;
    return scan.result();
}

// display <file>
void stmt_display() {
    std::string name = next_argument();
    TextEncoding encoding = file_encoding(name);
    if (reader_open(name) != 0)
        fatal_on_screen_fmt("Can't open %s", name);
    DisplayFile open_file;
    check_source(name, reader.handle);
    say_show(format_to_buffer(DISPLAY_HEADER, {name}));
    if (encoding == TEXT_UTF8)
        reader_skip_bom();
    int page = 3;  // the skipped row, the header and the blank row
    std::string line;
    std::string carried;  // the start of a character that a long line's piece cut
    for (;;) {
        int last = reader_read_line(line);
        bool at_end = last == READ_EOF;
        line.insert(0, carried);
        carried.clear();
        if (encoding == TEXT_UTF8 && last != '\n' && !at_end) {
            // The piece ends on a whole character; the rest opens the next.
            std::size_t whole = line.size();
            for (std::size_t back = 1; back <= 3 && back <= line.size(); ++back) {
                auto byte = static_cast<unsigned char>(line[line.size() - back]);
                if ((byte & 0xC0) == 0xC0) {  // the lead byte tells the sequence's length
                    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
                    if (length > back)
                        whole = line.size() - back;
                    break;
                }
                if ((byte & 0xC0) != 0x80)
                    break;
            }
            carried = line.substr(whole);
            line.resize(whole);
        }
        // A line is a text: a NUL byte ends what is shown of it.
        ScreenEncoding shown_as(encoding);
        say_write(std::string_view(line).substr(0, line.find('\0')));
        page += 1;
        if (page >= screen.rows - 5) {
            display_pause();
            page = 2;
        }
        if (at_end)
            break;
    }
}

// needdisk <file> <text> <label>
void stmt_needdisk() {
    std::string file = next_argument();
    std::string expected = next_argument();
    std::string label = next_argument();
    // Only the first DISK_CHECK_SIZE bytes are read, so a longer text could
    // never match and the user would be asked forever.
    if (expected.size() > static_cast<std::size_t>(DISK_CHECK_SIZE))
        run_error("disk check text too long");
    while (!file_starts_with(file, expected)) {
        show_text(format_to_buffer(NEEDDISK_MESSAGE, {label}));
        // Without the keys the screen names: Enter tests again, < stops.
        plain_say("");
        plain_say(format_to_buffer(NEEDDISK_UNATTENDED, {label}));
        // Nobody can insert the disk: the run ends, naming it.
        if (unattended.active)
            fatal(format_to_buffer(NEEDDISK_UNATTENDED, {label}));
        if (plain.active)
            plain_pause(PLAIN_ESC_STOPS);
        else if (wait_for_key({KEY_ENTER, KEY_ESC}) == KEY_ESC)
            stop_installer();
    }
}

bool file_starts_with(const std::string &path, const std::string &text) {
    FileHandle file(fs_open_read(path));
    if (!file.open())
        return false;
    check_source(path, file.get());
    unsigned char buffer[DISK_CHECK_SIZE];
    long count = fs_read(file.get(), buffer, sizeof buffer);
    file.reset();
    // A read error is a wrong disk, also when the text is empty.
    if (count < 0 || static_cast<long>(text.size()) > count)
        return false;
    return std::memcmp(buffer, text.data(), text.size()) == 0;
}
