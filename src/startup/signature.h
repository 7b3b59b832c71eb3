// Signed distributions: SHA256SUMS.minisig checked before the script is
// read, the key it was made with trusted or refused, and --verify-signature.
#pragma once

#include <string>

constexpr char DISTRIBUTION_KEY_NAME[] = "minisign.pub";

struct SignatureState {
    bool present = false;          // the distribution has SHA256SUMS.minisig
    bool needs_acceptance = false; // valid, by the key the distribution ships: the person decides
    std::string key_id;            // as minisign shows it
    std::string trusted_comment;
};
extern SignatureState signature_state;

void signature_reset();
// Whether the distribution in dir (drive A's host directory) is signed.
bool signature_present(const std::string &dir);
// Checks the signature over manifest_text (SHA256SUMS as read; shown_name
// names it in messages), then the script just opened (script_host, its
// absolute host path) against the signed SHA256SUMS; the script is then
// read from the bytes checked. Ends the run with exit code 1 on any
// failure, before anything has run.
void signature_check(const std::string &dir, const std::string &shown_name, const std::string &manifest_text,
                     const std::string &script_host);
// With --key but no signature: refused, since the person asked for one.
void signature_require_if_key_given(const std::string &shown_name);
// An unattended run cannot ask: a key that no --key named ends it here.
void signature_refuse_unattended();
// Before the script runs, with the console up: a key that no --key named
// is shown and the person accepts it or stops.
void signature_ask_acceptance();
// --verify-signature FILE --key KEY: FILE.minisig checked as minisign -Vm
// checks it; gives the exit code.
int run_verify_signature();
