#include "startup/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/ascii.h"
#include "base/event_log.h"
#include "base/messages.h"
#include "console/console.h"
#include "console/fatal.h"
#include "console/plain_io.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/manifest.h"
#include "fs/journal.h"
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
#include "statements/plain.h"
#include "statements/statements.h"
#include "statements/unattended.h"
#include "startup/journal_commands.h"
#include "startup/pack.h"
#include "startup/signature.h"

StartupOptions startup_options;
// Whether the script has begun to run (and so has answers to save), and
// whether it ran to its end.
static bool script_ran = false;
static bool script_finished = false;
// Where the script is, for the journal: its host path and directory.
static std::string script_host, script_dir_host;

// What start-up found of the distribution's SHA256SUMS, for --check.
struct ManifestStart {
    std::string shown_name;  // as messages name it
    ManifestLoad load = MANIFEST_ABSENT;
    std::vector<ManifestError> errors;
};
static ManifestStart manifest_start;

static const char NAME_AND_VERSION[] = "Kestov Install 2.3\n";
// The banner stays on the terminal until the first screen is drawn, which
// clears it.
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

// Layer by layer, bottom up, so that a record's reset may rely on those below.
void installer_reset() {
    event_log_close();  // base
    drives_init();      // fs: the drives, the search and the index
    manifest_reset();
    journal_reset();    // and the run's journal
    screen_reset();     // console (the console in use stays)
    plain_io_reset();
    script_errors_reset();  // script
    reader_reset();
    token_table_reset();
    checker_reset();
    variables_reset();  // interp
    interp_reset();
    forms_reset();  // statements
    copy_reset();
    kept_files_reset();
    unattended_reset();
    plain_reset();
    signature_reset();  // startup
    script_ran = false;
    manifest_start = ManifestStart{};
    script_finished = false;
    script_host.clear();
    script_dir_host.clear();
    startup_options = StartupOptions{};
}

bool is_drive_spec(const std::string &text) {
    if (text.empty() || text.size() > 2 || !char_is_letter(static_cast<unsigned char>(text[0])))
        return false;
    return text.size() == 1 || text[1] == ':';
}

// The drive letter of path, upper case; the current drive's when it names none.
static char drive_letter_of(const std::string &path) {
    if (!path.empty() && (path.size() == 1 || path[1] == ':'))
        return static_cast<char>(char_to_upper(static_cast<unsigned char>(path[0])));
    return drive_letter(fs_current_drive());
}

void set_drive_variable(const char *name, const std::string &path) {
    set_variable(name, std::string(1, drive_letter_of(path)));
}

int open_default_script(std::string &path) {
    path.resize(name_part(path, true));
    path += DEFAULT_SCRIPT;
    return reader_open(path, true);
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
        // A script that is a named pipe is waited for and read to its end.
        if ((host ? reader_open_host(path, true) : reader_open(path, true)) != 0)
            fatal_with_name(host ? *script_arg : path, "can't open");
        return host;
    }
    std::size_t slash = program_path.rfind('/');
    if (slash != std::string::npos && reader_open_host(program_path.substr(0, slash + 1) + DEFAULT_SCRIPT, true) == 0)
        return true;
    if (reader_open_host(DEFAULT_SCRIPT, true) == 0)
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

