// The files the commands write. The target's name is followed as the system follows it, links
// included, to what it names:
// - a regular file, or a name not there yet, is written to a temporary file in that file's folder
//   and renamed over it only once all of it is written, so that a failed run leaves an older file
//   as it was; a link stays a link, and the file it names is replaced;
// - standard output and the names of descriptors the tool was started with (/dev/stdout,
//   /dev/fd/N, /proc/self/fd/N) are written through that descriptor, as the shell opened it;
// - special files (devices, FIFOs, sockets) are written directly.
// Nothing but the tool's own temporary files is ever removed, and nothing is put where something
// else appeared while the output was written.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

struct Output {
    std::string target;     // as given; "-" for standard output
    std::string shown;      // how messages name it
    std::string temporary;  // the file written until the commit; empty when written directly
    std::string renamed;    // what the temporary becomes: the target, or the file a link names
    std::string spool;      // for a writer that opens files by name: its file, copied at the commit
    std::string folder;     // the folder of `renamed`, as messages name it
    std::string special;    // a special file written where it is
    bool specialLink = false;  // named by another process's descriptor: opened through that link
    int descriptor = -1;    // the descriptor written through: 1 for standard output
    FILE* file = nullptr;   // open for writing, or null once closed
    // The older file at `renamed` as it was found: the commit replaces only that file, and gives
    // the new one its permissions, owner and group.
    bool replaces = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;  // permissions of the renamed file
    uid_t owner = 0;
    gid_t group = 0;
    nlink_t links = 0;
};

// Why `target` cannot be written, or empty when it looks writable. Commands check before they
// load, so that a long load is not wasted on an output that cannot be made.
std::string OutputProblem(const std::string& target);

// Opens `target` for writing through `output->file`; false, with the problem in words (and the
// system's reason) in `problem`, when it cannot be.
bool OpenOutput(const std::string& target, Output* output, std::string* problem);

// For a writer that opens its file by name (the filter's save): `output->spool` is the file to
// write, a temporary one in either case; the commit renames it over a regular target or copies it
// to a direct one. `ending` ends the temporary's name.
bool OpenOutputByName(const std::string& target, const char* ending, Output* output, std::string* problem);

// Finishes the output: flushes and closes it and renames the temporary over the target (or
// copies the spool). False, with the problem in `problem`, when a write, the copy or the rename
// failed, or when something else took the target's place meanwhile; the output is then abandoned.
bool CommitOutput(Output* output, std::string* problem);

// Gives the output up: closes it and removes its temporary files; a direct target is left as it
// is.
void AbandonOutput(Output* output);

// "a write failed: REASON" for the errno of a failed write.
std::string WriteFailure(int error);
