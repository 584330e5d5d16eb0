// Temporary files the tool makes: the copy of standard input, the file an output is written to
// before it is renamed over its target, the spool of an output that goes to standard output.
// Each is removed on every way out that leaves the tool a moment to act: a normal exit, an
// exception, and the signals that end a process by default (SIGINT, SIGTERM, SIGHUP, SIGPIPE,
// SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU), after which the signal is raised again so that the
// tool still ends as that signal says. SIGXFSZ is ignored: a write past the file size limit then
// fails with EFBIG and is reported as any failed write is.
#pragma once

#include <signal.h>

#include <string>

// Installs the signal handlers and the removal at exit; main calls it once, before any work.
void RemoveTemporariesOnExit();

// A new empty file in `folder`, named NAME-XXXXXX followed by `ending`, open for writing and listed
// for removal; `descriptor` is -1 and `error` the errno when it could not be made.
struct Temporary {
    std::string path;
    int descriptor = -1;
    int error = 0;
};
Temporary MakeTemporary(const std::string& folder, const std::string& name, const std::string& ending);

// The folder for temporary files that belong nowhere else: $TMPDIR, else /tmp.
std::string TemporaryFolder();

// Takes `path` off the list once it has been renamed: it is no longer the tool's to remove.
void KeepTemporary(const std::string& path);

// Removes `path` and takes it off the list.
void RemoveTemporary(const std::string& path);

// While one lives, the signals above wait: in this thread they are blocked, and a handler that
// runs in another thread waits until every holder is gone. A temporary file is made and listed,
// or renamed and checked, as one step that no signal sees half done.
struct HeldSignals {
    HeldSignals();
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
    bool ending;  // a signal's handler has begun: no temporary may be made or renamed any more

private:
    sigset_t saved_;
};
