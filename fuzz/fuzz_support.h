// What the fuzz targets share: a scratch directory with drives mapped into
// it, and a run of the installer that ends however the input makes it end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "console/memory_console.h"

// A fresh directory under /tmp for this process, made once.
const std::string &fuzz_scratch();
// Removes everything below dir and makes it again, empty.
void fuzz_clear(const std::string &dir);
// Writes bytes to a file.
void fuzz_write(const std::string &path, const std::string &bytes);
// Maps drive A to scratch/a and C to scratch/c (made if missing), with c as
// the working directory; commands run by exec do nothing.
void fuzz_map_drives();
// Runs the installer's start-up on script.dat in scratch/c with the keys
// given; every way out (an exit, the keys running out) ends it.
void fuzz_run_installer(const std::vector<std::string> &args, const std::vector<int> &keys);
