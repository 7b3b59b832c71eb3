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
// %name:host% stands for the host path of the DOS path that name holds,
// and for the empty string when name holds no path on a mapped drive; a
// path inside a .run's payload, which has no host path, is an error.
std::string expand_references(const std::string &text);
// Why the expansion of a text would fail, without failing: a value that a
// person typed is refused on the form instead of ending the run.
enum ExpansionProblem {
    EXPANSION_OK,
    EXPANSION_BAD_REFERENCE,   // a % that begins a name has no closing %
    EXPANSION_SELF_REFERENCE,  // the references never come to an end
    EXPANSION_TOO_LONG,
    EXPANSION_NO_HOST_PATH,    // %name:host% of a path inside a .run's payload
};
ExpansionProblem expansion_problem(const std::string &text);
// A value is true when it begins with Y ("Yes").
bool is_true(const std::string &value);
const std::string &yes_or_no(bool flag);
