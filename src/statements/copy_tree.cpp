// copy SOURCE DEST "tree": a directory with everything under it, its
// structure kept; each file copied as copy copies one (copy.cpp).
#include <cerrno>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/event_log.h"
#include "base/messages.h"
#include "console/fatal.h"
#include "console/text.h"
#include "fs/fs.h"
#include "fs/journal.h"
#include "fs/manifest.h"
#include "fs/paths.h"
#include "statements/copy.h"
#include "statements/fatal_screen.h"
#include "statements/files.h"
#include "statements/plain.h"
#include "statements/unattended.h"

namespace {

// Holds the directory index for the statement: thousands of files cost one
// listing per directory.
struct TreeIndexHold {
    TreeIndexHold() { fs_index_hold(); }
    ~TreeIndexHold() { fs_index_release(); }
    TreeIndexHold(const TreeIndexHold &) = delete;
    TreeIndexHold &operator=(const TreeIndexHold &) = delete;
};

// The path of relative (host names joined by '/') under base, a DOS path.
std::string path_below(const std::string &base, const std::string &relative) {
    if (relative.empty())
        return base;
    std::string path = base;
    append_separator(path);
    for (char c : relative)
        path += c == '/' ? '\\' : c;
    return path;
}

// The directory part of relative: "" at the root.
std::string parent_of(const std::string &relative) {
    std::size_t slash = relative.rfind('/');
    return slash == std::string::npos ? std::string() : relative.substr(0, slash);
}

// The tree under source's host directory, or the end of the installer with
// what stops it being copied: before anything of it is written.
std::vector<FsTreeEntry> read_tree(const std::string &source, std::string &root) {
    if (!fs_is_directory(source) || !fs_host_path(source, root))
        fatal_with_name(source, fs_exists(source) ? "not a directory" : "no such directory");
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    std::vector<FsTreeEntry> entries;
    std::string failed;
    if (int error = fs_walk_tree(root, entries, failed))
        fatal_on_screen_fmt("Can't open %s", path_below(source, failed), -error);
    for (const FsTreeEntry &entry : entries) {
        switch (fs_tree_refusal(entry)) {
        case FS_TREE_TAKEN:
            break;
        case FS_TREE_SPECIAL:
            fatal_with_name(path_below(source, entry.path), "a device, pipe or socket is not copied");
        case FS_TREE_LINK_OUT:
            fatal_with_name(path_below(source, entry.path), "a link that leads outside the tree is not copied");
        case FS_TREE_BAD_NAME:
            fatal_with_name(path_below(source, entry.path), "a name with \\ or : is not copied");
        }
    }
    return entries;
}

// The files that the tree copies, in its order, as copy takes them.
std::vector<CopySource> sources_of(const std::vector<FsTreeEntry> &entries, const std::string &source,
                                   const std::string &root) {
    std::vector<CopySource> sources;
    for (const FsTreeEntry &entry : entries) {
        if (entry.kind != FS_TREE_FILE)
            continue;
        CopySource &added = sources.emplace_back();
        added.path = path_below(source, entry.path);
        added.host = root == "/" ? root + entry.path : root + "/" + entry.path;
        added.stamp = entry.stamp;
        added.exact_name = true;
        added.checked = manifest_lookup(added.host, added.expected);
    }
    return sources;
}

// What the tree takes at destination: every file's blocks (less what the
// files it replaces give back, when no journal keeps them) and an entry
// for every file, link and directory that is new. Only directories that
// exist are looked into.
CopyNeed tree_need(const std::vector<FsTreeEntry> &entries, const std::string &destination,
                   unsigned long long block) {
    CopyNeed need;
    std::unordered_set<std::string> missing;  // directories of the tree not at destination
    bool root_missing = !fs_is_directory(destination);
    if (root_missing) {
        missing.insert("");
        ++need.files;
    }
    for (const FsTreeEntry &entry : entries) {
        std::string target = path_below(destination, entry.path);
        bool parent_missing = missing.count(parent_of(entry.path)) != 0;
        if (entry.kind == FS_TREE_DIR) {
            if (parent_missing || !fs_is_directory(target)) {
                missing.insert(entry.path);
                ++need.files;
            }
            continue;
        }
        if (entry.kind == FS_TREE_FILE)
            need.bytes += (entry.stamp.size + block - 1) / block * block;
        FsStamp old;
        if (!journal_active() && !parent_missing && fs_stat(target, old) == 0 && old.regular) {
            if (entry.kind == FS_TREE_FILE && old.links == 1)
                need.freed += old.allocated;
            continue;  // replaced in place of its own entry
        }
        ++need.files;
    }
    return need;
}

// Makes the link entry at target again, with its text, as the tree has it.
void make_link(const FsTreeEntry &entry, const std::string &target) {
    say_write(format_to_buffer("Making link %s -> %s", {shown_path(target, true), host_name_to_utf8(entry.link)}));
    if (int error = fs_make_link(target, entry.link, entry.stamp))
        fatal_on_screen_fmt("Can't create %s", target, -error);
    if (event_log_is_open())
        event_log(format_to_buffer("link %s -> %s", {host_path_for_log(target), entry.link}));
}

}  // namespace

void copy_tree(const std::string &source, const std::string &destination) {
    TreeIndexHold hold;
    std::string root;
    std::vector<FsTreeEntry> entries = read_tree(source, root);
    std::vector<CopySource> sources = sources_of(entries, source, root);
    // The reader of SHA256SUMS starts on the files while the room is counted.
    CopyBatch batch(sources);
    copy_check_room(destination, [&](unsigned long long block) { return tree_need(entries, destination, block); });
    make_dir_path(destination);
    std::size_t file = 0;
    for (const FsTreeEntry &entry : entries) {
        std::string target = path_below(destination, entry.path);
        switch (entry.kind) {
        case FS_TREE_DIR:
            copy_stop_on_interrupt();
            make_dir_path(target);
            break;
        case FS_TREE_FILE:
            batch.copy(file++, path_below(destination, parent_of(entry.path)));
            break;
        case FS_TREE_LINK:
            copy_stop_on_interrupt();
            make_link(entry, target);
            break;
        case FS_TREE_OTHER:
            break;  // refused by read_tree
        }
    }
}
