// One-file distributions at the command line: --pack, and --list, --info,
// --extract and --check of a .run (the program's own payload, or a .run
// named as the script).
#pragma once

#include <string>

constexpr char INSTALLER_NAME[] = "Kestov Install 2.3";

// Whether one of the commands on a .run was asked for.
bool run_command_requested();
// --pack DIR OUT; gives the exit code.
int run_pack_command(const std::string &out, const std::string &program_path);
// Looks at the program's own bytes: a program that carries a damaged
// payload (cut short, added to, its index changed) ends here with exit
// code 1, before anything runs. True when it carries a payload.
bool own_payload_check(const std::string &program_path);
// --list, --info, --extract DIR or --check on the .run at host; gives the
// exit code.
int run_payload_command(const std::string &host, bool own_program);
// Whether host is a .run, whole or not (see payload_file_looks_packed).
bool is_run_file(const std::string &host);
// Makes the payload of the .run at host drive A, read in place; a damaged
// one ends the run with exit code 1.
void map_payload_drive(const std::string &host, bool own_program);
// Ends the run with exit code 1 when the .run at host is damaged.
void run_file_check(const std::string &host);
