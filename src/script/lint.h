// What --check finds in a script that the front end accepted: the problems
// a run would only meet when it got there.
#pragma once

#include <string>
#include <vector>

struct LintProblem {
    int line = 0;
    bool error = true;  // else a warning, or a note
    std::string message;
    bool note = false;  // neither: what --check decided or counted (the encoding, a tree's size), no problem
};

// Looks through the checked token table. distribution_drive is the drive
// letter of fromdisk, whose literal paths are looked up on the disk.
// Problems come in the order of their lines.
std::vector<LintProblem> lint_script(char distribution_drive);
