// Script variables, %name% expansion and the truth values.
#pragma once

#include <string>
#include <unordered_map>

struct VariableList {
    std::unordered_map<std::string, std::string> values;
};
extern VariableList variables;

extern const std::string STR_YES;  // "Yes"
extern const std::string STR_NO;   // "No"

void variables_reset();
const std::string *find_variable(const std::string &name);
void set_variable(const std::string &name, const std::string &value);
// The script variable, else the environment variable, else "".
std::string get_variable(const std::string &name);
// The argument token at position, with every %name% reference replaced.
std::string eval_argument(int position);
// The argument at pc, with pc moved past it first, so that an error in it
// names the line of the token after it.
std::string next_argument();
// Expands the %name% references of a text (the work of eval_argument).
std::string expand_references(const std::string &text);
// A value is true when it begins with Y ("Yes").
bool is_true(const std::string &value);
const std::string &yes_or_no(bool flag);
