// Shared among the file statements; defined in files.cpp, but for the
// checks of the distribution's files (checksums.cpp) and copy_reset (copy.cpp).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "base/sha256.h"
#include "fs/fs.h"

void make_dir_path(const std::string &path);
// Where copy puts source in the directory destination.
std::string target_of(const std::string &source, const std::string &destination);
// A path for the screen, in UTF-8: the script's text in its encoding and a
// name found on the disk as the characters it is (a byte that is not UTF-8
// as '?'), whatever the script's encoding. found: the name part was found
// on the disk by a search.
std::string shown_path(const std::string &path, bool found);
// An upgrade keeps a file the user changed and writes the new version as
// NAME.new beside it; tell_kept says so on the screen and in the log.
constexpr const char *NEW_VERSION_SUFFIX = ".new";
void tell_kept(const std::string &kept, const std::string &written, bool found);
// The files kept so far, each as shown with its new version's name, for
// the list at the end of the run, where the copy screen's own lines may
// long have been cleared.
struct KeptFiles {
    std::vector<std::pair<std::string, std::string>> notes;
};
extern KeptFiles kept_files;
void kept_files_reset();
// At the end of a run: the kept files listed below the last screen's text
// (and as plain lines).
void report_kept_files();
// Every file a pattern matches, collected before any is acted on, so that
// too many matches act on none; false when the search finds nothing.
bool collect_matches(const std::string &pattern, std::vector<std::string> &matches);
// 0 when the shell was started and has ended (interrupted: it ended by
// SIGINT or SIGQUIT; exit_status: its exit status, 128 + the signal's
// number when a signal ended it); otherwise the system's code for why it
// could not be started.
int run_command(const std::string &command, const std::string &arguments, bool &interrupted, int &exit_status);
// Puts the copy's pace of screen updates back to its start.
void copy_reset();

// A handle of the file layer, closed when it goes out of scope, so that no
// way out of a statement (a fatal message, Ctrl-C) leaks one.
class FileHandle {
public:
    explicit FileHandle(int handle = -1) : handle_(handle) {}
    ~FileHandle() { reset(); }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    int get() const { return handle_; }
    bool open() const { return handle_ >= 0; }
    void reset(int handle = -1) {
        if (handle_ >= 0)
            fs_close(handle_);
        handle_ = handle;
    }

private:
    int handle_;
};

// A file being written under its temporary name: removed, and its target
// left as it was, unless it is put in place, however the statement ends.
class PendingFile {
public:
    // A copy names its source, which gives the bits and may not be the target.
    explicit PendingFile(const std::string &path, const FsStamp *source = nullptr)
        : created_(fs_create_temp(path, pending_, source)) {}
    // The same where path's host path (fs_host_path) is known; "" when not.
    PendingFile(const std::string &path, const std::string &host, const FsStamp *source)
        : created_(host.empty() ? fs_create_temp(path, pending_, source) : fs_create_temp_host(host, pending_, source)) {}
    ~PendingFile() { fs_discard(pending_); }
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    int get() const { return pending_.handle; }
    bool open() const { return pending_.handle >= 0; }
    int error() const { return created_ < 0 ? -created_ : 0; }  // why it could not be made
    void discard() { fs_discard(pending_); }
    // The contents' digest, for the journal's record of the file.
    void set_sha256(std::string hex) { pending_.sha256 = std::move(hex); }
    int finish() { return fs_finish(pending_); }
    int commit() { return fs_commit(pending_); }

private:
    FsPending pending_;
    int created_;
};

// Puts the complete file in place, or ends the installer with the message
// for what went wrong, name standing for the file.
void commit_or_fail(PendingFile &file, const std::string &name);

// Files read from the distribution (checksums.cpp). With a SHA256SUMS
// there, the digest that the file at host (resolved from path) must have;
// nullptr when nothing is checked. Ends the installer, naming path as the
// script gave or the search found it, when the manifest does not list it.
const Sha256Digest *expected_digest(const std::string &path, const std::string &host);
// Ends the installer when a file of the distribution, opened from path as
// handle, does not have the contents that SHA256SUMS gives for it; hashes
// it whole, leaving the handle's position. Nothing for other files.
void check_source(const std::string &path, int handle);
[[noreturn]] void report_damaged(const std::string &path);
// Ends the installer: path, a file of the distribution, is not listed.
[[noreturn]] void report_unlisted(const std::string &path);
