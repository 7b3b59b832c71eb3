// Menu forms: the menu statements, the items and the drawing of their fields.
#include <algorithm>

#include "base/ascii.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "interp/expr.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "script/errors.h"
#include "script/token.h"
#include "statements/forms.h"
#include "statements/plain.h"
#include "statements/prompt_keys.h"
#include "statements/statements.h"
#include "statements/unattended.h"

MenuForm menu_form;

void forms_reset() { menu_form = MenuForm{}; }

// menu "<heading>"
void stmt_menu() {
    MenuForm &form = menu_form;
    form.item_count = 0;
    say_show(eval_argument(interp.pc));
    form.top_row = screen.output_row + 1;  // one blank row after the heading
    form.key_pressed = false;
    interp.in_menu = true;
    interp.pc += 1;
}

// endmenu
void stmt_endmenu() {
    // A menu without items has nothing to edit: the script simply goes on.
    if (menu_form.item_count > 0 && plain.active)
        plain_menu_form();
    else if (menu_form.item_count > 0)
        run_form(false, MENU_FIELD_COLUMN);
    interp.in_menu = false;
}

// yesno <variable> "<prompt>" ["<help>"]
void stmt_yesno() {
    const std::string &name = token_at(interp.pc).text;
    std::string value = get_variable(name);
    if (value != STR_YES && value != STR_NO)
        set_variable(name, (!value.empty() && char_to_upper(static_cast<unsigned char>(value[0])) == 'Y')
                               ? STR_YES
                               : STR_NO);
    add_item();
}

// dir <variable> "<prompt>" ["<help>"]
void stmt_dir() { add_item(); }

// badinput (<condition>) <message>
void stmt_badinput() {
    MenuForm &form = menu_form;
    interp.pc += 1;  // the '('
    bool rejected = is_true(eval_expression());
    // Only while the editor runs the statements again, never while building.
    if (rejected && interp.in_menu && form.key_pressed) {
        // Nobody is there to correct the value.
        if (unattended.active)
            fatal(eval_argument(interp.pc + 1));
        // The plain front asks the item again after the message.
        if (plain.active) {
            plain_say(eval_argument(interp.pc + 1));
        } else {
            clear_rows(form.bottom_row, status_row());
            screen.output_row = form.bottom_row;
            show_text_above(eval_argument(interp.pc + 1), status_row() - 1);
            read_mapped_key();
        }
        form.input_rejected = true;
    }
    interp.pc += 2;  // the ')' and the message
}

// The item of a yesno or dir whose keyword is at pc - 1.
void add_item() {
    MenuForm &form = menu_form;
    int keyword = interp.pc - 1;
    std::string prompt = eval_argument(item_prompt_at(keyword));
    int length = text_cells(prompt, screen.encoding);
    std::uint8_t normal = attribute(ATTR_NORMAL);
    if (interp.in_menu) {
        // The entry after the last item is the editor's: 49 items at most.
        if (form.item_count >= MENU_POSITIONS - 1)
            run_error("too many menu items");
        int row = form.top_row + form.item_count;
        // Help and messages are cut to the rows left below the items, so
        // the form never scrolls away from the rows the editor draws on.
        FormFit fit = form_fit(row, screen.rows);
        if (fit == FORM_TOO_TALL)
            run_error("menu does not fit on the screen");
        if (fit == FORM_NEEDS_ROWS) {
            int shifted = screen.rows_shifted;
            if (!screen_wait_for_rows(form_rows_needed(row)))
                stop_installer();
            form.top_row -= screen.rows_shifted - shifted;
            row = form.top_row + form.item_count;
        }
        form.items[form.item_count] = keyword;
        write_padded(prompt, row, MENU_PROMPT_COLUMN, length, length, normal, normal);
        draw_field(form.item_count, MENU_FIELD_COLUMN);
        form.item_count += 1;
        interp.pc = item_body_at(keyword);  // the help text is shown by the editor
    } else {
        form.items[0] = keyword;
        // The prompt must stand above the status line, which it shares
        // the last row with otherwise.
        if (screen.output_row >= status_row()) {
            scroll_output_area();
            screen.output_row = status_row() - 1;
        }
        form.top_row = screen.output_row;
        write_padded(prompt, form.top_row, 0, length, length, normal, normal);
        draw_field(0, length);
        form.item_count = 1;
        if (plain.active)
            plain_single_prompt(length);
        else
            run_form(true, length);
        interp.pc = single_prompt_end(keyword);
    }
}

bool is_yes_no_item(int index) { return token_at(menu_form.items[index]).kind == TK_YESNO; }

// Draws a field's value, cut at the right edge, blanks after it to the edge.
void draw_field_value(int index, int column, const std::string &value) {
    int width = screen.columns - column;
    write_padded(value, menu_form.top_row + index, column, width, width, attribute(ATTR_FIELD),
                 attribute(is_yes_no_item(index) ? ATTR_NORMAL : ATTR_FIELD));
}

// An item's field with the references in its value expanded.
void draw_field(int index, int column) {
    draw_field_value(index, column, eval_argument(item_variable_at(menu_form.items[index])));
}

void draw_fields(int column) {
    for (int i = 0; i < menu_form.item_count; ++i)
        draw_field(i, column);
}
