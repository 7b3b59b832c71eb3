// The per-file copy of copy.cpp, as the tree copy (copy_tree.cpp) uses it:
// each file with its line, its dots, SHA256SUMS, the journal and NAME.new.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "fs/fs.h"
#include "fs/manifest.h"

// A file that a copy statement copies: its path as the script gave it or
// the search found it, and the host path that path resolved to ("" when it
// resolved to none), resolved once for the room check and the copy.
struct CopySource {
    std::string path;
    std::string host;
    FsStamp stamp;  // before the copy, for the room check
    int stat_error = 0;
    // How SHA256SUMS checks it, and the digest it must have when listed.
    ManifestLookup checked = MANIFEST_UNCHECKED;
    const Sha256Digest *expected = nullptr;
    // Its target is its own name in the destination, never a name there
    // that differs from it only in case (a tree may hold both).
    bool exact_name = false;
};

// The files of one statement, copied one at a time in any order, each
// into a destination directory that is made when missing; their reader
// files are checked against SHA256SUMS as any copy checks them.
class CopyBatch {
public:
    explicit CopyBatch(const std::vector<CopySource> &sources);
    ~CopyBatch();
    CopyBatch(const CopyBatch &) = delete;
    CopyBatch &operator=(const CopyBatch &) = delete;
    // Copies sources[index] into destination, as a file a search found.
    void copy(std::size_t index, const std::string &destination);

private:
    struct State;
    const std::vector<CopySource> &sources_;
    std::unique_ptr<State> state_;
};

// What a statement's files take of the file system they go to.
struct CopyNeed {
    unsigned long long bytes = 0;  // rounded up to its blocks
    unsigned long long freed = 0;  // given back by the files replaced
    unsigned long long files = 0;  // new entries: files, links, directories
};
// Ends the installer, before anything is written, when what count gives
// for the file system's allocation unit cannot fit where destination is.
void copy_check_room(const std::string &destination,
                     const std::function<CopyNeed(unsigned long long block)> &count);
// Ctrl-C typed during a copy stops the installer; looked for at most every
// 20 ms.
void copy_stop_on_interrupt();

// copy <source> <destination> "tree": everything under the directory
// source into destination, keeping its structure (copy_tree.cpp).
void copy_tree(const std::string &source, const std::string &destination);
