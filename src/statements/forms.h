// Menu forms: the form being built or edited, and the field editor.
#pragma once

#include <set>
#include <string>

#include "interp/variables.h"

constexpr int MENU_POSITIONS = 50;  // 49 items and the editor's end entry
constexpr int MENU_PROMPT_COLUMN = 3;
constexpr int MENU_FIELD_COLUMN = 27;

struct MenuForm {
    int items[MENU_POSITIONS] = {};
    int item_count = 0;
    int top_row = 0;
    int bottom_row = 0;
    bool key_pressed = false;
    bool input_rejected = false;
    // Every variable a person has typed into, in any form so far: a value
    // typed later must not break the expansion of one typed earlier.
    std::set<std::string> typed;
};
extern MenuForm menu_form;

// An item's tokens: its keyword (yesno or dir), the variable, the prompt,
// in a menu the help text, and then the statements up to the next item.
constexpr int item_variable_at(int keyword) { return keyword + 1; }
constexpr int item_prompt_at(int keyword) { return keyword + 2; }
constexpr int item_help_at(int keyword) { return keyword + 3; }
constexpr int item_body_at(int keyword) { return keyword + 4; }
// The statement after a single prompt outside a menu, which has no help.
constexpr int single_prompt_end(int keyword) { return keyword + 3; }

void forms_reset();
void add_item();
// Whether item index of the form is a yesno (else a dir).
bool is_yes_no_item(int index);
void draw_field(int index, int column);
void draw_fields(int column);
// Draws a field holding the value given, as it stands (no expansion).
void draw_field_value(int index, int column, const std::string &value);
void run_form(bool single, int column);

// The parts of the editor that the plain front shares.
// The variable of item index.
const std::string &item_variable(int index);
// Runs the statements after item index on its new value, as when the item
// is left; true when a badinput check refused it.
bool form_leave_item(int index, int column);
// In an unattended run, the answer for an item as the editor comes to it,
// held to what the field takes; without one the item keeps its value.
void form_take_answer(int index, int width);
// Whether the values of the form's text fields, which are drawn expanded,
// and of every variable typed into so far all expand: a typed value may
// also break another one's expansion (%a%x in one, a lone % in the other).
// culprit is the variable whose value fails.
ExpansionProblem form_values_problem(std::string &culprit);
// What a person is told of a typed value that cannot be expanded.
const char *typed_value_problem(ExpansionProblem problem);
// Ends an unattended run whose answer left culprit's value unexpandable.
[[noreturn]] void form_refuse_answer(const std::string &culprit, ExpansionProblem problem);