// The version the script's first title literal gives: its last word when
// that starts with a digit (or "v" and a digit) and holds only letters,
// digits and ".-_+" ("Hello 1.2" and "Hello v1.2" give "1.2"); "" else.
static std::string title_version() {
    const std::vector<Token> &tokens = token_table.tokens;
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i].kind != TK_TITLE)
            continue;
        if (tokens[i + 1].kind != TK_STRING)
            return "";
        const std::string &title = tokens[i + 1].text;
        std::size_t end = title.find_last_not_of(' ');
        if (end == std::string::npos)
            return "";
        std::size_t space = title.find_last_of(' ', end);
        std::size_t from = space == std::string::npos ? 0 : space + 1;
        std::string word = title.substr(from, end + 1 - from);
        if (word.size() > 1 && (word[0] == 'v' || word[0] == 'V'))
            word.erase(0, 1);
        if (word.empty() || word[0] < '0' || word[0] > '9')
            return "";
        for (char c : word)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                  c == '-' || c == '_' || c == '+'))
                return "";
        return word;
    }
    return "";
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
    {"plain", nullptr, "ask and tell in lines of text: for screen readers, serial consoles and logs",
     [](const std::string &) { startup_options.plain = true; }},
    {"answers", "FILE", "install unattended, with the answers FILE holds (with --check: check FILE too)",
     [](const std::string &value) { startup_options.answers_path = value; }},
    {"record", "FILE", "save the answers given to FILE at the end",
     [](const std::string &value) { startup_options.record_path = value; }},
    {"log", "FILE", "append a line for every action to FILE",
     [](const std::string &value) { startup_options.log_path = value; }},
    {"journal", "FILE", "keep the journal of the run's changes in FILE",
     [](const std::string &value) { startup_options.journal_path = value; }},
    {"no-journal", nullptr, "keep no journal of the run's changes",
     [](const std::string &) { startup_options.no_journal = true; }},
    {"rollback", nullptr, "undo the run's changes when it does not finish",
     [](const std::string &) { startup_options.rollback = true; }},
    {"undo", "JOURNAL", "take back a run that did not finish (a distribution's name: its newest); run nothing",
     [](const std::string &value) { startup_options.undo_path = value; }},
    {"uninstall", "JOURNAL", "remove what a finished run installed (a distribution's name: its newest); run nothing",
     [](const std::string &value) { startup_options.uninstall_path = value; }},
    {"verify", "JOURNAL", "list a run's files missing or changed since (or a distribution's name); run nothing",
     [](const std::string &value) { startup_options.verify_path = value; }},
    {"journals", nullptr, "list your journals, newest first; run nothing",
     [](const std::string &) { startup_options.journals = true; }},
    {"json", nullptr, "with --journals: one JSON object a line",
     [](const std::string &) { startup_options.json = true; }},
    {"key", "KEY", "trust the minisign public KEY (a key file, or the key in base64) for the signature",
     [](const std::string &value) { startup_options.key = value; }},
    {"verify-signature", "FILE", "check FILE.minisig as minisign -Vm FILE does, with --key; run nothing",
     [](const std::string &value) { startup_options.verify_signature_path = value; }},
    {"pack", "DIR", "pack the distribution DIR into one executable file, named as the script; run nothing",
     [](const std::string &value) { startup_options.pack_dir = value; }},
    {"compress", "HOW", "with --pack: zstd (the default) or none",
     [](const std::string &value) { startup_options.compress = value; }},
    {"list", nullptr, "list the files of a one-file distribution; run nothing",
     [](const std::string &) { startup_options.list = true; }},
    {"info", nullptr, "tell what a one-file distribution holds; run nothing",
     [](const std::string &) { startup_options.info = true; }},
    {"extract", "DIR", "unpack a one-file distribution into the empty DIR; run nothing",
     [](const std::string &value) { startup_options.extract_dir = value; }},
};

