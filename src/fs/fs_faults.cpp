// Fault injection for tests: the nth call of a kind fails with a chosen
// error. Without INSTALL_FAULTS, which only the test binaries' copy of this
// file has, no call ever fails. Only this file differs between the two, so
// the rest of the layer is built once for the installer and the tests.
#ifdef INSTALL_FAULTS
#include <cerrno>
#include <functional>
#include <vector>

#include "fs/fs.h"
#include "fs/fs_internal.h"

namespace {

struct Fault {
    FsOp op;
    int nth;
    int error;
};

struct Action {
    FsOp op;
    int nth;
    std::function<void()> run;
};

struct FaultState {
    int calls[FS_OP_COUNT] = {};
    std::vector<Fault> armed;
    std::vector<Action> actions;
    long long room = -1;  // fs_room's free bytes; -1: the system's
    bool refuse_unnamed = false;
    long long room_files = -1;  // ... and free files
};
FaultState faults;

}  // namespace

void fs_fault_arm(int nth_call, int error, FsOp op) { faults.armed.push_back({op, nth_call, error}); }

int fs_fault_calls(FsOp op) { return faults.calls[op]; }

void fs_fault_act(int nth_call, FsOp op, std::function<void()> action) {
    faults.actions.push_back({op, nth_call, std::move(action)});
}

void fs_fault_reset() { faults = FaultState{}; }

void fs_fault_set_room(long long free_bytes) { faults.room = free_bytes; }

long long fs_fault_room() { return faults.room; }

void fs_fault_refuse_unnamed(bool refuse) { faults.refuse_unnamed = refuse; }

bool fs_fault_unnamed_refused() { return faults.refuse_unnamed; }
void fs_fault_set_room_files(long long free_files) { faults.room_files = free_files; }

long long fs_fault_room_files() { return faults.room_files; }

bool fs_fault(FsOp op) {
    int any = op == FS_OP_READ_AT ? 0 : ++faults.calls[FS_OP_ANY];
    int own = ++faults.calls[op];
    for (const Action &a : faults.actions)
        if ((a.op == FS_OP_ANY && any != 0 && a.nth == any) || (a.op == op && a.nth == own))
            a.run();
    for (const Fault &f : faults.armed) {
        if ((f.op == FS_OP_ANY && any != 0 && f.nth == any) || (f.op == op && f.nth == own)) {
            errno = f.error;
            return true;
        }
    }
    return false;
}
#else
#include "fs/fs_internal.h"

bool fs_fault(FsOp) { return false; }

long long fs_fault_room() { return -1; }

bool fs_fault_unnamed_refused() { return false; }
long long fs_fault_room_files() { return -1; }
#endif
