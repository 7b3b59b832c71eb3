// The field editor: moves through the items of a form and edits their values.
#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "base/messages.h"
#include "console/console.h"
#include "console/key_codes.h"
#include "console/screen.h"
#include "console/text.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "script/token.h"
#include "statements/forms.h"
#include "statements/prompt_keys.h"
#include "statements/unattended.h"

// Past any value: the clamp before the next key puts the cursor at the end.
constexpr int EDIT_POS_END = 1 << 30;

const std::string &item_variable(int index) {
    return token_at(item_variable_at(menu_form.items[index])).text;
}

// The bytes of a typed key for a text field, or "" for a key that types
// nothing: printable ASCII, and in a UTF-8 script any character that can be
// shown, stored as UTF-8 (a mark joins the character before it).
static std::string typed_text(int key) {
    if (key >= 0x21 && key <= 0x7F)
        return std::string(1, static_cast<char>(key));
    if (!key_is_character(key) || screen.encoding != TEXT_UTF8 || char_width(key_character(key)) < 0)
        return std::string();
    std::string bytes;
    append_utf8(bytes, key_character(key));
    return bytes;
}

// Acts on a key on a text field of that width; true when the value changed.
// edit_pos is a byte of the value at the start of a character; the cursor
// keys, Backspace and Delete move and remove whole characters.
static bool text_key(int key, std::string &value, int &edit_pos, int width) {
    TextEncoding encoding = screen.encoding;
    auto pos = static_cast<std::size_t>(edit_pos);
    switch (key) {
    case KEY_HOME:
        edit_pos = 0;
        return false;
    case KEY_END:
        edit_pos = EDIT_POS_END;
        return false;
    case KEY_RIGHT:
        edit_pos = static_cast<int>(text_next(value, pos, encoding));
        return false;
    case KEY_LEFT:
        edit_pos = static_cast<int>(text_prev(value, pos, encoding));
        return false;
    case KEY_INSERT:
        interp.overtype = !interp.overtype;
        return false;
    case KEY_CTRL_Y:
    case KEY_CTRL_K:
    case KEY_SPACE:
        value.resize(pos);
        return true;
    case KEY_DELETE:
        if (pos >= value.size())
            return false;
        value.erase(pos, text_next(value, pos, encoding) - pos);
        return true;
    case KEY_BACKSPACE: {
        if (pos == 0)
            return false;
        std::size_t before = text_prev(value, pos, encoding);
        value.erase(before, pos - before);
        edit_pos = static_cast<int>(before);
        return true;
    }
    default:
        break;
    }
    std::string typed = typed_text(key);
    // The typing limit is the field's width in cells, in either mode.
    int cells = text_cells(value, encoding);
    if (typed.empty() || cells >= width)
        return false;
    std::string changed = value;
    bool mark = text_char(typed, 0, encoding).width == 0;
    if (interp.overtype && !mark && pos < value.size())
        changed.replace(pos, text_next(value, pos, encoding) - pos, typed);
    else
        changed.insert(pos, typed);
    // A double-width character needs two cells.
    if (text_cells(changed, encoding) > width)
        return false;
    value = std::move(changed);
    edit_pos += static_cast<int>(typed.size());
    return true;
}

// The start of the character that holds byte pos of the value: a value the
// statements changed may leave the cursor inside one.
static int char_start(const std::string &value, int pos) {
    auto at = static_cast<std::size_t>(pos);
    std::size_t before = text_prev(value, at, screen.encoding);
    return text_next(value, before, screen.encoding) == at ? pos : static_cast<int>(before);
}

void form_take_answer(int index, int width) {
    const std::string &name = item_variable(index);
    const std::string *answer = answer_for(name);
    if (!answer)
        return;
    if (is_yes_no_item(index)) {
        if (*answer != STR_YES && *answer != STR_NO)
            answer_refused(name, *answer, "yesno takes Yes or No");
    } else if (!typeable_answer(*answer, width)) {
        answer_refused(name, *answer,
                       format_to_buffer("dir takes at most %d characters, printable and not blank", {width}));
    }
    set_variable(name, *answer);
}

bool form_leave_item(int index, int column) {
    MenuForm &form = menu_form;
    form.input_rejected = false;
    run_range(item_body_at(form.items[index]), form.items[index + 1]);
    draw_fields(column);
    return form.input_rejected;
}

// The help text of an item below the form.
static void show_item_help(int index) {
    MenuForm &form = menu_form;
    clear_rows(form.bottom_row, status_row());
    screen.output_row = form.bottom_row;
    show_text_above(eval_argument(item_help_at(form.items[index])), status_row() - 1);
}

// Where the editor stands: the item and the position in its value.
struct FormCursor {
    int item = 0;
    int edit_pos = 0;
};

// Acts on a key for the current item, whose value is given; true when
// Enter left the last item.
static bool form_key(int key, FormCursor &at, const std::string &name, std::string &value, int width) {
    bool yes_no = is_yes_no_item(at.item);
    // The rows of the key table, in its order.
    if (key == KEY_SPACE && yes_no) {
        set_variable(name, yes_or_no(!is_true(value)));
    } else if (key == KEY_UP) {
        at.item -= 1;
    } else if (key == KEY_DOWN) {
        at.item += 1;
    } else if (key == KEY_ENTER) {
        at.edit_pos = 0;
        at.item += 1;
        return at.item >= menu_form.item_count;
    } else if (yes_no) {
        int upper = (key >= 0 && key < 0x80) ? char_to_upper(key) : 0;
        if (upper == 'Y')
            set_variable(name, STR_YES);
        else if (upper == 'N')
            set_variable(name, STR_NO);
    } else if (text_key(key, value, at.edit_pos, width)) {
        set_variable(name, value);
        menu_form.typed.insert(name);
    }
    return false;
}

