// The plain front: texts as lines, questions as lines. A question is its
// prompt, the value that Enter alone keeps in parentheses and a colon;
// `<` alone on a line does what Esc does there. Answers are held to what
// the full-screen field would take, so nothing typed here can end the run
// with a script error either.
#include "statements/plain.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/ascii.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/plain_io.h"
#include "console/screen.h"
#include "console/text.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "statements/forms.h"
#include "statements/prompts.h"
#include "statements/unattended.h"

PlainFront plain;

namespace {

const char HINT[] =
    "Answer each question with a line. Enter alone keeps the value in parentheses, blanks alone empty it,\n"
    "and < alone goes back.";
const char PAUSE_QUESTION[] = "Press Enter to continue";
const char MENU_QUESTION[] = "Number of an item to change, or Enter to accept";
const char YES_NO[] = " [yes/no]";
const char WENT_BACK[] = "Back to the previous screen.";
const char STOPPED[] = "Installation stopped.";
const char INPUT_ENDED[] = "The input ended before an answer to \"%s\"";
const char YES_NO_REFUSED[] = "Answer yes or no.";
const char DRIVE_REFUSED[] = "Type one drive letter, A to Z.";
const char DIR_REFUSED[] = "Type at most %d characters, printable and not blank.";
const char NUMBER_REFUSED[] = "Type a number from 1 to %d, or Enter alone to accept.";
// Files at least this large show their progress in quarters.
constexpr std::uint64_t PROGRESS_SIZE = 8 << 20;

// The quarters of the file being copied said so far.
int copy_quarters = 0;

bool is_blank(char ch) { return ch == ' ' || ch == '\t'; }

std::string trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The last line of a prompt, as a question: without the blanks and the
// colon it ends in.
std::string question_of(std::string_view prompt) {
    std::size_t newline = prompt.rfind('\n');
    std::string last = trimmed(newline == std::string_view::npos ? prompt : prompt.substr(newline + 1));
    if (!last.empty() && last.back() == ':')
        last = trimmed(std::string_view(last).substr(0, last.size() - 1));
    return last;
}

// The lines of a prompt before its last, which is the question.
void say_lines_before_question(std::string_view prompt) {
    std::size_t newline = prompt.rfind('\n');
    if (newline != std::string_view::npos)
        plain_write_lines(prompt.substr(0, newline));
}

// The value Enter alone keeps, as the question shows it.
std::string kept(const std::string &value) { return value.empty() ? "" : " (" + value + ")"; }

[[noreturn]] void stop_saying_so() {
    plain_write_lines(STOPPED);
    stop_installer();
}

// `<`: as Esc, back to the previous screen (whose title comes next), or
// the stop where Esc stops or there is no screen to go back to.
[[noreturn]] void take_esc(PlainEsc esc) {
    if (esc == PLAIN_ESC_STOPS || interp.screen_stack.depth <= 1)
        stop_saying_so();
    plain_write_lines(WENT_BACK);
    go_back();
}

// Asks the question and gives the line typed, without blanks around it
// (blanks_only: the line held blanks and nothing else). `<` does what Esc
// does; Ctrl-C stops; the end of the input ends the run.
std::string read_answer(const std::string &question, PlainEsc esc, bool *blanks_only = nullptr) {
    plain_write_partial(question + (plain.echo ? ":" : ": "));
    std::string line;
    LineRead got = plain_read_line(line);
    if (got == LINE_INTERRUPTED)
        stop_saying_so();
    if (got == LINE_END) {
        plain_end_line();
        fatal(format_to_buffer(INPUT_ENDED, {question}));
    }
    std::string answer = trimmed(line);
    if (blanks_only)
        *blanks_only = answer.empty() && !line.empty();
    if (plain.echo) {
        if (!answer.empty())
            plain_write_partial(" " + answer);
        plain_end_line();
    } else {
        plain_line_ended();  // the terminal showed the line and its Enter
    }
    if (answer == "<")
        take_esc(esc);
    return answer;
}

// The question of an unattended run, with the answer the file gives.
void say_answered(const std::string &question, const std::string *answer) {
    plain_write_lines(question + ":" + (answer && !answer->empty() ? " " + *answer : ""));
}

// Yes or No for a typed answer: yes, no, y or n in any case; "" otherwise.
std::string yes_no_of(const std::string &typed) {
    std::string lower = ascii_lower(typed);
    if (lower == "yes" || lower == "y")
        return STR_YES;
    if (lower == "no" || lower == "n")
        return STR_NO;
    return "";
}

// Asks item index of the form until it takes an answer: as the field
// would take it, and with every value of the form still expandable
// (else the value stays as it was). Unattended, the file's answer is taken
// or refused, and the run ends on a refusal.
void ask_item(int index, int column) {
    MenuForm &form = menu_form;
    const std::string &name = item_variable(index);
    bool yes_no = is_yes_no_item(index);
    int width = screen.columns - column;
    std::string prompt = eval_argument(item_prompt_at(form.items[index]));
    say_lines_before_question(prompt);
    for (;;) {
        std::string value = get_variable(name);
        std::string question = question_of(prompt) + (yes_no ? YES_NO + kept(value) : kept(value));
        std::string culprit;
        if (unattended.active) {
            say_answered(question, answer_for(name));
            form_take_answer(index, width);
            ExpansionProblem problem = form_values_problem(culprit);
            if (problem != EXPANSION_OK)
                form_refuse_answer(culprit, problem);
            return;
        }
        bool cleared = false;
        std::string typed = read_answer(question, PLAIN_ESC_GOES_BACK, &cleared);
        // Blanks alone empty a text field, as Space at its start does.
        cleared = cleared && !yes_no;
        std::string refusal;
        std::string answer = yes_no ? yes_no_of(typed) : typed;
        if (typed.empty() && !cleared) {
            // Enter alone: the value stays; the form's values are checked
            // all the same, as when a field is left.
        } else if (yes_no && answer.empty()) {
            refusal = YES_NO_REFUSED;
        } else if (!yes_no && !typeable_answer(typed, width)) {
            refusal = format_to_buffer(DIR_REFUSED, {width});
        }
        if (refusal.empty()) {
            const std::string *before = find_variable(name);
            bool was_set = before != nullptr;
            std::string old = was_set ? *before : std::string();
            bool changed = !typed.empty() || cleared;
            if (changed)
                set_variable(name, answer);
            ExpansionProblem problem = form_values_problem(culprit);
            if (problem == EXPANSION_OK) {
                if (changed && !yes_no)
                    form.typed.insert(name);
                return;
            }
            // Refused: the value the field had comes back.
            if (was_set)
                set_variable(name, old);
            else
                variables.values.erase(name);
            refusal = typed_value_problem(problem);
        }
        plain_write_lines(refusal);
    }
}

// The items of the form with their values (as the fields show them) and,
// the first time, their help texts.
void list_items(bool with_help) {
    MenuForm &form = menu_form;
    plain_write_lines("");
    for (int i = 0; i < form.item_count; ++i) {
        int keyword = form.items[i];
        std::string value = is_yes_no_item(i) ? get_variable(item_variable(i))
                                              : eval_argument(item_variable_at(keyword));
        std::string line = format_to_buffer("%d. %s:", {i + 1, question_of(eval_argument(item_prompt_at(keyword)))});
        plain_write_lines(value.empty() ? line : line + " " + value);
        if (!with_help)
            continue;
        std::string help = eval_argument(item_help_at(keyword));
        for (std::size_t start = 0; start < help.size();) {
            std::size_t end = std::min(help.find('\n', start), help.size());
            plain_write_lines("   " + help.substr(start, end - start));
            start = end + 1;
        }
    }
}

// The item a typed number names, from 0; -1 for anything else.
int item_named(const std::string &typed, int count) {
    if (typed.empty() || typed.size() > 3)
        return -1;
    int number = 0;
    for (char ch : typed) {
        if (ch < '0' || ch > '9')
            return -1;
        number = number * 10 + (ch - '0');
    }
    return number >= 1 && number <= count ? number - 1 : -1;
}

// Whether a byte ends an escape sequence begun with ESC [ (its final byte).
bool ends_control_sequence(unsigned char byte) { return byte >= 0x40 && byte <= 0x7E; }

// Bytes meant for a terminal as a reader can take them: without ESC [ ...
// final byte, ESC ] ... BEL or ESC \, ESC with its intermediate bytes and
// one more, and the control codes other than the line feed.
std::string readable_text(std::string_view text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte != 0x1B) {
            if (byte == '\n' || (byte >= 0x20 && byte != 0x7F))
                shown += static_cast<char>(byte);
            continue;
        }
        char kind = i + 1 < text.size() ? text[i + 1] : '\0';
        i += 1;
        if (kind == '[') {
            while (i + 1 < text.size() && !ends_control_sequence(static_cast<unsigned char>(text[i + 1])))
                ++i;
            ++i;
        } else if (kind == ']') {
            while (i + 1 < text.size() && text[i + 1] != '\a' && text[i + 1] != '\x1b')
                ++i;
            ++i;
            if (i + 1 < text.size() && text[i] == '\x1b' && text[i + 1] == '\\')
                ++i;
        } else {
            while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x20 &&
                   static_cast<unsigned char>(text[i]) <= 0x2F)
                ++i;
        }
    }
    return shown;
}

}  // namespace

