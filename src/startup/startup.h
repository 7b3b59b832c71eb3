// The entry point's steps: banner, command line, finding the script.
#pragma once

#include <string>
#include <vector>

struct StartupOptions {
    bool no_color = false;
    bool check = false;    // --check: report the script's problems, run nothing
    bool help = false;     // --help
    bool version = false;  // --version
    bool plain = false;    // --plain: lines of text, answers as lines
    std::string answers_path;  // --answers: an unattended run
    std::string record_path;   // --record: the answers saved at the end
    std::string log_path;      // --log: every action, as it happens
    std::string journal_path;  // --journal: the run's journal, instead of the default place
    bool no_journal = false;   // --no-journal
    bool rollback = false;     // --rollback: a run that does not finish undoes itself
    std::string undo_path;       // --undo JOURNAL
    std::string uninstall_path;  // --uninstall JOURNAL
    std::string verify_path;     // --verify JOURNAL
    bool journals = false;       // --journals: list the user's journals
    bool json = false;           // --json: with --journals, as JSON lines
    std::string key;                    // --key FILE|BASE64: the minisign key trusted
    std::string verify_signature_path;  // --verify-signature FILE
    std::string pack_dir;     // --pack DIR: pack DIR into the file named as the script
    std::string compress;     // --compress zstd|none
    bool list = false;        // --list: the files of a .run
    bool info = false;        // --info: what a .run holds
    std::string extract_dir;  // --extract DIR: a .run's distribution, unpacked
};
extern StartupOptions startup_options;

// The script arguments of the command line.
struct CommandLine {
    bool has_script_arg = false;
    std::string script_arg;  // a path, or a drive letter alone in the two-drive form
    bool usage_error = false;
    std::string usage_why;   // with usage_error: what was wrong, for the line before the usage
    std::string options;     // the option arguments as given, for the log
};

// Puts every global record back to its start (tests run many installs in
// one process). The console in use is left alone.
void installer_reset();
// A drive letter alone, with or without its colon ("a", "B:").
bool is_drive_spec(const std::string &text);
// Sets the variable to the drive letter of path, upper case; the current
// drive's when path names none.
void set_drive_variable(const char *name, const std::string &path);
// Puts install.dat in place of the name part of path and opens it; 0 opened.
int open_default_script(std::string &path);
// Opens the script named on the command line, else install.dat beside the
// program, in the current directory or in a:\; ends the installer when none
// opens. True when the script was named by a host path, false for a path
// on a drive (X:...).
bool open_script(const std::string &program_path, const std::string *script_arg);

// The whole start-up and run; gives the exit code. program_path is the
// executable's real path (empty when unknown).
int installer_main(const std::vector<std::string> &args, const std::string &program_path);
