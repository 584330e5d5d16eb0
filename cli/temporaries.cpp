#include "cli/temporaries.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The list is read by a signal handler, which may take no lock and call nothing but unlink: a
// fixed table of slots, each holding a path that stays allocated until the process ends, so that
// a handler that reads a slot while another thread empties it still reads a valid name. Names
// are short and few (the inputs' copy, one output per job), so never releasing them costs little;
// `allNames` keeps every name reachable, so that leak checkers see no leak in them.
constexpr size_t kSlots = 4096;
std::atomic<const char*> slots[kSlots];
std::mutex madeMutex;
std::vector<const char*>* allNames = nullptr;

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU};

// Threads inside a HeldSignals, and whether a handler has begun. The handler may run in any
// thread that does not block the signal, also while another thread is between making a file and
// listing it: it waits for that thread, which it does not interrupt, and from then on no file is
// made.
std::atomic<int32_t> holders{0};
std::atomic<bool> signalled{false};

void RemoveListed() {
    for (std::atomic<const char*>& slot : slots) {
        const char* path = slot.exchange(nullptr);
        if (path != nullptr) ::unlink(path);
    }
}

void OnSignal(int signal) {
    int saved = errno;
    signalled = true;
    // A holder blocks the signals in its own thread, so it is never the one waited in.
    const struct timespec pause = {0, 100000};
    while (holders.load() > 0) ::nanosleep(&pause, nullptr);
    RemoveListed();
    // The default action ends the tool as the signal asks (a shell sees 128 + its number).
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    errno = saved;
}

// False when the table is full; the file is then not made, so nothing is left behind unlisted.
bool List(const char* path) {
    for (std::atomic<const char*>& slot : slots) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, path)) return true;
    }
    return false;
}

void Unlist(const std::string& path) {
    for (std::atomic<const char*>& slot : slots) {
        const char* listed = slot.load();
        if (listed != nullptr && path == listed && slot.compare_exchange_strong(listed, nullptr)) return;
    }
}

}  // namespace

void RemoveTemporariesOnExit() {
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) {
        // A signal the caller ignores stays ignored: `nohup gbr ...` must not end on SIGHUP.
        struct sigaction old = {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
    ::signal(SIGXFSZ, SIG_IGN);
    std::atexit(RemoveListed);
}

std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && *folder != 0 ? folder : "/tmp";
}

Temporary MakeTemporary(const std::string& folder, const std::string& name, const std::string& ending) {
    Temporary made;
    std::string pattern = (folder.empty() ? std::string(".") : folder) + "/" + name + "-XXXXXX" + ending;
    char* path = ::strdup(pattern.c_str());
    if (path == nullptr) {
        made.error = ENOMEM;
        return made;
    }
    {
        std::lock_guard<std::mutex> guard(madeMutex);
        if (allNames == nullptr) allNames = new std::vector<const char*>;
        allNames->push_back(path);
    }
    int descriptor = -1;
    {
        // The signals wait while the file is made and listed, so that none finds it unlisted.
        HeldSignals held;
        if (held.ending) {
            made.error = EINTR;
            return made;
        }
        descriptor = ::mkstemps(path, (int)ending.size());
        made.error = errno;
        if (descriptor >= 0 && !List(path)) {
            ::close(descriptor);
            ::unlink(path);
            descriptor = -1;
            made.error = EMFILE;
        }
    }
    if (descriptor < 0) return made;
    made.path = path;
    made.descriptor = descriptor;
    made.error = 0;
    return made;
}

HeldSignals::HeldSignals() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int signal : kSignals) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
    ++holders;
    ending = signalled.load();
}

HeldSignals::~HeldSignals() {
    --holders;
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void KeepTemporary(const std::string& path) { Unlist(path); }

void RemoveTemporary(const std::string& path) {
    ::unlink(path.c_str());
    Unlist(path);
}