void plain_reset() {
    plain = PlainFront{};
    copy_quarters = 0;
}

void plain_start(bool echo) {
    plain.active = true;
    plain.echo = echo;
    if (!unattended.active)
        plain_write_lines(HINT);
}

int say_show(std::string_view text) {
    if (plain.active) {
        plain_write_lines("");
        plain_write_lines(text);
    }
    return show_text(text);
}

int say_write(std::string_view text) {
    if (plain.active)
        plain_write_lines(text);
    return write_text(text);
}

void plain_say(std::string_view text) {
    if (plain.active)
        plain_write_lines(text);
}

void plain_stop() {
    if (plain.active)
        stop_saying_so();
    stop_installer();
}

void plain_pause(PlainEsc esc) {
    if (!unattended.active)
        read_answer(PAUSE_QUESTION, esc);
}

void plain_lowkey(std::string_view text) {
    std::string shown = readable_text(text);
    if (shown.find_first_not_of(" \t\n") != std::string::npos)
        plain_write_lines(shown);
    plain_pause(PLAIN_ESC_GOES_BACK);
}

void plain_askdisk(const std::string &name, const std::string &prompt) {
    plain_write_lines("");  // the blank row before a shown text
    say_lines_before_question(prompt);
    for (;;) {
        std::string current = get_variable(name);
        // The field shows the value's first character.
        std::string question = question_of(prompt) + kept(current.substr(0, text_next(current, 0, screen.encoding)));
        if (unattended.active) {
            say_answered(question, answer_for(name));
            askdisk_take_answer(name);
            break;
        }
        std::string typed = read_answer(question, PLAIN_ESC_GOES_BACK);
        if (typed.empty())
            break;
        if (typed.size() == 1 && char_is_letter(static_cast<unsigned char>(typed[0]))) {
            set_variable(name, std::string(1, static_cast<char>(char_to_upper(static_cast<unsigned char>(typed[0])))));
            break;
        }
        plain_write_lines(DRIVE_REFUSED);
    }
    prompt_answered(name);
}

