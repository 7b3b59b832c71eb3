// Unattended runs and recorded answers: the answers read from a file, the
// variables that prompts have set, and the logging of what prompts answer.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

struct Unattended {
    bool active = false;  // answers come from a file: nobody is at the keyboard
    std::map<std::string, std::string> answers;
    // Variables set by a prompt, in the order first set, with the value the
    // prompt last left them.
    std::vector<std::string> prompted;
    std::map<std::string, std::string> prompted_values;
};
extern Unattended unattended;

void unattended_reset();
// Reads an answers file: lines name=value, blank lines and # comments. On
// a bad line gives false with "FILE:LINE: ..." in message.
bool answers_read(const std::string &path, std::string &message);
// The answer the file holds for a prompt's variable, or null.
const std::string *answer_for(const std::string &name);
// A prompt has set its variable: kept for --record and logged.
void prompt_answered(const std::string &name);
// Writes the prompted variables as an answers file, whole or not at all
// (a temporary file renamed over path); false when that failed.
bool answers_record(const std::string &path);
// The host path of a script's path for the log; the path itself when its
// drive is not mapped.
std::string host_path_for_log(const std::string &path);
// Ends an unattended run whose answer the prompt cannot take.
[[noreturn]] void answer_refused(const std::string &name, const std::string &value, std::string_view wanted);
// Whether a value is one a person could type into a field of that width.
bool typeable_answer(const std::string &value, int width);

// A name=value line of an answers file.
struct AnswerLine {
    long line;
    std::string name;
    std::string value;
};
// What --check finds in an answers file against the checked script: a
// line that is not name=value, a name that no prompt sets (with the
// nearest one that a prompt does as a hint), an answer its prompts would
// refuse. line is 0 for a file that cannot be read. In the order of lines.
struct AnswerProblem {
    long line;
    std::string message;
};
std::vector<AnswerProblem> answers_check(const std::string &path);
