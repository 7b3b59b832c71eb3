/*
 * Checks signed distributions and signed files with minisign. signature_check reads
 * SHA256SUMS.minisig, takes the key from --key or else from the distribution's minisign.pub,
 * verifies the SHA256SUMS text it is given, then hashes the already opened script and has the
 * reader go on from an in-memory copy of those checked bytes. Its findings live in
 * signature_state, which signature_refuse_unattended and signature_ask_acceptance read afterwards,
 * so both belong after signature_check. run_verify_signature is a separate command: it checks any
 * FILE against FILE.minisig with --key, hashing in pieces for a pre-hashed signature and holding
 * the whole file otherwise. Every failure ends the run through fatal.
 */
#include "startup/signature.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/event_log.h"
#include "base/messages.h"
#include "base/minisign.h"
#include "base/sha256.h"
#include "console/fatal.h"
#include "console/key_codes.h"
#include "console/screen.h"
#include "fs/fs.h"
#include "fs/manifest.h"
#include "console/plain_io.h"
#include "script/errors.h"
#include "script/reader.h"
#include "startup/startup.h"
#include "statements/plain.h"
#include "statements/prompt_keys.h"
#include "statements/unattended.h"

// One per process; signature_reset puts it back to nothing present and no acceptance pending, so
// one run's key never carries into the next.
SignatureState signature_state;

void signature_reset() { signature_state = SignatureState{}; }

