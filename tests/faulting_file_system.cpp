// The faulting file system: every call counted, the faults' rules applied, and everything else
// passed to the table it wraps.
#include "faulting_file_system.h"

#include <mutex>
#include <vector>

namespace {

const int call_kinds = static_cast<int>(FsCall::open_locked) + 1;

struct Rule {
    FsFault fault;
    int seen;
};

std::vector<Rule> rules;
const FileSystem* wrapped = nullptr;
int made[call_kinds];
int failed[call_kinds];
std::mutex counting; // the restore reads its sources on threads of its own

// What the rules make of this call: 0 for none, an errno, or -1 for a transfer cut short.
int fault_of(FsCall call, FsOpenMode mode = FsOpenMode::read) {
    std::lock_guard<std::mutex> held(counting);
    ++made[static_cast<int>(call)];
    int result = 0;
    for (Rule& rule : rules) {
        const FsFault& fault = rule.fault;
        if (fault.call != call || (call == FsCall::open && !fault.any_mode && fault.mode != mode))
            continue;
        int number = ++rule.seen;
        bool fails = number == fault.first || (fault.every > 0 && number > fault.first &&
                                               (number - fault.first) % fault.every == 0);
        if (fails && result == 0)
            result = fault.error != 0 ? fault.error : -1;
    }
    if (result != 0)
        ++failed[static_cast<int>(call)];
    return result;
}

std::size_t half(std::size_t count) {
    return count > 1 ? count / 2 : count;
}

FsOpened open_node(FsNode* at, const PathText& name, FsOpenMode mode) {
    int error = fault_of(FsCall::open, mode);
    if (error > 0)
        return FsOpened{nullptr, error};
    return wrapped->open(at, name, mode);
}

int close_node(FsNode* node) {
    int error = fault_of(FsCall::close);
    int closed = wrapped->close(node); // the node is given back whatever the fault says
    return error > 0 ? error : closed;
}

int status_of(FsNode* at, const PathText* name, FsFollow follow, FsStatus* status) {
    int error = fault_of(FsCall::status);
    return error > 0 ? error : wrapped->status(at, name, follow, status);
}

FsMoved read_node(FsNode* file, unsigned char* buffer, std::size_t capacity) {
    int error = fault_of(FsCall::read);
    if (error > 0)
        return FsMoved{0, error};
    return wrapped->read(file, buffer, error < 0 ? half(capacity) : capacity);
}

FsMoved write_node(FsNode* file, const unsigned char* bytes, std::size_t count) {
    int error = fault_of(FsCall::write);
    if (error > 0)
        return FsMoved{0, error};
    return wrapped->write(file, bytes, error < 0 ? half(count) : count);
}

int sync_node(FsNode* node) {
    int error = fault_of(FsCall::sync);
    return error > 0 ? error : wrapped->sync(node);
}

int set_modified(FsNode* file, FsTime modified) {
    int error = fault_of(FsCall::set_modified);
    return error > 0 ? error : wrapped->set_modified(file, modified);
}

int make_directory(FsNode* at, const PathText& name) {
    int error = fault_of(FsCall::make_directory);
    return error > 0 ? error : wrapped->make_directory(at, name);
}

int rename_noreplace(FsNode* at, const PathText& from, const PathText& to) {
    int error = fault_of(FsCall::rename_noreplace);
    return error > 0 ? error : wrapped->rename_noreplace(at, from, to);
}

int rename_node(FsNode* at, const PathText& from, const PathText& to) {
    int error = fault_of(FsCall::rename);
    return error > 0 ? error : wrapped->rename(at, from, to);
}

int link_node(FsNode* at, const PathText& from, const PathText& to) {
    int error = fault_of(FsCall::link);
    return error > 0 ? error : wrapped->link(at, from, to);
}

int remove_node(FsNode* at, const PathText& name) {
    int error = fault_of(FsCall::remove);
    return error > 0 ? error : wrapped->remove(at, name);
}

FsListing* open_listing(FsNode* directory, int* error) {
    int fault = fault_of(FsCall::open_listing);
    if (fault > 0) {
        *error = fault;
        return nullptr;
    }
    return wrapped->open_listing(directory, error);
}

FsListed next_entry(FsListing* listing, PathText& name, EntryType* type) {
    int error = fault_of(FsCall::next_entry);
    if (error > 0)
        return FsListed{ListingStep::failed, error};
    return wrapped->next_entry(listing, name, type);
}

void close_listing(FsListing* listing) {
    wrapped->close_listing(listing);
}

FsWhere where(FsNode* directory) {
    return wrapped->where(directory);
}

int descriptor_of(const FsNode* node) {
    return wrapped->descriptor(node);
}

int descriptor_status(int descriptor, FsStatus* status) {
    int error = fault_of(FsCall::descriptor_status);
    return error > 0 ? error : wrapped->descriptor_status(descriptor, status);
}

// A sync of the whole file system is a sync: the rules of `sync` fail it too.
int sync_all(FsNode* directory) {
    int error = fault_of(FsCall::sync);
    return error > 0 ? error : wrapped->sync_all(directory);
}

FsOpened open_locked(FsNode* at, const PathText& name) {
    int error = fault_of(FsCall::open_locked);
    return error > 0 ? FsOpened{nullptr, error} : wrapped->open_locked(at, name);
}

const FileSystem faulting_file_system = {
    open_node, close_node,    status_of,         read_node,        write_node,
    sync_node, set_modified,  make_directory,    rename_noreplace, rename_node,
    link_node, remove_node,   open_listing,      next_entry,       close_listing,
    where,     descriptor_of, descriptor_status, sync_all,         open_locked,
};

} // namespace

void add_fault(const FsFault& fault) {
    if (wrapped == nullptr) {
        wrapped = file_system();
        for (int i = 0; i < call_kinds; ++i)
            made[i] = failed[i] = 0;
        use_file_system(&faulting_file_system);
    }
    rules.push_back(Rule{fault, 0});
}

void clear_faults() {
    rules.clear();
    if (wrapped != nullptr)
        use_file_system(wrapped == &system_file_system ? nullptr : wrapped);
    wrapped = nullptr;
}

int calls_made(FsCall call) {
    std::lock_guard<std::mutex> held(counting);
    return made[static_cast<int>(call)];
}

int calls_failed(FsCall call) {
    std::lock_guard<std::mutex> held(counting);
    return failed[static_cast<int>(call)];
}
