// SHA256SUMS: read once at start, looked up for each file read from the
// distribution, and checked whole for --check.
#include "fs/manifest.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "fs/fs.h"
#include "fs/fs_internal.h"

// Shared state: manifest_load fills it and sets present, while manifest_lookup and
// manifest_verify_all only read it, so a lookup before any load answers unchecked.
Manifest manifest;

void manifest_reset() { manifest = Manifest{}; }

namespace {

// Each digest byte is written as two hex digits.
constexpr std::size_t HEX_LENGTH = 2 * SHA256_SIZE;
const char NOT_A_LINE[] = "not a sha256sum line";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// sha256sum's escapes in a name that it marks with a leading backslash.
bool unescape(std::string_view text, std::string &name) {
    name.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            name += text[i];
            continue;
        }
        // A backslash as the last character has nothing to escape, so the whole name is refused.
        if (++i == text.size())
            return false;
        switch (text[i]) {
        case '\\':
            name += '\\';
            break;
        case 'n':
            name += '\n';
            break;
        case 'r':
            name += '\r';
            break;
        // Only the three escapes above are known; any other makes the line not a sha256sum line.
        default:
            return false;
        }
    }
    return true;
}

// The name as path resolution builds host paths: steps joined by one "/",
// without "." or empty steps. Empty when it names nothing inside the
// directory (a leading "/", a "..").
std::string relative_name(const std::string &name) {
    if (name.empty() || name[0] == '/')
        return "";
    std::string result;
    std::size_t start = 0;
    // The test uses <= so the step after the last slash is still read; for "a//./b/" the steps
    // "a", "", ".", "b" and "" give "a/b", and start then passes size and ends the loop.
    while (start <= name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        std::string_view step = std::string_view(name).substr(start, end - start);
        // Any ".." is refused, even one that stays inside, such as "a/../b".
        if (step == "..")
            return "";
        if (!step.empty() && step != ".") {
            if (!result.empty())
                result += '/';
            result += step;
        }
        start = end + 1;
    }
    return result;
}

std::string quoted(const std::string &name) { return "\"" + name + "\""; }

// One line without its line end; "" when it was read, else why not.
std::string parse_line(std::string_view line, int number, Manifest &out) {
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    // The leading backslash marks the name as escaped; the hash follows it.
    bool escaped = i < line.size() && line[i] == '\\';
    if (escaped)
        ++i;
    ManifestEntry entry;
    entry.line = number;
    // After the blanks there must be 64 hex digits, two separator characters and at least one name
    // character, so at least 67 characters; i never passes line.size(), so the subtraction cannot
    // wrap.
    if (line.size() - i < HEX_LENGTH + 3 || !sha256_from_hex(line.substr(i, HEX_LENGTH), entry.digest))
        return NOT_A_LINE;
    i += HEX_LENGTH;
    // Two characters part hash and name: two blanks (text mode) or a
    // blank and a star (binary mode); on Linux both read the same bytes.
    if (line[i] != ' ' || (line[i + 1] != ' ' && line[i + 1] != '*'))
        return NOT_A_LINE;
    // The name is everything after the two separators, trailing blanks included.
    std::string_view written = line.substr(i + 2);
    std::string name(written);
    // A name holding a NUL byte could not be a host path, so the line is refused.
    if ((escaped && !unescape(written, name)) || name.find('\0') != std::string::npos)
        return NOT_A_LINE;
    entry.name = relative_name(name);
    if (entry.name.empty())
        return quoted(name) + " is not a file inside the distribution";
    // The index maps each name to the position its entry is about to take in entries; a repeated
    // name with the same digest is accepted and the first line's number stays.
    auto [at, added] = out.index.try_emplace(entry.name, out.entries.size());
    if (!added) {
        if (out.entries[at->second].digest != entry.digest)
            return quoted(name) + " is listed again with another checksum";
        return "";
    }
    out.entries.push_back(std::move(entry));
    return "";
}

}  // namespace

void manifest_parse(std::string_view text, Manifest &out, std::vector<ManifestError> &errors) {
    // Room for a line each, made once: a distribution lists thousands.
    std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    // Both containers may already hold entries, so the room is added to their current size.
    out.entries.reserve(out.entries.size() + lines);
    out.index.reserve(out.index.size() + lines);
    int number = 0;
    std::size_t start = 0;
    // Every line counts toward number, blank and comment lines too, so error numbers match the
    // file's lines.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++number;
        // CRLF line ends are read like LF ones.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only a "#" in the first column marks a comment; after leading blanks it goes to
        // parse_line and is refused.
        if (line.empty() || line[0] == '#')
            continue;
        std::string why = parse_line(line, number, out);
        if (!why.empty())
            errors.push_back({number, std::move(why)});
    }
}