// Applies the long option at args[i] (taking its value from the next
// argument when it needs one); false, with why, when there is no such
// option or its value is missing or not wanted.
static bool apply_long_option(const std::vector<std::string> &args, std::size_t &i, std::string &why) {
    const std::string &arg = args[i];
    std::size_t equals = arg.find('=');
    std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    for (const LongOption &option : LONG_OPTIONS) {
        if (name != option.name)
            continue;
        std::string value;
        std::string needs = std::string("--") + option.name + " needs " +
                            (option.value_name && std::string_view(option.value_name) == "JOURNAL" ? "a journal" : "a file");
        if (!option.value_name) {
            if (equals != std::string::npos) {
                why = std::string("--") + option.name + " takes no value";
                return false;
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            why = needs;
            return false;
        }
        if (option.value_name && value.empty()) {  // a file must be named
            why = needs;
            return false;
        }
        option.apply(value);
        return true;
    }
    why = "unknown option " + arg.substr(0, equals);
    return false;
}

static std::string help_text() {
    std::string text =
        "Usage: install [ options ] [ scriptfile ]\n"
        "   or: install [ options ] fromdisk todisk\n"
        "  -b                   avoid using colour during installation\n";
    for (const LongOption &option : LONG_OPTIONS) {
        std::string left = std::string("  --") + option.name;
        if (option.value_name)
            left += std::string(" ") + option.value_name;
        left.resize(std::max<std::size_t>(left.size() + 1, 23), ' ');
        text += left + option.help + "\n";
    }
    text +=
        "\n"
        "Drives: INSTALL_DRIVE_A ... INSTALL_DRIVE_Z map drive letters to directories;\n"
        "  A is the script's directory (a one-file .run's own payload) unless\n"
        "  INSTALL_DRIVE_A is set, C is / unless INSTALL_DRIVE_C is set, and a\n"
        "  letter with no directory is no drive.\n"
        "Journals: each run that changes files keeps one, by default in\n"
        "  $XDG_STATE_HOME/install/ (~/.local/state/install/).\n"
        "Exit codes: 0 when the script ran to its end or the person stopped it,\n"
        "  1 after any error (the --log file's last line tells a stop from an end).\n";
    return text;
}

// The usage, after the line that says what was wrong.
[[noreturn]] static void usage(const std::string &why) {
    fatal(why.empty() ? std::string(USAGE) : why + " (install --help lists the options)\r\n" + USAGE);
}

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

// The journal's options that cannot go together: a journal named and none
// kept, a rollback without a journal, and two commands on journals, or one
// with options that only a run takes (--log, -b and --plain go with both).
// "" when they agree, else what is wrong.
static std::string journal_options_disagree() {
    const StartupOptions &o = startup_options;
    if (o.no_journal && !o.journal_path.empty())
        return "--no-journal and --journal do not go together";
    if (o.no_journal && o.rollback)
        return "--rollback needs a journal: not with --no-journal";
    const char *command = nullptr;
    int commands = 0;
    for (const auto &[path, name] : {std::pair{&o.undo_path, "--undo"}, std::pair{&o.uninstall_path, "--uninstall"},
                                      std::pair{&o.verify_path, "--verify"}})
        if (!path->empty()) {
            command = command ? command : name;
            ++commands;
        }
    if (commands > 1)
        return "one of --undo, --uninstall and --verify at a time";
    if (o.journals && commands > 0)
        return std::string("--journals and ") + command + " do not go together";
    if (o.journals)
        command = "--journals";
    if (o.json && !o.journals)
        return "--json goes with --journals";
    const char *run_option = !o.journal_path.empty() ? "--journal"
                             : o.no_journal          ? "--no-journal"
                             : o.rollback            ? "--rollback"
                             : o.check               ? "--check"
                             : !o.answers_path.empty() ? "--answers"
                             : !o.record_path.empty()  ? "--record"
                                                       : nullptr;
    if (command && run_option)
        return std::string(command) + " runs no script: " + run_option + " is for a run";
    return "";
}

// Reads the options and the script arguments; sets todisk in the two-drive
// form. The script argument is empty when none was given. Writes nothing:
// whether the banner comes first depends on the options.
static CommandLine parse_command_line(const std::vector<std::string> &args) {
    CommandLine line;
    std::size_t i = 1;
    for (; i < args.size() && is_option(args[i]); ++i) {
        const std::string &arg = args[i];
        std::size_t first = i;
        bool ok = arg.size() > 2 && arg[0] == '-' && arg[1] == '-' ? apply_long_option(args, i, line.usage_why)
                                                                  : arg.size() >= 2 && arg[1] == 'b';
        if (!ok) {
            if (line.usage_why.empty())
                line.usage_why = "unknown option " + arg;
            line.usage_error = true;
            return line;
        }
        if (arg[1] == 'b')
            startup_options.no_color = true;
        for (; first <= i; ++first)
            line.options += (line.options.empty() ? "" : " ") + args[first];
    }
    line.usage_why = journal_options_disagree();
    if (!line.usage_why.empty()) {
        line.usage_error = true;
        return line;
    }
    std::vector<std::string> positional(args.begin() + static_cast<long>(std::min(i, args.size())), args.end());
    // A command on a journal runs no script; a signature is checked against
    // a key named.
    bool verifies = !startup_options.verify_signature_path.empty();
    if (verifies && startup_options.key.empty()) {
        line.usage_why = "--verify-signature needs --key";
        line.usage_error = true;
        return line;
    }
    if (verifies && journal_command_requested()) {
        line.usage_why = "--verify-signature goes with no command on a journal";
        line.usage_error = true;
        return line;
    }
    if ((journal_command_requested() || verifies) && !positional.empty()) {
        line.usage_why = std::string(verifies ? "--verify-signature" : "a command on a journal") +
                         " runs no script: \"" + positional[0] + "\" is not wanted";
        line.usage_error = true;
        return line;
    }
    for (const std::string &arg : positional) {
        if (arg.empty()) {  // an empty argument names nothing
            line.usage_why = "an empty argument names nothing";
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
        const std::string &not_drive = is_drive_spec(positional[0]) ? positional[1] : positional[0];
        line.usage_why = positional.size() == 2 ? "two arguments are two drives (fromdisk todisk): \"" + not_drive +
                                                      "\" is not one; options come before the script"
                                                : "too many arguments";
        line.usage_error = true;
    }
    return line;
}

// The drive of the script just opened: that of its path, else A when A
// is the script's directory, else the mapped drive that holds it, else
// the current drive.
static std::string script_drive(bool host, bool a_mapped, const std::string &directory) {
    std::string dos;
    if (!host)
        dos = script_errors.script_name;
    else if (!a_mapped)
        dos = "A";
    else if (!fs_dos_path(directory, dos))
        dos.clear();
    return std::string(1, drive_letter_of(dos));
}

// Reads SHA256SUMS from drive A's directory, the distribution's. A line
// that cannot be read ends the run before anything runs; --check reports
// it with the rest. Named beside the script as the script was named when
// drive A is the script's directory, else by its host path.
static void read_manifest(bool beside_script) {
    std::string dir;
    if (!fs_drive_mapped(1) || !fs_host_path("A:\\", dir))
        return;
    const std::string &script = script_errors.script_name;
    manifest_start.shown_name = beside_script           ? script.substr(0, name_part(script, true)) + MANIFEST_NAME
                                : fs_payload_host(dir) ? std::string("A:\\") + MANIFEST_NAME
                                                       : dir + (dir.back() == '/' ? "" : "/") + MANIFEST_NAME;
    // A signed distribution: SHA256SUMS and then the script are checked
    // before the script is read, from the very bytes that are used.
    std::string text;
    bool signed_distribution = signature_present(dir);
    manifest_start.load = manifest_load(dir, manifest_start.errors, &text);
    if (signed_distribution && manifest_start.load != MANIFEST_UNREADABLE)
        signature_check(dir, manifest_start.shown_name, text, script_host);
    else if (!signed_distribution)
        signature_require_if_key_given(manifest_start.shown_name);
    if (startup_options.check)
        return;
    if (manifest_start.load == MANIFEST_UNREADABLE)
        fatal_with_name(manifest_start.shown_name, "can't read");
    if (manifest_start.load == MANIFEST_BAD) {
        const ManifestError &first = manifest_start.errors.front();
        fatal(format_to_buffer("%s:%d: %s", {manifest_start.shown_name, first.line, first.message}));
    }
}

// The distribution's SHA256SUMS, when it has one, checks the script as it
// checks every file read from there: the bytes the reader read are hashed
// (reader.hash, set before the script is read), and a script that the list
// names with other contents ends the run before anything runs. A script
// outside the distribution's directory, or one the list does not name, is
// not checked.
static void check_script_listed(const Sha256Digest &read) {
    if (!manifest.present || script_host.empty())
        return;
    // A script inside a .run is named by the index, no link to resolve.
    if (fs_payload_host(script_host)) {
        const Sha256Digest *expected = nullptr;
        if (manifest_lookup(script_host, expected) == MANIFEST_LISTED && *expected != read)
            fatal(format_to_buffer("File %s is damaged", {script_errors.script_name}));
        return;
    }
    char *script_real = ::realpath(script_host.c_str(), nullptr);
    char *dir_real = ::realpath(manifest.dir.c_str(), nullptr);
    std::string script = script_real ? script_real : "", dir = dir_real ? dir_real : "";
    std::free(script_real);
    std::free(dir_real);
    if (script.empty() || dir.empty() || script.size() <= dir.size() + 1 || script.compare(0, dir.size(), dir) != 0 ||
        (dir != "/" && script[dir.size()] != '/'))
        return;
    const Sha256Digest *expected = nullptr;
    std::string host = manifest.dir + (manifest.dir == "/" ? "" : "/") + script.substr(dir == "/" ? 1 : dir.size() + 1);
    if (manifest_lookup(host, expected) == MANIFEST_LISTED && *expected != read)
        fatal(format_to_buffer("File %s is damaged", {script_errors.script_name}));
}

// A path of the command line made absolute, so that it names the same file
// whatever the run does.
static std::string absolute_path(const std::string &path) {
    if (path.empty() || path[0] == '/')
        return path;
    char buf[4096];
    if (!::getcwd(buf, sizeof buf))
        return path;
    return std::string(buf) + "/" + path;
}

// How messages name a script the installer found itself (beside the
// program, or in the current directory): by its path from the current
// directory when it lies below it, as compilers name their files; else by
// its full path.
static std::string found_script_name(const std::string &path) {
    char buf[4096];
    if (path.empty() || path[0] != '/' || !::getcwd(buf, sizeof buf))
        return path;
    std::string cwd = buf;
    if (cwd.back() != '/')
        cwd += '/';
    return path.compare(0, cwd.size(), cwd) == 0 && path.size() > cwd.size() ? path.substr(cwd.size()) : path;
}

// Finds, reads and checks the script, then sets the built-in variables.
// Unless INSTALL_DRIVE_A maps it, drive A is the directory holding the
// script: the distribution is where the script is.
static void load_script(const CommandLine &line, const std::string &program_path) {
    bool host = open_script(program_path, line.has_script_arg ? &line.script_arg : nullptr);
    // A script named on the command line is named as it was typed.
    script_errors.script_name = reader.file_name;
    if (line.has_script_arg && host)
        script_errors.script_name = line.script_arg;
    else if (host)
        script_errors.script_name = found_script_name(reader.file_name);
    bool a_mapped = fs_drive_mapped(1);
    std::string directory = script_directory(host);
    if (!a_mapped && !directory.empty())
        fs_map_drive(1, directory);
    std::string fromdisk = script_drive(host, a_mapped, directory);
    // Logged before the check, so that a script error has its start.
    event_log(format_to_buffer("start script=%s fromdisk=%s todisk=%s options=%s",
                               {script_errors.script_name, fromdisk, get_variable("todisk"), line.options}));
    script_dir_host = directory;
    if (host)
        script_host = absolute_path(reader.file_name);
    else if (!fs_host_path(reader.file_name, script_host))
        script_host = reader.file_name;
    // A signed distribution's SHA256SUMS and script are checked before the
    // script is read; an unsigned one's SHA256SUMS after, so that a script
    // error is told first, its script checked by the bytes the reader read.
    bool beside_script = !a_mapped && !directory.empty();
    std::string a_dir;
    bool signed_distribution = fs_drive_mapped(1) && fs_host_path("A:\\", a_dir) && signature_present(a_dir);
    if (signed_distribution)
        read_manifest(beside_script);
    bool listed = !signed_distribution && !a_dir.empty() &&
                  fs_host_look(a_dir + (a_dir.back() == '/' ? "" : "/") + MANIFEST_NAME) == 0;
    if (listed)
        reader.hash = std::make_unique<Sha256>();
    check_script();
    reader_close();
    if (!signed_distribution)
        read_manifest(beside_script);
    if (listed && !startup_options.check)
        check_script_listed(reader.hash->finish());
    set_variable("fromdisk", fromdisk);
    set_variable("origdir", fs_current_dir());
}

// --check with a SHA256SUMS: its lines that cannot be read, and each file
// it lists hashed, as sha256sum -c checks them, in the order of its lines.
static std::string check_manifest(bool &errors) {
    const std::string &name = manifest_start.shown_name;
    if (manifest_start.load == MANIFEST_ABSENT)
        return "";
    errors = errors || manifest_start.load != MANIFEST_LOADED;
    if (manifest_start.load == MANIFEST_UNREADABLE)
        return format_to_buffer("%s: error: can't read\n", {name});
    std::vector<ManifestError> problems = manifest_start.errors;
    static const char *const FAULTS[] = {"does not exist", "is damaged", "can't be read"};
    for (const ManifestProblem &problem : manifest_verify_all())
        problems.push_back({problem.entry->line, "\"" + problem.entry->name + "\" " + FAULTS[problem.fault]});
    std::stable_sort(problems.begin(), problems.end(),
                     [](const ManifestError &a, const ManifestError &b) { return a.line < b.line; });
    errors = errors || !problems.empty();
    std::string text;
    for (const ManifestError &problem : problems)
        text += check_report_line_in(name, problem.line, "error", problem.message);
    return text;
}

// --check: the script was read and checked as a run would; list what a run
// would only meet later. Exit code 1 when there is an error.
static int report_check() {
    std::vector<LintProblem> problems = lint_script(get_variable("fromdisk")[0]);
    bool errors = false;
    std::string text;
    for (const LintProblem &problem : problems) {
        text += check_report_line(problem.line, problem.error  ? "error"
                                                : problem.note ? "note"
                                                               : "warning",
                                  problem.message);
        errors = errors || problem.error;
    }
    // The answers file against the script's prompts, named as given.
    const std::string &answers = startup_options.answers_path;
    for (const AnswerProblem &problem : answers.empty() ? std::vector<AnswerProblem>() : answers_check(answers)) {
        std::string where = problem.line > 0 ? format_to_buffer("%s:%d", {answers, problem.line}) : answers;
        text += format_to_buffer("%s: error: %s\n", {where, problem.message});
        errors = true;
    }
    text += check_manifest(errors);
    write_handle(1, text);
    return errors ? EXIT_FATAL : EXIT_OK;
}

// Opens the log, so that it holds the start and any error from there on.
static void open_log() {
    StartupOptions &options = startup_options;
    options.record_path = absolute_path(options.record_path);
    if (!options.log_path.empty()) {
        int fd = fs_open_append(absolute_path(options.log_path));
        if (fd < 0)
            fatal_with_name(options.log_path, fd == -EINVAL ? "can't open (not an ordinary file)" : "can't open");
        event_log_open_handle(fd);
        event_log_catch_signals();
    }
}

// One run at a time into the same drive C (with C at /, one on the
// system), as package managers do: held from before the first change to
// the end of the run, and let go with the process however it ends.
static FsRunLock run_lock;

// Where the locks are: a place only root (or, for another user, only that
// user) can write; "" when there is none.
static std::string lock_dir() {
    if (::geteuid() == 0)
        return "/run/install";
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && runtime[0] == '/' ? std::string(runtime) + "/install" : std::string();
}

static void take_run_lock() {
    std::string drive_c;
    std::string dir = lock_dir();
    if (dir.empty() || !fs_host_path("C:\\", drive_c))
        return;
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(drive_c.c_str(), nullptr), &std::free);
    std::string key = real ? std::string(real.get()) : drive_c;
    int error = fs_lock_run(dir, key, false, run_lock);
    if (error == -EWOULDBLOCK) {
        // Unattended, nobody waits: the run fails before any change.
        if (!startup_options.answers_path.empty())
            fatal(format_to_buffer("Another installation into %s is running; nothing was changed", {key}));
        format_to_handle(2, "Waiting for the other installation into %s to finish...\n", {key});
        error = fs_lock_run(dir, key, true, run_lock);
    }
    if (error != 0)
        format_to_handle(2, "%s: can't take the lock that keeps runs apart (%s); the installation goes on\n",
                         {dir, std::strerror(-error)});
}

// Reads the answers once the script has been checked, before it runs.
static void read_answers() {
    StartupOptions &options = startup_options;
    if (!options.answers_path.empty()) {
        std::string message;
        if (!answers_read(options.answers_path, message))
            fatal(message);
        unattended.active = true;
    }
}

// The end of every run that did not die of a signal: the answers saved,
// the end logged; gives the exit code.
static int finish_run(int code, bool stopped) {
    // A run that ended before the script ran has no answers to save: the
    // file stays as it was.
    if (!startup_options.record_path.empty() && script_ran &&
        !answers_record(startup_options.record_path)) {
        format_to_handle(2, "\n%s: can't write\n", {startup_options.record_path});
        event_log(format_to_buffer("error %s: can't write", {startup_options.record_path}));
        code = EXIT_FATAL;
    }
    // Ctrl-C keeps exit code 0: only the log tells a stop from an end.
    event_log(format_to_buffer(stopped && code == EXIT_OK ? "end stopped by the user, exit code %d" : "end exit code %d",
                               {code}));
    event_log_close();
    return code;
}

// Takes the terminal and runs the checked script to its end, full-screen
// or in plain lines.
static int run_installation() {
    bool terminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
    bool lines = startup_options.plain;
    if (!console && !lines) {
        TerminalRefusal refusal = TERMINAL_ABSENT;
        std::string message;
        if (terminal || !unattended.active)
            console = terminal_console(&refusal, &message);
        // An unattended run needs no terminal, and a terminal that cannot
        // place the cursor (TERM=dumb) can still take lines: there the
        // installer speaks in lines instead of refusing.
        if (!console && !unattended.active && refusal != TERMINAL_NO_CURSOR) {
            write_handle(STDERR_FILENO, message);
            return EXIT_FATAL;
        }
        lines = !console;
    }
    if (lines) {
        bool typed = ::isatty(plain_input_fd) != 0;  // answers come from a person at a terminal
        if (!console)
            console = plain_console(typed && !unattended.active);
        plain_start(unattended.active || !typed || !::isatty(STDOUT_FILENO));
    }
    screen_wait_for_size();
    screen_init(startup_options.no_color);
    screen.encoding = token_table.encoding;
    signature_ask_acceptance();
    script_ran = true;
    run_script(statement_handlers);
    script_finished = true;
    report_kept_files();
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
    // Commands on a journal run no script; --log keeps what they did, and
    // -b and --plain, which only say how to draw, change nothing. Nor does
    // a signature's check run one.
    if (!line.usage_error && journal_command_requested()) {
        open_log();
        event_log(format_to_buffer("start options=%s", {line.options}));
        return run_journal_command();
    }
    if (!line.usage_error && !startup_options.verify_signature_path.empty())
        return run_verify_signature();
    // A program that carries a payload is a one-file distribution; one
    // whose payload is damaged ends here, before anything runs.
    bool own_payload = own_payload_check(program_path);
    const StartupOptions &o = startup_options;
    bool run_command = run_command_requested();
    if (!line.usage_error && (!o.pack_dir.empty() || run_command || !o.compress.empty())) {
        int commands = !o.pack_dir.empty() + o.list + o.info + !o.extract_dir.empty();
        bool other = o.check || !o.answers_path.empty() || !o.record_path.empty() || !o.journal_path.empty() ||
                     o.no_journal || o.rollback || !o.key.empty() || o.plain;
        if (commands != 1 || other || (!o.compress.empty() && o.pack_dir.empty()) ||
            (!o.pack_dir.empty() && !line.has_script_arg) || !get_variable("todisk").empty()) {
            line.usage_error = true;
            line.usage_why = commands != 1 ? "one of --pack, --list, --info and --extract at a time"
                             : other       ? "--pack, --list, --info and --extract take no options for a run"
                             : !o.compress.empty() && o.pack_dir.empty() ? "--compress goes with --pack"
                             : !o.pack_dir.empty() && !line.has_script_arg ? "--pack DIR needs the file to write"
                                                                           : "too many arguments";
        } else if (!o.pack_dir.empty()) {
            return run_pack_command(line.script_arg, program_path);
        } else if (line.has_script_arg || own_payload) {
            return run_payload_command(line.has_script_arg ? line.script_arg : program_path, !line.has_script_arg);
        } else {
            fatal_with_name(program_path, "not a one-file distribution: name one");
        }
    }
    // --check of a .run: every file of the payload, then its script as a
    // run would read it.
    int payload_check = EXIT_OK;
    if (!line.usage_error && o.check && (line.has_script_arg ? is_run_file(line.script_arg) : own_payload))
        payload_check = run_payload_command(line.has_script_arg ? line.script_arg : program_path, !line.has_script_arg);
    bool run_file = !line.usage_error && line.has_script_arg && is_run_file(line.script_arg);
    if (run_file)
        run_file_check(line.script_arg);
    // A .run runs in place: its payload is drive A, the script its
    // install.dat (a directory that INSTALL_DRIVE_A names takes its place).
    std::string run_host;
    if (!line.usage_error && (own_payload || run_file)) {
        run_host = absolute_path(run_file ? line.script_arg : program_path);
        if (!fs_drive_mapped(1))
            map_payload_drive(run_host, !run_file);
        line.has_script_arg = true;
        line.script_arg = "A:";
    }
    // A check draws nothing and writes nothing but its report.
    if (line.usage_error || !startup_options.check)
        format_to_stdout(BANNER, {});
    if (line.usage_error)
        usage(line.usage_why);
    script_errors.check_report = startup_options.check;
    open_log();
    load_script(line, program_path);
    if (startup_options.check)
        return std::max(report_check(), payload_check);
    read_answers();
    signature_refuse_unattended();
    take_run_lock();
    // A journal names a .run by its own path: its drive A has no directory.
    if (!run_host.empty())
        open_run_journal(run_host, run_host, title_version());
    else
        open_run_journal(script_dir_host.empty() ? "." : absolute_path(script_dir_host), script_host, title_version());
    return run_installation();
}

int installer_main(const std::vector<std::string> &args, const std::string &program_path) {
    // Every run starts from the same state, the program's as each test's.
    installer_reset();
    int code;
    bool stopped = false;
    try {
        try {
            code = installer_run(args, program_path);
        } catch (const std::bad_alloc &) {
            // Before the script is open, the message names "install".
            if (script_errors.script_checked)
                run_error("out of memory");
            script_error("out of memory");
        }
    } catch (const InstallerExit &exit) {
        code = exit.code;
        stopped = exit.stopped;
    }
    code = close_run_journal(script_finished, code, stopped);
    code = finish_run(code, stopped);
    fs_unlock_run(run_lock);
    return code;
}