// What is wrong with a value that cannot be expanded, for an answer
// refused in an unattended run.
static const char *expansion_problem_text(ExpansionProblem problem) {
    switch (problem) {
    case EXPANSION_BAD_REFERENCE: return "a % in a value must start a %name% reference";
    case EXPANSION_SELF_REFERENCE: return "a %name% reference here leads back to itself";
    case EXPANSION_NO_HOST_PATH: return "a %name:host% here names a file inside the one-file distribution";
    default: return "the value is too long once its references are expanded";
    }
}

void form_refuse_answer(const std::string &culprit, ExpansionProblem problem) {
    answer_refused(culprit, get_variable(culprit), expansion_problem_text(problem));
}

const char *typed_value_problem(ExpansionProblem problem) {
    switch (problem) {
    case EXPANSION_BAD_REFERENCE: return "A % in a value must start a %name% reference.";
    case EXPANSION_SELF_REFERENCE: return "A %name% reference here leads back to itself.";
    case EXPANSION_NO_HOST_PATH: return "A %name:host% here names a file inside the one-file distribution.";
    default: return "This value is too long once its references are expanded.";
    }
}

// A typed value whose expansion fails is refused on the status line.
static std::string typed_value_message(ExpansionProblem problem) {
    return format_to_buffer(" %s Press a key.", {typed_value_problem(problem)});
}

ExpansionProblem form_values_problem(std::string &culprit) {
    for (int i = 0; i < menu_form.item_count; ++i) {
        if (is_yes_no_item(i))
            continue;
        culprit = item_variable(i);
        ExpansionProblem problem = expansion_problem(get_variable(culprit));
        if (problem != EXPANSION_OK)
            return problem;
    }
    for (const std::string &name : menu_form.typed) {
        culprit = name;
        ExpansionProblem problem = expansion_problem(get_variable(name));
        if (problem != EXPANSION_OK)
            return problem;
    }
    return EXPANSION_OK;
}

// While a form is edited a shrinking terminal must keep its items and a
// help row in view, however the form ends (Esc unwinds).
struct KeptRows {
    KeptRows(int first, int last) {
        screen.keep_first = first;
        screen.keep_last = last;
    }
    ~KeptRows() { screen.keep_first = screen.keep_last = -1; }
};

// Edits the form until Enter on its last item; single: one prompt outside a
// menu, with no help text and no statements run again.
void run_form(bool single, int column) {
    MenuForm &form = menu_form;
    int drawn_item = -1;
    FormCursor at;
    form.key_pressed = false;
    form.bottom_row = form.top_row + form.item_count;
    KeptRows kept(form.top_row, single ? form.top_row : form.bottom_row + 1);
    form.items[form.item_count] = interp.pc - 1;
    for (;;) {
        at.item = (form.item_count + at.item) % form.item_count;
        if (at.item != drawn_item && !single) {
            // Leaving an item: its statements run again on the new value.
            if (drawn_item >= 0 && form_leave_item(drawn_item, column)) {
                at.item = drawn_item;
                drawn_item = -1;
            }
            show_item_help(at.item);
        }
        // Taken at every key: a resize may change the width.
        int width = screen.columns - column;
        bool yes_no = is_yes_no_item(at.item);
        if (at.item != drawn_item)
            show_status_help(true, yes_no);
        if (at.item != drawn_item && unattended.active)
            form_take_answer(at.item, width);
        const std::string &name = item_variable(at.item);
        std::string value = get_variable(name);
        drawn_item = at.item;
        // The current field shows the value as stored, without expansion.
        draw_field_value(at.item, column, value);
        at.edit_pos = char_start(value, std::clamp(at.edit_pos, 0, static_cast<int>(value.size())));
        int shape = screen.saved_cursor_shape;
        if (!yes_no && interp.overtype && shape != NO_CURSOR_SHAPE)
            shape &= 0xFF;  // the block: start line 0
        set_cursor_shape(shape);
        // A full field puts the cursor past the right edge: keep it on screen.
        int cursor = column + text_cells(std::string_view(value).substr(0, static_cast<std::size_t>(at.edit_pos)),
                                         screen.encoding);
        set_cursor(std::min(cursor, screen.columns - 1), form.top_row + at.item);

        int key = read_mapped_key();
        form.key_pressed = true;
        bool ended = form_key(key, at, name, value, width);
        int next = (form.item_count + at.item) % form.item_count;
        if (!ended && next == drawn_item)
            continue;
        // Nothing typed may end the run with a script error: a value whose
        // expansion would fail is refused here, as a badinput check would.
        std::string culprit;
        ExpansionProblem problem = form_values_problem(culprit);
        // Nobody can correct an answer from a file: the run ends naming it.
        if (problem != EXPANSION_OK && unattended.active)
            form_refuse_answer(culprit, problem);
        if (problem != EXPANSION_OK) {
            write_status(typed_value_message(problem));
            read_mapped_key();
            at.item = drawn_item;
            drawn_item = -1;  // the help and the status line are shown again
            continue;
        }
        if (ended)
            break;
    }
    for (int i = 0; i < form.item_count; ++i)
        prompt_answered(item_variable(i));
    set_cursor_shape(screen.saved_cursor_shape);
}
