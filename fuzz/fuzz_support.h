// What the fuzz targets share, on top of the tests' harness: a scratch
// directory for the process with the drives mapped into it, and a run of
// the installer on the in-memory console.
#pragma once

#include <string>
#include <vector>

#include "support/harness.h"

// The scratch directory, made at the first call and removed at the end:
// drive A is a/, drive C is c/ and the working directory, and commands run
// by exec do nothing.
const TempDir &fuzz_scratch();
// Empties a/ and c/, for a run that starts afresh.
void fuzz_clear_drives();
// Runs the installer's start-up with args on a fresh in-memory console
// holding keys; every way out (an exit, the keys running out) ends it.
void fuzz_run_installer(const std::vector<std::string> &args, const std::vector<int> &keys);