ManifestLoad manifest_load(const std::string &dir, std::vector<ManifestError> &errors, std::string *text_out) {
    // Reset first, so an absent or unreadable file leaves present false and every lookup
    // unchecked.
    manifest_reset();
    std::string path = dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + MANIFEST_NAME;
    // Only ENOENT means absent; any other failure to look is left to the open below.
    if (fs_host_look(path) == -ENOENT)
        return MANIFEST_ABSENT;
    int handle = fs_open_host_read(path);
    FsStamp stamp;
    // Something that is not a regular file, such as a directory or FIFO, counts as unreadable.
    if (handle < 0 || fs_stamp(handle, stamp) < 0 || !stamp.regular) {
        if (handle >= 0)
            fs_close(handle);
        return MANIFEST_UNREADABLE;
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(stamp.size));
    char buffer[65536];
    long got;
    while ((got = fs_read(handle, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    fs_close(handle);
    // A read error after some data was read still refuses the whole file.
    if (got < 0)
        return MANIFEST_UNREADABLE;
    manifest_parse(text, manifest, errors);
    manifest.present = true;
    manifest.dir = dir;
    if (text_out)
        *text_out = std::move(text);
    // Lines that failed are dropped, but the good ones stay in use, since present is set either
    // way.
    return errors.empty() ? MANIFEST_LOADED : MANIFEST_BAD;
}

ManifestLookup manifest_lookup(const std::string &host, const Sha256Digest *&expected) {
    expected = nullptr;
    if (!manifest.present)
        return MANIFEST_UNCHECKED;
    const std::string &dir = manifest.dir;
    // from is where the name starts in host: for dir "/d" and host "/d/a/b" it is 3, giving "a/b";
    // for dir "/" it is 1.
    std::size_t from = dir == "/" ? 1 : dir.size() + 1;
    // The slash test stops "/dx/a" from matching dir "/d"; the size test refuses the directory
    // itself.
    if (host.size() <= from || host.compare(0, dir.size(), dir) != 0 || host[from - 1] != '/')
        return MANIFEST_UNCHECKED;
    std::string name = host.substr(from);
    // The manifest cannot hold its own checksum.
    if (name == MANIFEST_NAME)
        return MANIFEST_UNCHECKED;
    auto found = manifest.index.find(name);
    if (found == manifest.index.end())
        return MANIFEST_UNLISTED;
    expected = &manifest.entries[found->second].digest;
    return MANIFEST_LISTED;
}

std::vector<ManifestProblem> manifest_verify_all() {
    std::vector<ManifestProblem> problems;
    for (const ManifestEntry &entry : manifest.entries) {
        std::string host = manifest.dir + (manifest.dir == "/" ? "" : "/") + entry.name;
        struct stat st;
        // A missing file is told apart first, so it is not reported as unreadable.
        int looked = fs_payload_host(host) ? payload_host_stat(host, st, true)
                     : ::stat(host.c_str(), &st) == 0 ? 0 : -errno;
        if (looked == -ENOENT || looked == -ENOTDIR) {
            problems.push_back({&entry, MANIFEST_MISSING});
            continue;
        }
        int handle = fs_open_host_read(host);
        FsStamp stamp;
        Sha256Digest digest;
        std::uint64_t bytes = 0;
        // Left at -1 when hashing is never tried, so it can only mean damage once fs_hash_file has
        // run.
        int hashed = -1;
        bool read = handle >= 0 && fs_stamp(handle, stamp) == 0 && stamp.regular &&
                    (hashed = fs_hash_file(handle, digest, bytes)) == 0;
        if (handle >= 0)
            fs_close(handle);
        // A file of a .run's payload that is not as indexed is damaged.
        if (hashed == -EBADMSG)
            problems.push_back({&entry, MANIFEST_DAMAGED});
        else if (!read)
            problems.push_back({&entry, MANIFEST_CANNOT_READ});
        else if (digest != entry.digest)
            problems.push_back({&entry, MANIFEST_DAMAGED});
    }
    return problems;
}
