// The journal of a run seen from the command line: where it goes, how the
// run's end closes it, and the commands that read one (--undo, --uninstall,
// --verify).
#pragma once

#include <string>

// The default place of journals: $XDG_STATE_HOME/install, else
// ~/.local/state/install; "" when neither can be named (no HOME). For root,
// /var/lib/install where that place or a directory above it is not root's
// alone (sudo -E keeps the user's HOME).
std::string journal_default_dir();
// Opens the run's journal before the run starts: --journal FILE, else a new
// file in the default place named from the distribution's directory and the
// start time; none with --no-journal. A FILE that cannot be created ends
// the run (exit code 1); a default place that cannot be made gives a
// warning, and the run goes on without a journal, unless --rollback needs
// it. Also tells the upgrade check where earlier journals are.
// version: the distribution's version as the script's title gives it, or "".
void open_run_journal(const std::string &distribution_dir, const std::string &script_host,
                      const std::string &version = "");
// Ends the run's journal: a finished run drops its kept files; one that did
// not finish is undone under --rollback, else kept for --undo; the line on
// standard error says which. The journal's end tells a stop by the user
// (Ctrl-C, Esc) from an error. Gives the exit code: exit_code, or 1 when
// the journal could not be written whole (the line on standard error names
// it).
int close_run_journal(bool finished, int exit_code, bool stopped);
// Whether the command line asks for --undo, --uninstall or --verify.
bool journal_command_requested();
// Runs it; gives the exit code.
int run_journal_command();
