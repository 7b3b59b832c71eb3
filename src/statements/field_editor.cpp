// The field editor: moves through the items of a form and edits their values.
#include <algorithm>
#include <string>

#include "base/ascii.h"
#include "console/console.h"
#include "console/keys.h"
#include "console/screen.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "script/token.h"
#include "statements/forms.h"
#include "statements/keys.h"

// Past any value: the clamp before the next key puts the cursor at the end.
constexpr int EDIT_POS_END = 1 << 30;

static const std::string &item_variable(int index) {
    return token_at(item_variable_at(menu_form.items[index])).text;
}

// Acts on a key on a text field of that width; true when the value changed.
static bool text_key(int key, std::string &value, int &edit_pos, int width) {
    int length = static_cast<int>(value.size());
    switch (key) {
    case KEY_HOME:
        edit_pos = 0;
        return false;
    case KEY_END:
        edit_pos = EDIT_POS_END;
        return false;
    case KEY_RIGHT:
        edit_pos += 1;
        return false;
    case KEY_LEFT:
        edit_pos -= 1;
        return false;
    case KEY_INSERT:
        interp.overtype = !interp.overtype;
        return false;
    case KEY_CTRL_Y:
    case KEY_CTRL_K:
    case KEY_SPACE:
        value.resize(edit_pos);
        return true;
    case KEY_DELETE:
        if (edit_pos >= length)
            return false;
        value.erase(edit_pos, 1);
        return true;
    case KEY_BACKSPACE:
        if (edit_pos <= 0)
            return false;
        edit_pos -= 1;
        value.erase(edit_pos, 1);
        return true;
    default:
        break;
    }
    // The typing limit is the field's width, in either mode.
    if (key < 0x21 || key > 0x7F || length >= width)
        return false;
    char ch = static_cast<char>(key);
    if (!interp.overtype)
        value.insert(value.begin() + edit_pos, ch);
    else if (edit_pos < length)
        value[edit_pos] = ch;
    else
        value.push_back(ch);
    edit_pos += 1;
    return true;
}

// Edits the form until Enter on its last item; single: one prompt outside a
// menu, with no help text and no statements run again.
void run_form(bool single, int column) {
    MenuForm &form = menu_form;
    int width = screen.columns - column;
    int drawn_item = -1;
    int current_item = 0;
    int edit_pos = 0;
    form.key_pressed = false;
    form.bottom_row = form.top_row + form.item_count;
    form.items[form.item_count] = interp.pc - 1;
    for (;;) {
        current_item = (form.item_count + current_item) % form.item_count;
        if (current_item != drawn_item && !single) {
            if (drawn_item >= 0) {
                // Leaving an item: its statements run again on the new value.
                form.input_rejected = false;
                run_range(item_body_at(form.items[drawn_item]), form.items[drawn_item + 1]);
                if (form.input_rejected) {
                    current_item = drawn_item;
                    drawn_item = -1;
                }
                draw_fields(column);
            }
            clear_rows(form.bottom_row, STATUS_ROW);
            screen.output_row = form.bottom_row;
            show_text(eval_argument(item_help_at(form.items[current_item])));
        }
        bool yes_no = is_yes_no_item(current_item);
        if (current_item != drawn_item)
            show_status_help(true, yes_no);
        const std::string &name = item_variable(current_item);
        std::string value = get_variable(name);
        int length = static_cast<int>(value.size());
        drawn_item = current_item;
        // The current field shows the value as stored, without expansion.
        draw_field_value(current_item, column, value);
        edit_pos = std::clamp(edit_pos, 0, length);
        int shape = screen.saved_cursor_shape;
        if (!yes_no && interp.overtype && shape != NO_CURSOR_SHAPE)
            shape &= 0xFF;  // the block: start line 0
        set_cursor_shape(shape);
        // A full field puts the cursor past the right edge: keep it on screen.
        set_cursor(std::min(column + edit_pos, screen.columns - 1), form.top_row + current_item);

        int key = read_mapped_key();
        form.key_pressed = true;
        // The rows of the key table, in its order.
        if (key == KEY_SPACE && yes_no) {
            set_variable(name, yes_or_no(!is_true(value)));
        } else if (key == KEY_UP) {
            current_item -= 1;
        } else if (key == KEY_DOWN) {
            current_item += 1;
        } else if (key == KEY_ENTER) {
            edit_pos = 0;
            current_item += 1;
            if (current_item >= form.item_count)
                break;
        } else if (yes_no) {
            int upper = (key >= 0 && key < 0x80) ? char_to_upper(key) : 0;
            if (upper == 'Y')
                set_variable(name, STR_YES);
            else if (upper == 'N')
                set_variable(name, STR_NO);
        } else if (text_key(key, value, edit_pos, width)) {
            set_variable(name, value);
        }
    }
    set_cursor_shape(screen.saved_cursor_shape);
}
