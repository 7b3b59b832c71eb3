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
#include "script/lint.h"
#include "script/reader.h"
#include "script/token.h"
#include "statements/files.h"
#include "statements/forms.h"
#include "statements/statements.h"

StartupOptions startup_options;

static const char NAME_AND_VERSION[] = "Kestov Install 2.3\n";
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

// A path that begins with a drive letter and its colon.
static bool has_drive(const std::string &path) {
    return path.size() >= 2 && path[1] == ':' && char_is_letter(static_cast<unsigned char>(path[0]));
}

bool open_script(const std::string &program_path, const std::string *script_arg) {
    if (script_arg) {
        std::string path = *script_arg;
        if (is_drive_spec(path))
            path = path.substr(0, 1) + DRIVE_SCRIPT_TAIL;
        bool host = !has_drive(path);
        if (host) {
            // A host path; \ separates here as it does in every path.
            for (char &c : path)
                if (c == '\\')
                    c = '/';
        }
        if ((host ? reader_open_host(path) : reader_open(path)) != 0)
            fatal_with_name(host ? *script_arg : path, "can't open");
        return host;
    }
    std::size_t slash = program_path.rfind('/');
    if (slash != std::string::npos && reader_open_host(program_path.substr(0, slash + 1) + DEFAULT_SCRIPT) == 0)
        return true;
    if (reader_open_host(DEFAULT_SCRIPT) == 0)
        return true;
    std::string path = LAST_PLACE;
    if (open_default_script(path) == 0)
        return false;
    fatal_with_name(path, "can't open");
}

// The host directory that holds the script just opened; "" when unknown.
static std::string script_directory(bool host) {
    std::string file = reader.file_name;
    if (!host && !fs_host_path(reader.file_name, file))
        return "";
    std::size_t slash = file.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// Options of more than one letter: --name, or --name VALUE / --name=VALUE
// for those that take a value. They come before the script arguments.
struct LongOption {
    const char *name;
    const char *value_name;  // nullptr: the option takes no value
    const char *help;
    void (*apply)(const std::string &value);
};

static const LongOption LONG_OPTIONS[] = {
    {"check", nullptr, "check the script and list its problems; run nothing",
     [](const std::string &) { startup_options.check = true; }},
    {"help", nullptr, "show this help and exit", [](const std::string &) { startup_options.help = true; }},
    {"version", nullptr, "show the name and version and exit",
     [](const std::string &) { startup_options.version = true; }},
};

// Applies the long option at args[i] (taking its value from the next
// argument when it needs one); false when there is no such option or its
// value is missing or not wanted.
static bool apply_long_option(const std::vector<std::string> &args, std::size_t &i) {
    const std::string &arg = args[i];
    std::size_t equals = arg.find('=');
    std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    for (const LongOption &option : LONG_OPTIONS) {
        if (name != option.name)
            continue;
        std::string value;
        if (!option.value_name) {
            if (equals != std::string::npos)
                return false;
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return false;
        }
        option.apply(value);
        return true;
    }
    return false;
}

static std::string help_text() {
    std::string text =
        "Usage: install [ options ] [ scriptfile ]\n"
        "   or: install [ options ] fromdisk todisk\n"
        "  -b                 avoid using colour during installation\n";
    for (const LongOption &option : LONG_OPTIONS) {
        std::string left = std::string("  --") + option.name;
        if (option.value_name)
            left += std::string(" ") + option.value_name;
        left.resize(std::max<std::size_t>(left.size() + 1, 21), ' ');
        text += left + option.help + "\n";
    }
    return text;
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
// form. The script argument is empty when none was given. Writes nothing:
// whether the banner comes first depends on the options.
static CommandLine parse_command_line(const std::vector<std::string> &args) {
    CommandLine line;
    std::size_t i = 1;
    for (; i < args.size() && is_option(args[i]); ++i) {
        const std::string &arg = args[i];
        bool ok = arg.size() > 2 && arg[0] == '-' && arg[1] == '-' ? apply_long_option(args, i)
                                                                  : arg.size() >= 2 && arg[1] == 'b';
        if (!ok) {
            line.usage_error = true;
            return line;
        }
        if (arg[1] == 'b')
            startup_options.no_color = true;
    }
    std::vector<std::string> positional(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
    for (const std::string &arg : positional) {
        if (arg.empty()) {  // an empty argument names nothing
            line.usage_error = true;
            return line;
        }
    }
    if (positional.size() == 2 && is_drive_spec(positional[0]) && is_drive_spec(positional[1])) {
        line.script_arg = positional[0];
        line.has_script_arg = true;
        set_drive_variable("todisk", positional[1]);
    } else if (positional.size() == 1) {
        line.script_arg = positional[0];
        line.has_script_arg = true;
    } else if (!positional.empty()) {
        line.usage_error = true;
    }
    return line;
}

// Finds, reads and checks the script, then sets the built-in variables.
// Unless INSTALL_DRIVE_A maps it, drive A is the directory holding the
// script: the distribution is where the script is.
static void load_script(const CommandLine &line, const std::string &program_path) {
    bool host = open_script(program_path, line.has_script_arg ? &line.script_arg : nullptr);
    script_errors.script_name = reader.file_name;
    if (line.has_script_arg && host)
        script_errors.script_name = line.script_arg;
    bool a_mapped = fs_drive_mapped(1);
    std::string directory = script_directory(host);
    if (!a_mapped && !directory.empty())
        fs_map_drive(1, directory);
    check_script();
    reader_close();
    if (!host) {
        set_drive_variable("fromdisk", script_errors.script_name);
    } else if (!a_mapped) {
        set_variable("fromdisk", "A");
    } else {
        // The mapped drive that holds the script, else the current drive.
        std::string dos;
        set_drive_variable("fromdisk", fs_dos_path(directory, dos) ? dos : "");
    }
    set_variable("origdir", fs_current_dir());
}

// --check: the script was read and checked as a run would; list what a run
// would only meet later. Exit code 1 when there is an error.
static int report_check() {
    std::vector<LintProblem> problems = lint_script(get_variable("fromdisk")[0]);
    bool errors = false;
    std::string text;
    for (const LintProblem &problem : problems) {
        text += check_report_line(problem.line, problem.error ? "error" : "warning", problem.message);
        errors = errors || problem.error;
    }
    write_handle(1, text);
    return errors ? EXIT_FATAL : EXIT_OK;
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
    CommandLine line = parse_command_line(args);
    if (!line.usage_error && startup_options.help) {
        write_handle(1, help_text());
        return EXIT_OK;
    }
    if (!line.usage_error && startup_options.version) {
        write_handle(1, NAME_AND_VERSION);
        return EXIT_OK;
    }
    // A check draws nothing and writes nothing but its report.
    if (line.usage_error || !startup_options.check)
        format_to_stdout(BANNER, {});
    if (line.usage_error)
        usage();
    script_errors.check_report = startup_options.check;
    load_script(line, program_path);
    if (startup_options.check)
        return report_check();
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
