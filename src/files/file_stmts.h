// What the file statements share among themselves.
#pragma once

#include <string>

// The argument at pc, with pc moved past it first, so that an error in it
// names the line of the token after it.
std::string next_argument();
