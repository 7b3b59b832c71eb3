// The entry point's steps: banner, command line, finding the script.
#pragma once

#include <string>
#include <vector>

struct StartupOptions {
    bool no_color = false;
};
extern StartupOptions startup_options;

bool is_drive_spec(const std::string &text);
void set_drive_variable(const char *name, const std::string &path);
int open_default_script(std::string &path);
void open_script(const std::string &program_path, const std::string *script_arg);

// The whole start-up and run; gives the exit code. program_path is the
// executable's real path (empty when unknown).
int installer_main(const std::vector<std::string> &args, const std::string &program_path);
