/*
 * Serves the command-line actions on a one-file distribution: packing a directory and the program
 * into one file, and listing, describing, extracting or checking such a file's payload.
 * run_payload_command opens the payload with open_run, picks one action from startup_options, then
 * closes the payload. open_run and refuse never return on failure, so the actions only ever see a
 * payload that opened. Payload calls report failures as negative errno values, and system_reason
 * turns them into text.
 */
#include "startup/pack.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "base/messages.h"
#include "base/minisign.h"
#include "console/fatal.h"
#include "fs/fs.h"
#include "fs/manifest.h"
#include "fs/payload.h"
#include "startup/startup.h"

namespace {

// zstd's level 3, its default: on a static build of this program and its
// sources (22 MB), level 3 packed to 37.7 %, level 9 to 35.4 % at about half
// the speed, level 19 took minutes; unpacking is as fast at every level.
constexpr int ZSTD_LEVEL = 3;

// Takes the absolute value because payload calls return negative codes such as -ENOTEMPTY while
// errno is positive, so -2 and 2 give the same text.
std::string system_reason(int error) { return std::strerror(error < 0 ? -error : error); }

// SOURCE_DATE_EPOCH when set to a number, else 0 (the newest mtime).
std::uint64_t source_date() {
    const char *value = std::getenv("SOURCE_DATE_EPOCH");
    if (!value || !*value)
        return 0;
    char *end = nullptr;
    unsigned long long date = std::strtoull(value, &end, 10);
    // A value with anything after its digits, such as "12a", leaves end on 'a' and ends the run;
    // an empty or unset variable already returned 0.
    if (*end != '\0')
        fatal("SOURCE_DATE_EPOCH: not a number of seconds");
    return date;
}

// Seconds since the epoch as UTC in ISO 8601 form, so 0 gives 1970-01-01T00:00:00Z.
std::string utc_text(std::uint64_t seconds) {
    time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    char text[32];
    ::gmtime_r(&t, &tm);
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

[[noreturn]] void refuse(const std::string &host, const std::string &why) { fatal_with_name(host, why); }

// Returns only on PAYLOAD_OK; any other result ends the run with the host's name. The last refuse
// is reached only by a value outside the four cases.
void open_run(const std::string &host, bool own_program, Payload &payload) {
    std::string why;
    switch (payload_open(host, own_program, payload, why)) {
    case PAYLOAD_OK:
        return;
    case PAYLOAD_NONE:
        refuse(host, "not a one-file distribution");
    case PAYLOAD_DAMAGED:
        refuse(host, "damaged: " + why);
    case PAYLOAD_UNREADABLE:
        refuse(host, "can't read: " + why);
    }
    refuse(host, "can't read");
}

// Linear search that gives the first entry with that exact name, or nullptr.
const PayloadEntry *find_entry(const Payload &payload, const std::string &name) {
    for (const PayloadEntry &e : payload.index.entries)
        if (e.name == name)
            return &e;
    return nullptr;
}

// Entries over 1 MiB (1048576 bytes) are not read: error is -EFBIG and the text is empty.
// Otherwise error is payload_read_entry's result and the text holds whatever the callback got.
std::string read_small_entry(const Payload &payload, const PayloadEntry &entry, int &error) {
    std::string text;
    error = entry.size > (1 << 20) ? -EFBIG
                                   : payload_read_entry(payload, entry, [&](const char *b, std::size_t n) { text.append(b, n); });
    return text;
}

int list(const Payload &payload) {
    std::string text;
    for (const PayloadEntry &e : payload.index.entries) {
        std::string size = e.kind == PAYLOAD_FILE ? std::to_string(e.size) : "-";
        std::string name = e.name + (e.kind == PAYLOAD_DIR ? "/" : "");
        if (e.kind == PAYLOAD_LINK) {
            int error = 0;
            name += " -> " + read_small_entry(payload, e, error);
        }
        // Sizes are right-aligned in 12 columns: a 4096-byte file gives eight spaces, "4096  A  "
        // and its name; directories and links show "-", and a link whose target can't be read
        // shows an empty target.
        text += std::string(size.size() < 12 ? 12 - size.size() : 0, ' ') + size + "  A  " + name + "\n";
    }
    write_handle(1, text);
    return EXIT_OK;
}

int info(const Payload &payload) {
    const PayloadIndex &index = payload.index;
    std::uint64_t files = 0, bytes = 0;
    for (const PayloadEntry &e : index.entries)
        if (e.kind == PAYLOAD_FILE) {
            ++files;
            bytes += e.size;
        }
    // A signature file wins: its key id when it reads and parses, since an empty parse result
    // means success. Without it, SHA256SUMS alone keeps this text, and with neither the text is
    // "none".
    std::string signature = "none (SHA256SUMS only)";
    if (const PayloadEntry *e = find_entry(payload, "SHA256SUMS.minisig")) {
        int error = 0;
        std::string text = read_small_entry(payload, *e, error);
        MinisignSignature parsed;
        signature = error == 0 && minisign_parse_signature(text, parsed).empty()
                        ? "key " + minisign_key_id_text(parsed.key_id) + " (SHA256SUMS.minisig; checked when it runs)"
                        : "SHA256SUMS.minisig, not readable";
    } else if (!find_entry(payload, MANIFEST_NAME)) {
        signature = "none";
    }
    write_handle(1, format_to_buffer("Product: %s\nPacked: %s\nFiles: %s, %s bytes (%s in the payload)\n"
                                     "Signature: %s\nInstaller: %s\n",
                                     {index.product, utc_text(index.date), std::to_string(files),
                                      std::to_string(bytes),
                                      std::to_string(payload.trailer.index_offset - payload.trailer.payload_offset),
                                      signature, index.installer}));
    return EXIT_OK;
}

int extract(const Payload &payload, const std::string &dir) {
    struct stat st {};
    // A directory not there yet is made; one there must be empty.
    if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT && ::mkdir(dir.c_str(), 0755) != 0)
        refuse(dir, "can't create: " + system_reason(errno));
    std::string failed;
    int error = payload_extract(payload, dir, failed);
    if (error == -ENOTEMPTY)
        refuse(dir, "not empty: --extract needs an empty directory");
    if (error == -EBADMSG)
        refuse(failed, "damaged in the payload");
    if (error != 0)
        refuse(failed, "can't extract: " + system_reason(error));
    return EXIT_OK;
}

// Every file read and checked against the index, and against SHA256SUMS.
int check(const Payload &payload, const std::string &host) {
    std::string text;
    Manifest listed;
    std::vector<ManifestError> errors;
    if (const PayloadEntry *sums = find_entry(payload, MANIFEST_NAME)) {
        int error = 0;
        // A read failure still parses the returned text, which is empty, so only the damage line
        // is added for it.
        manifest_parse(read_small_entry(payload, *sums, error), listed, errors);
        if (error != 0)
            text += format_to_buffer("%s: error: SHA256SUMS is damaged in the payload\n", {host});
        for (const ManifestError &e : errors)
            text += format_to_buffer("%s: error: SHA256SUMS:%d: %s\n", {host, e.line, e.message});
    }
    for (const PayloadEntry &e : payload.index.entries) {
        if (e.kind == PAYLOAD_DIR)
            continue;
        if (payload_read_entry(payload, e, [](const char *, std::size_t) {}) != 0) {
            text += format_to_buffer("%s: error: \"%s\" is damaged\n", {host, e.name});
            continue;
        }
        auto at = listed.index.find(e.name);
        // Only regular files listed in SHA256SUMS are compared; unlisted files and links are only
        // read through to find damage.
        if (e.kind == PAYLOAD_FILE && at != listed.index.end() && listed.entries[at->second].digest != e.sha256)
            text += format_to_buffer("%s: error: \"%s\" does not match SHA256SUMS\n", {host, e.name});
    }
    write_handle(1, text);
    // Every problem adds a line, so any output means failure.
    return text.empty() ? EXIT_OK : EXIT_FATAL;
}

}  // namespace

