#include "startup/startup.h"

#include <sys/stat.h>

#include <new>

#include "base/ascii.h"
#include "base/messages.h"
#include "console/console.h"
#include "console/fatal.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/paths.h"
#include "interp/run.h"
#include "interp/variables.h"
#include "script/checker.h"
#include "script/errors.h"
#include "script/reader.h"
#include "script/token.h"
#include "statements/files.h"
#include "statements/forms.h"
#include "statements/statements.h"

StartupOptions startup_options;

static const char BANNER[] =
    "Kestov Install v2.3\n"
    "Script-driven installer for text terminals\n";
static const char USAGE[] =
    "Usage: install [ -b ] [ scriptfile ]\r\n"
    "or     install [ -b ] fromdisk todisk\r\n"
    "-b avoids using color during installation";
static const char DEFAULT_SCRIPT[] = "install.dat";
static const char DRIVE_SCRIPT_TAIL[] = ":\\install.dat";
static const char LAST_PLACE[] = "a:\\";

void installer_reset() {
    script_errors_reset();
    reader_reset();
    token_table_reset();
    checker_reset();
    variables_reset();
    interp_reset();
    screen_reset();
    forms_reset();
    drives_init();  // which resets the drives, the search and the index first
    copy_reset();
    startup_options = StartupOptions{};
}

bool is_drive_spec(const std::string &text) {
    if (text.empty() || text.size() > 2 || !char_is_letter(static_cast<unsigned char>(text[0])))
        return false;
    return text.size() == 1 || text[1] == ':';
}

void set_drive_variable(const char *name, const std::string &path) {
    char letter;
    if (!path.empty() && (path.size() == 1 || path[1] == ':'))
        letter = static_cast<char>(char_to_upper(static_cast<unsigned char>(path[0])));
    else
        letter = drive_letter(fs_current_drive());
    set_variable(name, std::string(1, letter));
}

int open_default_script(std::string &path) {
    path.resize(name_part(path, true));
    path += DEFAULT_SCRIPT;
    return reader_open(path);
}

void open_script(const std::string &program_path, const std::string *script_arg) {
    if (script_arg) {
        std::string path = *script_arg;
        if (is_drive_spec(path))
            path = path.substr(0, 1) + DRIVE_SCRIPT_TAIL;
        if (reader_open(path) != 0)
            fatal_with_name(path, "can't open");
        return;
    }
    std::string path;
    if (!program_path.empty() && fs_dos_path(program_path, path) && open_default_script(path) == 0)
        return;
    path.clear();
    if (open_default_script(path) == 0)
        return;
    path = LAST_PLACE;
    if (open_default_script(path) == 0)
        return;
    fatal_with_name(path, "can't open");
}

[[noreturn]] static void usage() { fatal(USAGE); }

// Whether an argument is an option: it begins with - or /, except that a
// / argument holding a further / or naming an existing file is a path
// (install /opt/x/setup.dat), so that /b and /B stay options.
static bool is_option(const std::string &arg) {
    if (arg.empty() || (arg[0] != '-' && arg[0] != '/'))
        return false;
    struct stat st {};
    if (arg[0] == '/' && (arg.find('/', 1) != std::string::npos ||
                          (::stat(arg.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))))
        return false;
    return true;
}

// Reads the options and the script arguments; sets todisk in the two-drive
// form. The script argument is empty when none was given.
static CommandLine parse_command_line(const std::vector<std::string> &args) {
    CommandLine line;
    std::size_t i = 1;
    for (; i < args.size() && is_option(args[i]); ++i) {
        if (args[i].size() < 2 || args[i][1] != 'b')
            usage();
        startup_options.no_color = true;
    }
    std::vector<std::string> positional(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
    for (const std::string &arg : positional) {
        if (arg.empty())  // an empty argument names nothing
            usage();
    }
    if (positional.size() == 2 && is_drive_spec(positional[0]) && is_drive_spec(positional[1])) {
        line.script_arg = positional[0];
        line.has_script_arg = true;
        set_drive_variable("todisk", positional[1]);
    } else if (positional.size() == 1) {
        line.script_arg = positional[0];
        line.has_script_arg = true;
    } else if (!positional.empty()) {
        usage();
    }
    return line;
}

// Finds, reads and checks the script, then sets the built-in variables.
static void load_script(const CommandLine &line, const std::string &program_path) {
    open_script(program_path, line.has_script_arg ? &line.script_arg : nullptr);
    script_errors.script_name = reader.file_name;
    check_script();
    reader_close();
    set_drive_variable("fromdisk", script_errors.script_name);
    set_variable("origdir", fs_current_dir());
}

// Takes the terminal and runs the checked script to its end.
static int run_installation() {
    if (!console)
        console = terminal_console();
    if (!console)
        return EXIT_FATAL;  // the console has said why
    screen_wait_for_size();
    screen_init(startup_options.no_color);
    run_script(statement_handlers);
    // The last screen stays; the terminal goes back to its normal mode.
    screen_flush();
    console_leave();
    return EXIT_OK;
}

static int installer_run(const std::vector<std::string> &args, const std::string &program_path) {
    format_to_stdout(BANNER, {});
    CommandLine line = parse_command_line(args);
    load_script(line, program_path);
    return run_installation();
}

int installer_main(const std::vector<std::string> &args, const std::string &program_path) {
    try {
        try {
            return installer_run(args, program_path);
        } catch (const std::bad_alloc &) {
            script_error("out of memory");
        }
    } catch (const InstallerExit &exit) {
        return exit.code;
    }
}