bool plain_ask_yes_no(const std::string &question) {
    for (;;) {
        std::string answer = yes_no_of(read_answer(question + YES_NO, PLAIN_ESC_STOPS));
        if (!answer.empty())
            return answer == STR_YES;
        plain_write_lines(YES_NO_REFUSED);
    }
}

void plain_single_prompt(int column) {
    ask_item(0, column);
    prompt_answered(item_variable(0));
}

void plain_menu_form() {
    MenuForm &form = menu_form;
    // The statements after an item run again when it changes, their
    // badinput checks on.
    form.key_pressed = true;
    form.bottom_row = form.top_row + form.item_count;
    form.items[form.item_count] = interp.pc - 1;
    list_items(true);
    if (unattended.active) {
        // As the editor goes through the form: each item takes its answer
        // and, but for the last, runs its statements when it is left.
        for (int i = 0; i < form.item_count; ++i) {
            ask_item(i, MENU_FIELD_COLUMN);
            if (i + 1 < form.item_count)
                form_leave_item(i, MENU_FIELD_COLUMN);
        }
    }
    while (!unattended.active) {
        std::string typed = read_answer(MENU_QUESTION, PLAIN_ESC_GOES_BACK);
        if (typed.empty()) {
            std::string culprit;
            ExpansionProblem problem = form_values_problem(culprit);
            if (problem == EXPANSION_OK)
                break;
            plain_write_lines(typed_value_problem(problem));
            continue;
        }
        int index = item_named(typed, form.item_count);
        if (index < 0) {
            plain_write_lines(format_to_buffer(NUMBER_REFUSED, {form.item_count}));
            continue;
        }
        // A badinput check that refuses the value says why (stmt_badinput)
        // and the item is asked again.
        do
            ask_item(index, MENU_FIELD_COLUMN);
        while (form_leave_item(index, MENU_FIELD_COLUMN));
        list_items(false);
    }
    for (int i = 0; i < form.item_count; ++i)
        prompt_answered(item_variable(i));
}

void plain_copy_started(std::string_view line) {
    if (!plain.active)
        return;
    while (!line.empty() && line.back() == ' ')
        line.remove_suffix(1);
    plain_end_line();
    plain_write_partial(line);
    copy_quarters = 0;
}

void plain_copy_progress(std::uint64_t written, std::uint64_t size) {
    if (!plain.active || size < PROGRESS_SIZE)
        return;
    // The copy moves data in steps that can pass more than one quarter at
    // once: each quarter passed is still said, in order.
    int quarters = static_cast<int>(std::min<std::uint64_t>(3, written / (size / 4)));
    while (copy_quarters < quarters) {
        ++copy_quarters;
        plain_write_partial(format_to_buffer(" %d%%", {copy_quarters * 25}));
    }
}

void plain_copy_done() {
    if (plain.active)
        plain_end_line();
}