namespace {

// Keys and signatures are a few hundred bytes; anything near this is not one.
constexpr std::size_t SMALL_FILE_LIMIT = 64 * 1024;

std::string joined(const std::string &dir, const char *name) {
    // A slash is added only when dir lacks one at its end: "dist" and "dist/" both give
    // "dist/minisign.pub", while an empty dir gives "/minisign.pub".
    return dir + (!dir.empty() && dir.back() == '/' ? "" : "/") + name;
}

// The key that --key names: a public key file, else the key in base64.
// Ends the run when it is neither.
MinisignKey key_from_option(const std::string &value) {
    std::string text = value;
    struct stat st {};
    // When value names something stat can see, its contents replace text; otherwise value itself
    // is parsed as the key.
    if (::stat(value.c_str(), &st) == 0) {
        // Any nonzero result ends the run; only -EFBIG, a file over SMALL_FILE_LIMIT, is reported
        // as not being a key.
        if (int error = fs_read_host_file(value, text, SMALL_FILE_LIMIT))
            fatal_with_name(value, error == -EFBIG ? "not a minisign public key" : "can't read");
    }
    MinisignKey key;
    std::string why = minisign_parse_key(text, key);
    if (!why.empty())
        fatal(format_to_buffer("--key %s: %s", {value, why}));
    return key;
}

// What a failed check says, naming both keys' ids.
std::string failure_text(MinisignResult result, const std::string &signed_name, const std::string &signature_name,
                         const MinisignSignature &signature, const MinisignKey &key) {
    // The signer's id always comes from the signature, so an other-key failure names both ids and
    // the person can tell them apart.
    std::string signer = minisign_key_id_text(signature.key_id);
    switch (result) {
    case MINISIGN_OTHER_KEY:
        return format_to_buffer("%s: signed by key %s, not by the trusted key %s",
                                {signature_name, signer, minisign_key_id_text(key.id)});
    case MINISIGN_BAD_SIGNATURE:
        return format_to_buffer("%s: is not what key %s signed (%s does not match it)",
                                {signed_name, signer, signature_name});
    case MINISIGN_BAD_COMMENT:
        return format_to_buffer("%s: its trusted comment is not what key %s signed", {signature_name, signer});
    case MINISIGN_VALID:
        break;
    }
    // An empty text for MINISIGN_VALID; callers ask for a text only after a failure.
    return "";
}

MinisignSignature read_signature(const std::string &host, const std::string &shown) {
    std::string text;
    int error = fs_read_host_file(host, text, SMALL_FILE_LIMIT);
    // Too large is told apart from other read errors; any negative error ends the run.
    if (error == -EFBIG)
        fatal_with_name(shown, "not a minisign signature: too large");
    if (error < 0)
        fatal_with_name(shown, "can't read");
    MinisignSignature signature;
    std::string why = minisign_parse_signature(text, signature);
    if (!why.empty())
        fatal_with_name(shown, why);
    return signature;
}

// The script must be what SHA256SUMS lists: its bytes are read once,
// checked, and the reader goes on from that copy.
void check_script_against_manifest(const std::string &script_host, const std::string &shown_name) {
    const Sha256Digest *expected = nullptr;
    // expected is dereferenced further down only when the lookup is neither unchecked nor
    // unlisted.
    ManifestLookup lookup = manifest_lookup(script_host, expected);
    // A script outside the distribution is the person's own choice.
    if (lookup == MANIFEST_UNCHECKED)
        return;
    const std::string &script = script_errors.script_name;
    if (lookup == MANIFEST_UNLISTED)
        fatal(format_to_buffer("%s: not listed in the signed %s", {script, shown_name}));
    std::string bytes;
    char buffer[65536];
    long got;
    // Reads from the reader's handle to its end, so the script must not have been read yet, or the
    // hash would miss its start.
    while ((got = fs_read(reader.handle, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, static_cast<std::size_t>(got));
    if (got < 0)
        fatal_with_name(script, "can't read");
    Sha256 sha;
    sha.update(bytes.data(), bytes.size());
    // The whole script, hashed in one pass, must equal the listed SHA-256 digest.
    if (sha.finish() != *expected)
        fatal(format_to_buffer("%s: does not match the signed %s", {script, shown_name}));
    // The reader's handle is taken over by the copy (a script inside a .run
    // is no file of the system to be replaced under the same number).
    int copy = fs_open_bytes(bytes);
    if (copy < 0)
        fatal_with_name(script, "can't read");
    // The old handle is closed only once the copy has opened, so a failed copy ends the run with
    // the reader as it was.
    fs_close(reader.handle);
    reader.handle = copy;
}

}  // namespace

bool signature_present(const std::string &dir) {
    // Any answer but ENOENT counts as signed, so an unreadable signature file still makes the
    // distribution signed and fails in read_signature.
    return fs_host_look(joined(dir, MANIFEST_NAME) + MINISIGN_SUFFIX) != -ENOENT;
}

void signature_check(const std::string &dir, const std::string &shown_name, const std::string &manifest_text,
                     const std::string &script_host) {
    SignatureState &state = signature_state;
    // Set before any check that can end the run.
    state.present = true;
    std::string signature_name = shown_name + MINISIGN_SUFFIX;
    MinisignSignature signature = read_signature(joined(dir, MANIFEST_NAME) + MINISIGN_SUFFIX, signature_name);
    // Recorded before the checks below, so their messages can name the signer's id.
    state.key_id = minisign_key_id_text(signature.key_id);
    // The SHA256SUMS must already have been loaded into manifest before this call.
    if (!manifest.present)
        fatal(format_to_buffer("%s: signs %s, which is missing", {signature_name, shown_name}));
    MinisignKey key;
    if (!startup_options.key.empty()) {
        key = key_from_option(startup_options.key);
    } else {
        // The distribution's own key proves nothing by itself: the person
        // is asked to accept its id before anything runs.
        std::string key_host = joined(dir, DISTRIBUTION_KEY_NAME);
        std::string text;
        std::string why = "is missing";
        // why stays "is missing" when the file can't be read; otherwise it is the parser's
        // verdict, empty when the key parsed.
        if (fs_read_host_file(key_host, text, SMALL_FILE_LIMIT) == 0)
            why = minisign_parse_key(text, key);
        if (!why.empty())
            fatal(format_to_buffer("%s: signed by key %s; name its public key with --key (the distribution's %s %s)",
                                   {signature_name, state.key_id, DISTRIBUTION_KEY_NAME, why}));
        // Only the distribution's own key needs acceptance; a key named by --key is taken as
        // trusted.
        state.needs_acceptance = true;
    }
    // Verified over manifest_text as the caller read it, not over a fresh read of the file.
    MinisignResult result = minisign_verify(key, signature, manifest_text);
    if (result != MINISIGN_VALID)
        fatal(failure_text(result, shown_name, signature_name, signature, key));
    state.trusted_comment = signature.trusted_comment;
    event_log(format_to_buffer("signature key=%s comment=%s", {state.key_id, state.trusted_comment}));
    // The script is checked only once the signature is valid.
    check_script_against_manifest(script_host, shown_name);
}

void signature_require_if_key_given(const std::string &shown_name) {
    if (!startup_options.key.empty())
        fatal(format_to_buffer("%s%s: missing; --key asks for a signed distribution", {shown_name, MINISIGN_SUFFIX}));
}

void signature_refuse_unattended() {
    // Both must hold: an attended run goes on to signature_ask_acceptance instead.
    if (signature_state.needs_acceptance && unattended.active)
        fatal(format_to_buffer("Signed by key %s, which no --key names: an unattended installation needs --key",
                               {signature_state.key_id}));
}

void signature_ask_acceptance() {
    SignatureState &state = signature_state;
    if (!state.needs_acceptance)
        return;
    std::string told = format_to_buffer(
        "This distribution is signed by key %s.\n"
        "No --key was given: compare this id with the one its maker publishes.",
        {state.key_id});
    std::string question = format_to_buffer("Trust key %s and install", {state.key_id});
    bool accepted;
    if (plain.active) {
        plain_write_lines(told);
        accepted = plain_ask_yes_no(question);
    } else {
        show_text(told);
        write_text(question + "? (Y/N)");
        screen_flush();
        // Only y or Y accepts; n, N and Esc all refuse and end the run below.
        int key = wait_for_key({'y', 'Y', 'n', 'N', KEY_ESC});
        accepted = key == 'y' || key == 'Y';
        clear_screen();
    }
    if (!accepted)
        fatal(format_to_buffer("Key %s was not accepted: nothing was installed", {state.key_id}));
    event_log(format_to_buffer("signature key=%s accepted", {state.key_id}));
    // Cleared so that a second call asks nothing.
    state.needs_acceptance = false;
}

int run_verify_signature() {
    const std::string &file = startup_options.verify_signature_path;
    std::string signature_name = file + MINISIGN_SUFFIX;
    // parse_command_line refuses --verify-signature without --key, so the option is never empty
    // here.
    MinisignKey key = key_from_option(startup_options.key);
    // FILE.minisig serves as both the path read and the name in messages.
    MinisignSignature signature = read_signature(signature_name, signature_name);
    int handle = fs_open_host_read(file);
    if (handle < 0)
        fatal_with_name(file, "can't open");
    // Pre-hashed: read in pieces; legacy: the whole file is what was signed.
    Blake2b512 hash;
    std::string whole;
    char buffer[1 << 16];
    long got;
    while ((got = fs_read(handle, buffer, sizeof buffer)) > 0) {
        // The signature's kind picks, for each piece, hashing it with BLAKE2b-512 or keeping it.
        if (signature.prehashed)
            hash.update(buffer, static_cast<std::size_t>(got));
        else
            whole.append(buffer, static_cast<std::size_t>(got));
    }
    fs_close(handle);
    // A read error is told only after the handle is closed.
    if (got < 0)
        fatal_with_name(file, "can't read");
    MinisignResult result = signature.prehashed ? minisign_verify_digest(key, signature, hash.finish())
                                                : minisign_verify(key, signature, whole);
    if (result != MINISIGN_VALID)
        fatal(failure_text(result, file, signature_name, signature, key));
    // The report goes to standard output; every failure has already ended the run.
    write_handle(1, format_to_buffer("Signature and comment signature verified\nTrusted comment: %s\n",
                                     {signature.trusted_comment}));
    return EXIT_OK;
}