bool run_command_requested() {
    const StartupOptions &o = startup_options;
    // With none of these set, run_payload_command falls through to check.
    return o.list || o.info || !o.extract_dir.empty();
}

int run_pack_command(const std::string &out, const std::string &program_path) {
    const StartupOptions &o = startup_options;
    // An empty --compress or "zstd" packs with zstd, "none" packs uncompressed, and any other word
    // ends the run.
    bool zstd = o.compress.empty() || o.compress == "zstd";
    if (!zstd && o.compress != "none")
        fatal(format_to_buffer("--compress %s: zstd or none", {o.compress}));
    struct stat st {};
    if (::stat(o.pack_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        refuse(o.pack_dir, "not a directory");
    std::string program = program_path.empty() ? "/proc/self/exe" : program_path;
    PackResult result = payload_pack(o.pack_dir, out, program, zstd, ZSTD_LEVEL, source_date(), INSTALLER_NAME);
    if (result.error != 0) {
        // A relative culprit is joined to the pack directory with one slash: "dist" or "dist/"
        // with "a/b" both give "dist/a/b"; an absolute or empty culprit is used as it is.
        std::string name = result.culprit.empty() || result.culprit[0] == '/'
                               ? result.culprit
                               : o.pack_dir + (o.pack_dir.back() == '/' ? "" : "/") + result.culprit;
        refuse(name, result.why.empty() ? system_reason(result.error) : result.why);
    }
    std::string text;
    if (result.wrote_manifest)
        text += format_to_buffer("%s/SHA256SUMS written\n", {o.pack_dir});
    text += format_to_buffer("%s: %s entries packed\n", {out, std::to_string(result.index.entries.size())});
    write_handle(1, text);
    return EXIT_OK;
}

// Opens the program's own file only to learn whether it carries a payload, closing it at once. A
// damaged payload ends the run; no payload or an unreadable one gives false.
bool own_payload_check(const std::string &program_path) {
    if (program_path.empty())
        return false;
    Payload payload;
    std::string why;
    PayloadOpen opened = payload_open(program_path, true, payload, why);
    payload_close(payload);
    if (opened == PAYLOAD_DAMAGED)
        refuse(program_path, "damaged: " + why);
    return opened == PAYLOAD_OK;
}

int run_payload_command(const std::string &host, bool own_program) {
    Payload payload;
    open_run(host, own_program, payload);
    const StartupOptions &o = startup_options;
    // When several are set, list wins over info, and info wins over extract.
    int code = o.list ? list(payload) : o.info ? info(payload) : !o.extract_dir.empty() ? extract(payload, o.extract_dir)
                                                                                         : check(payload, host);
    payload_close(payload);
    return code;
}

bool is_run_file(const std::string &host) { return payload_file_looks_packed(host); }

// Opens and closes the file only to vet it; any failure ends the run inside open_run.
void run_file_check(const std::string &host) {
    Payload payload;
    open_run(host, false, payload);
    payload_close(payload);
}

// open_run ends the run on failure, so fs_map_payload is only handed a payload that opened.
void map_payload_drive(const std::string &host, bool own_program) {
    Payload payload;
    open_run(host, own_program, payload);
    fs_map_payload(1, payload);
}
