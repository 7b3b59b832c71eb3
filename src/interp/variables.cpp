#include "interp/variables.h"

#include <cstdlib>
#include <unordered_map>

#include "base/ascii.h"
#include "base/messages.h"
#include "fs/fs.h"
#include "interp/run.h"
#include "script/errors.h"
#include "script/token.h"

VariableList variables;

const std::string STR_YES = "Yes";
const std::string STR_NO = "No";

// An expansion that takes more references than this is taken to refer to
// itself; one that would pass more bytes than this is refused. Real scripts
// stay far below both.
constexpr long MAX_SUBSTITUTIONS = 100000;
constexpr std::size_t MAX_EXPANSION_BYTES = 16u << 20;

void variables_reset() { variables.values.clear(); }

const std::string *find_variable(const std::string &name) {
    auto it = variables.values.find(name);
    return it == variables.values.end() ? nullptr : &it->second;
}

void set_variable(const std::string &name, const std::string &value) {
    // A value is a text: a NUL byte (read from a file) ends it.
    variables.values.insert_or_assign(name, value.substr(0, value.find('\0')));
}

// A name that no script variable has is the environment's, whatever it
// holds (a %name% with a = in it is looked up there like any other).
std::string get_variable(const std::string &name) {
    if (const std::string *value = find_variable(name))
        return *value;
    if (const char *env = std::getenv(name.c_str()))
        return env;
    return std::string();
}

static const char *const EXPANSION_ERRORS[] = {
    nullptr, "bad variable reference", "variable refers to itself", "expansion too long",
    "%name:host% of a path inside a one-file distribution: it has no host path"};

// %name:host%: the host path of the DOS path held in name.
static const std::string HOST_SUFFIX = ":host";

// The host path for the value of the variable base; false when the value is
// not a path on a mapped drive.
static bool host_path_of(const std::string &base, std::string &host) {
    std::string value = get_variable(base);
    return !value.empty() && fs_host_path(value, host);
}

// The text still to scan is kept reversed, so that taking the next character
// and putting a value in front of the rest are both cheap; a value brought
// in by a reference is scanned again, as is the rest after it. A host path
// is no text of the script: it is taken as it is.
static ExpansionProblem expand(const std::string &text, std::string &out) {
    out.clear();
    if (text.find('%') == std::string::npos) {
        out = text;
        return EXPANSION_OK;
    }
    std::string pending(text.rbegin(), text.rend());
    long substitutions = 0;
    std::size_t passed = text.size();
    // Each host path is looked up on the disk once: a value that refers to
    // itself may ask for the same one up to the substitution limit.
    std::unordered_map<std::string, std::string> hosts;
    while (!pending.empty()) {
        char ch = pending.back();
        if (ch != '%') {
            // Copy the whole run up to the next percent sign at once.
            std::size_t pos = pending.find_last_of('%');
            std::size_t start = pos == std::string::npos ? 0 : pos + 1;
            out.append(pending.rbegin(), pending.rbegin() + static_cast<long>(pending.size() - start));
            pending.resize(start);
            continue;
        }
        pending.pop_back();
        if (pending.empty() || !char_is_ident(static_cast<unsigned char>(pending.back())))
            continue;  // a percent sign that begins no reference is dropped
        std::size_t close = pending.find_last_of('%');
        if (close == std::string::npos)
            return EXPANSION_BAD_REFERENCE;
        std::string name(pending.rbegin(), pending.rbegin() + static_cast<long>(pending.size() - close - 1));
        pending.resize(close);
        if (++substitutions > MAX_SUBSTITUTIONS)
            return EXPANSION_SELF_REFERENCE;
        if (name.size() > HOST_SUFFIX.size() && name.ends_with(HOST_SUFFIX)) {
            name.resize(name.size() - HOST_SUFFIX.size());
            // A value that is no path on a mapped drive gives the empty
            // string, as a variable of that name, never set, would.
            auto known = hosts.find(name);
            if (known == hosts.end()) {
                std::string found;
                if (!host_path_of(name, found))
                    found.clear();
                known = hosts.emplace(name, std::move(found)).first;
            }
            // A file of a .run's payload is no file of the system: a command
            // given its name would find nothing, or whatever is there.
            if (fs_payload_host(known->second))
                return EXPANSION_NO_HOST_PATH;
            const std::string &host = known->second;
            passed += host.size();
            if (passed > MAX_EXPANSION_BYTES || out.size() + pending.size() + host.size() > MAX_EXPANSION_BYTES)
                return EXPANSION_TOO_LONG;
            out += host;
            continue;
        }
        std::string value = get_variable(name);
        passed += value.size();
        if (passed > MAX_EXPANSION_BYTES || out.size() + pending.size() + value.size() > MAX_EXPANSION_BYTES)
            return EXPANSION_TOO_LONG;
        pending.append(value.rbegin(), value.rend());
    }
    return EXPANSION_OK;
}

std::string expand_references(const std::string &text) {
    std::string out;
    ExpansionProblem problem = expand(text, out);
    if (problem != EXPANSION_OK)
        run_error(EXPANSION_ERRORS[problem]);
    return out;
}

ExpansionProblem expansion_problem(const std::string &text) {
    std::string out;
    return expand(text, out);
}

std::string eval_argument(int position) {
    if (position < 0 || position >= token_table.count())
        run_error("bad expression");
    const Token &token = token_at(position);
    if (token.kind == TK_IDENT)
        return expand_references(get_variable(token.text));
    if (token.kind == TK_STRING)
        return expand_references(token.text);
    run_error("bad expression");
}

std::string next_argument() {
    interp.pc += 1;
    return eval_argument(interp.pc - 1);
}

bool is_true(const std::string &value) { return !value.empty() && value[0] == 'Y'; }

const std::string &yes_or_no(bool flag) { return flag ? STR_YES : STR_NO; }
