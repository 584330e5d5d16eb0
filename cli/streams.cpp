#include "cli/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "cli/outputs.h"
#include "cli/temporaries.h"

namespace {

// Descriptors below this are noted at the start; a shell rarely hands a program any above.
constexpr int kNotedDescriptors = 256;
bool given[kNotedDescriptors];

struct Copied {
    std::string path;
    std::string problem;
};

std::mutex copiesMutex;

// A pipe or a device gives its bytes once: it is copied once, however often it is read.
bool NeedsCopy(const std::string& argument) {
    if (IsStream(argument)) return true;
    struct stat status = {};
    return ::stat(argument.c_str(), &status) == 0 && !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode);
}

// Copies the input to a new temporary file; the path, or the problem in words.
Copied CopyInput(const std::string& argument) {
    Copied copied;
    Temporary made = MakeTemporary(TemporaryFolder(), "gbr", ".gbr");
    if (made.descriptor < 0) {
        copied.problem = "no temporary file could be made in " + TemporaryFolder() + ": " + std::strerror(made.error);
        return copied;
    }
    FILE* from = nullptr;
    int openError = EBADF;  // standard input was closed when the tool started
    if (!IsStream(argument)) {
        from = std::fopen(argument.c_str(), "rb");
        openError = errno;
    } else if (DescriptorGiven(0)) {
        from = stdin;
    }
    FILE* to = from != nullptr ? ::fdopen(made.descriptor, "wb") : nullptr;
    if (from == nullptr || to == nullptr) {
        copied.problem = std::string("could not be read: ") + std::strerror(from == nullptr ? openError : errno);
        if (from != nullptr && from != stdin) std::fclose(from);
        ::close(made.descriptor);
        RemoveTemporary(made.path);
        return copied;
    }
    char buffer[65536];
    bool read = true, written = true;
    errno = 0;
    for (;;) {
        size_t n = std::fread(buffer, 1, sizeof buffer, from);
        if (n > 0 && std::fwrite(buffer, 1, n, to) != n) written = false;
        if (n < sizeof buffer || !written) break;
    }
    int error = errno != 0 ? errno : EIO;
    if (std::ferror(from)) read = false;
    if (from != stdin) std::fclose(from);
    if (std::fclose(to) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!read || !written) {
        copied.problem = read ? "could not be copied to " + made.path + ": " + std::strerror(error)
                              : std::string("could not be read: ") + std::strerror(error);
        RemoveTemporary(made.path);
        return copied;
    }
    copied.path = made.path;
    return copied;
}

}  // namespace

void NoteStartingDescriptors() {
    for (int number = 0; number < kNotedDescriptors; ++number) given[number] = ::fcntl(number, F_GETFD) != -1;
    for (int number = 0; number <= 2; ++number) {
        if (given[number]) continue;
        int null = ::open("/dev/null", number == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != number) {
            ::dup2(null, number);
            ::close(null);
        }
    }
}

bool DescriptorGiven(int number) {
    if (number < 0) return false;
    return number < kNotedDescriptors ? given[number] : ::fcntl(number, F_GETFD) != -1;
}

std::string InputPath(const std::string& argument, std::string* problem) {
    if (!NeedsCopy(argument)) return argument;
    static std::map<std::string, Copied> copies;
    std::lock_guard<std::mutex> guard(copiesMutex);
    auto found = copies.find(argument);
    if (found == copies.end()) found = copies.emplace(argument, CopyInput(argument)).first;
    if (problem != nullptr) *problem = found->second.problem;
    return found->second.path;
}

std::string ShownName(const std::string& argument) {
    return IsStream(argument) ? "standard input" : argument;
}

namespace {

// The errno of the first write to standard output that failed; stdio keeps only that one did.
std::atomic<int> firstOutputError{0};

void NoteOutputError() {
    int expected = 0;
    firstOutputError.compare_exchange_strong(expected, errno != 0 ? errno : EIO);
}

}  // namespace

void PutStandardOutput(const std::string& text) {
    // Standard output was closed when the tool started: what stands there now is /dev/null.
    if (!DescriptorGiven(1)) {
        errno = EBADF;
        NoteOutputError();
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) NoteOutputError();
}

void FlushStandardOutput() {
    errno = 0;
    if (std::fflush(stdout) != 0) NoteOutputError();
}

int TakeStandardOutputError() {
    FlushStandardOutput();
    int error = firstOutputError.exchange(0);
    if (error == 0 && std::ferror(stdout)) error = EIO;
    std::clearerr(stdout);
    return error;
}

int FinishStandardOutput(int status) {
    errno = 0;
    bool failed = std::fflush(stdout) != 0;
    if (failed) NoteOutputError();
    failed = failed || std::ferror(stdout) || firstOutputError.load() != 0;
    if (!failed) return status;
    int error = firstOutputError.load() != 0 ? firstOutputError.load() : EIO;
    std::fprintf(stderr, "gbr: standard output: %s\n", WriteFailure(error).c_str());
    // Reported once: the flush at exit must not find the same failure again.
    std::clearerr(stdout);
    return 1;
}
