#include "cli/outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "cli/streams.h"
#include "cli/temporaries.h"

namespace fs = std::filesystem;

namespace {

// The permissions a new file gets: what the umask leaves of rw-rw-rw-. The umask can only be
// read by setting it, so it is read once, before main starts any thread, and set back at once.
mode_t ReadNewFileMode() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

const mode_t kNewFileMode = ReadNewFileMode();

// Links followed at most, as the system follows them before it says ELOOP.
constexpr int kMostLinks = 40;
// The longest file name most file systems take.
constexpr size_t kLongestName = NAME_MAX;

// The folder part of a path, "." for a bare name.
std::string FolderOf(const std::string& path) {
    std::string folder = fs::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string Reason(int error) { return std::strerror(error); }

const char* const kChanged = "changed while the output was being written, and is left as it is";

// ---- Where a target leads ----

enum class Leads { kDescriptor, kSpecial, kNewFile, kRegularFile };

struct Destination {
    Leads leads = Leads::kNewFile;
    std::string path;    // the file itself, every link followed
    std::string folder;  // its folder as messages name it: as given, or where the links led
    int descriptor = -1;
    bool throughLink = false;  // a special file named by another process's descriptor
    struct stat status = {};
};

bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() < 10 && text.find_first_not_of("0123456789") == std::string::npos;
}

// The descriptor that `name` in `folder` (as realpath gives it) stands for: N for
// /proc/PID/fd/N and /proc/PID/task/TID/fd/N, where /dev/fd, /proc/self/fd and /dev/stdout lead;
// -1 for any other name. `other` tells a descriptor of another process.
int DescriptorNamed(const std::string& folder, const std::string& name, bool* other) {
    *other = false;
    const std::string proc = "/proc/";
    if (folder.rfind(proc, 0) != 0 || !AllDigits(name)) return -1;
    std::string rest = folder.substr(proc.size());
    size_t slash = rest.find('/');
    if (slash == std::string::npos || !AllDigits(rest.substr(0, slash))) return -1;
    std::string pid = rest.substr(0, slash), after = rest.substr(slash);
    bool thread = after.rfind("/task/", 0) == 0 && after.size() > 9 && after.compare(after.size() - 3, 3, "/fd") == 0 &&
                  AllDigits(after.substr(6, after.size() - 9));
    if (after != "/fd" && !thread) return -1;
    *other = std::stol(pid) != (long)::getpid();
    return std::stoi(name);
}

// A descriptor the tool was started with, open for writing; empty, or the problem.
std::string DescriptorProblem(int descriptor) {
    int flags = DescriptorGiven(descriptor) ? ::fcntl(descriptor, F_GETFL) : -1;
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) return "could not be written: " + Reason(EBADF);
    return "";
}

// What the link at `path` names; false with errno set when it cannot be read or names nothing.
bool ReadLink(const std::string& path, std::string* target) {
    char text[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    if (n < 0) return false;
    if (n == 0 || (size_t)n >= sizeof text) {
        errno = n == 0 ? ENOENT : ENAMETOOLONG;
        return false;
    }
    target->assign(text, (size_t)n);
    return true;
}

// Follows `target` as the system would, one link at a time, so that what it finally names is
// known: a descriptor, a special file, a regular file, or a name not there yet in a folder that
// is. A link is never taken for what it names, a dangling one included: its target is where the
// output goes. False with the problem when it leads nowhere that can be written.
bool Resolve(const std::string& target, Destination* destination, std::string* problem) {
    if (IsStream(target)) {
        destination->leads = Leads::kDescriptor;
        destination->descriptor = 1;
        *problem = DescriptorProblem(1);
        return problem->empty();
    }
    std::string path = target;
    bool followed = false;
    for (int links = 0; links <= kMostLinks; ++links) {
        std::string name = fs::path(path).filename().string(), given = FolderOf(path);
        if (name.empty() || name == "." || name == "..") {
            // A name ending in a slash, or . or ..: a folder's name, or nothing's.
            struct stat status = {};
            int error = ::stat(path.c_str(), &status) != 0 ? errno : S_ISDIR(status.st_mode) ? EISDIR : ENOTDIR;
            *problem = "could not be written: " + Reason(error);
            return false;
        }
        char real[PATH_MAX];
        struct stat place = {};
        errno = 0;
        if (::realpath(given.c_str(), real) == nullptr || ::stat(real, &place) != 0 || !S_ISDIR(place.st_mode)) {
            bool missing = errno == ENOENT || errno == ENOTDIR || errno == 0;
            *problem = "the output folder " + given + (missing ? " does not exist" : " cannot be reached: " + Reason(errno));
            return false;
        }
        std::string folder = real;
        bool other = false;
        int descriptor = DescriptorNamed(folder, name, &other);
        std::string full = (folder == "/" ? "" : folder) + "/" + name;
        destination->path = full;
        destination->folder = followed ? folder : given;
        if (descriptor >= 0 && !other) {
            destination->leads = Leads::kDescriptor;
            destination->descriptor = descriptor;
            *problem = DescriptorProblem(descriptor);
            return problem->empty();
        }
        if (descriptor >= 0) {
            // Another process's descriptor: opened through its link, and never replaced.
            destination->leads = Leads::kSpecial;
            destination->throughLink = true;
            return true;
        }
        if (::lstat(full.c_str(), &destination->status) != 0) {
            if (errno == ENOENT) {
                destination->leads = Leads::kNewFile;
                return true;
            }
            *problem = "could not be written: " + Reason(errno);
            return false;
        }
        mode_t type = destination->status.st_mode;
        if (S_ISLNK(type)) {
            std::string link;
            if (!ReadLink(full, &link)) {
                *problem = "could not be written: " + Reason(errno);
                return false;
            }
            // A relative link is read from the link's own folder.
            path = link[0] == '/' ? link : folder + "/" + link;
            followed = true;
            continue;
        }
        if (S_ISDIR(type)) {
            *problem = "could not be written: " + Reason(EISDIR);
            return false;
        }
        destination->leads = S_ISREG(type) ? Leads::kRegularFile : Leads::kSpecial;
        return true;
    }
    *problem = "could not be written: " + Reason(ELOOP);
    return false;
}

// Where a target is written: through a descriptor, directly into a special file, or through a
// temporary file that is renamed over `renamed`. False with the problem when it cannot be.
bool PlaceOutput(const std::string& target, Output* output, std::string* problem) {
    output->target = target;
    output->shown = IsStream(target) ? "standard output" : target;
    Destination destination;
    if (!Resolve(target, &destination, problem)) return false;
    switch (destination.leads) {
        case Leads::kDescriptor: output->descriptor = destination.descriptor; break;
        case Leads::kSpecial:
            output->special = destination.path;
            output->specialLink = destination.throughLink;
            break;
        case Leads::kNewFile:
        case Leads::kRegularFile: {
            const struct stat& older = destination.status;
            output->renamed = destination.path;
            output->folder = destination.folder;
            output->replaces = destination.leads == Leads::kRegularFile;
            output->mode = output->replaces ? older.st_mode & 07777 : kNewFileMode;
            if (output->replaces) {
                output->device = older.st_dev;
                output->inode = older.st_ino;
                output->owner = older.st_uid;
                output->group = older.st_gid;
                output->links = older.st_nlink;
            }
            break;
        }
    }
    return true;
}

bool OpenDirect(Output* output, std::string* problem) {
    // An open descriptor is written where it stands, as the shell left it (appending, say):
    // opened anew by its name, it would start again at the beginning of the file.
    if (output->descriptor == 1) {
        output->file = stdout;
        return true;
    }
    int descriptor = -1;
    if (output->descriptor >= 0) {
        descriptor = ::dup(output->descriptor);
    } else {
        // Never made and never truncated: a device or a FIFO is written as it is, and a regular
        // file that took its place meanwhile is left alone.
        descriptor = ::open(output->special.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | (output->specialLink ? 0 : O_NOFOLLOW));
        struct stat status = {};
        if (descriptor >= 0 && (::fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) {
            ::close(descriptor);
            *problem = kChanged;
            return false;
        }
    }
    output->file = descriptor >= 0 ? ::fdopen(descriptor, "wb") : nullptr;
    if (output->file == nullptr) {
        *problem = "could not be opened for writing: " + Reason(errno);
        if (descriptor >= 0) ::close(descriptor);
        return false;
    }
    return true;
}

// The temporary's name: the target's, hidden, cut so that with the six random letters and the
// ending it is still a name the folder takes; a cut does not split a UTF-8 character.
std::string TemporaryName(const std::string& renamed, const char* ending) {
    std::string name = "." + fs::path(renamed).filename().string();
    size_t room = kLongestName - std::strlen("-XXXXXX") - std::strlen(ending);
    if (name.size() > room) {
        size_t cut = room;
        while (cut > 1 && ((unsigned char)name[cut] & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

bool OpenTemporary(Output* output, const char* ending, std::string* problem) {
    Temporary made = MakeTemporary(FolderOf(output->renamed), TemporaryName(output->renamed, ending), ending);
    if (made.descriptor < 0) {
        *problem = "no temporary file could be made in the output folder " + output->folder + ": " + Reason(made.error);
        return false;
    }
    output->temporary = made.path;
    output->file = ::fdopen(made.descriptor, "wb");
    if (output->file == nullptr) {
        *problem = "could not be written: " + Reason(errno);
        ::close(made.descriptor);
        RemoveTemporary(made.path);
        output->temporary.clear();
        return false;
    }
    return true;
}

// Closes the output's file; false with the errno when the last bytes could not be written.
// Standard output stays open; its failure is taken here, for the caller to report, so that the
// end of the run does not report it again.
bool CloseFile(Output* output, int* error) {
    if (output->file == nullptr) return true;
    FILE* file = output->file;
    output->file = nullptr;
    if (file == stdout) {
        *error = TakeStandardOutputError();
        return *error == 0;
    }
    errno = 0;
    bool written = !std::ferror(file);
    written = std::fclose(file) == 0 && written;
    *error = errno != 0 ? errno : EIO;
    return written;
}

// Copies the file at `path` to `to`; false with the errno of the failed read or write.
bool CopyFile(const std::string& path, FILE* to, int* error) {
    FILE* from = std::fopen(path.c_str(), "rb");
    if (from == nullptr) {
        *error = errno;
        return false;
    }
    char buffer[65536];
    bool copied = true;
    errno = 0;
    for (size_t n; copied && (n = std::fread(buffer, 1, sizeof buffer, from)) > 0;) {
        copied = std::fwrite(buffer, 1, n, to) == n;
    }
    *error = errno != 0 ? errno : EIO;
    if (std::ferror(from)) copied = false;
    std::fclose(from);
    return copied;
}

// ---- The commit ----

// A file system that keeps no Unix permissions (FAT, some network shares) refuses to change
// them; the file then has what the file system gives every file.
bool KeepsNoPermissions(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOTSUP; }

// Gives the finished temporary the older file's owner, group and permissions, or a new file's
// permissions. False when it must instead be written into the older file in place, `inPlace`
// set: when the older file has other names (hard links), which a rename would part from it, or
// an owner or group the new file cannot be given.
bool Adopt(Output* output, bool* inPlace, std::string* problem) {
    *inPlace = false;
    int descriptor = ::fileno(output->file);
    struct stat made = {};
    if (::fstat(descriptor, &made) != 0) {
        *problem = "could not be written: " + Reason(errno);
        return false;
    }
    if (output->replaces) {
        bool sameOwner = made.st_uid == output->owner && made.st_gid == output->group;
        if (output->links > 1 || (!sameOwner && ::fchown(descriptor, output->owner, output->group) != 0)) {
            *inPlace = true;
            return true;
        }
    }
    // Owner first: a change of owner clears the set-user and set-group bits.
    if (::fchmod(descriptor, output->mode) != 0 && !KeepsNoPermissions(errno)) {
        *problem = "could not be given its permissions: " + Reason(errno);
        return false;
    }
    return true;
}

bool Unsupported(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP; }

// Renames the temporary to a name that was free when the output was placed, unless something
// took it meanwhile. While the signals wait nothing is allocated: a handler that interrupted an
// allocation in another thread waits for this one.
bool PutNew(Output* output, std::string* problem) {
    const char* from = output->temporary.c_str();
    const char* to = output->renamed.c_str();
    int error = 0;
    {
        HeldSignals held;
        // A signal's handler has begun, and removes the temporary: it is renamed no more.
        if (held.ending) {
            error = EINTR;
        } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) {
            KeepTemporary(output->temporary);
            return true;
        } else {
            error = errno;
        }
        if (Unsupported(error)) {
            // A file system that cannot rename without replacing: a second name, then the first
            // removed, fails just as well where the name was taken.
            if (::link(from, to) == 0) {
                RemoveTemporary(output->temporary);
                return true;
            }
            error = errno;
            struct stat there = {};
            if (error != EEXIST && ::lstat(to, &there) != 0 && errno == ENOENT) {
                if (::rename(from, to) == 0) {
                    KeepTemporary(output->temporary);
                    return true;
                }
                error = errno;
            }
        }
    }
    *problem = error == EEXIST ? std::string(kChanged) : "could not be written: " + Reason(error);
    return false;
}

bool IsOlderFile(const Output& output, const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_dev == output.device && status.st_ino == output.inode;
}

// Puts the temporary in the older file's place, unless something else took that place
// meanwhile: the two are exchanged, and what came out is checked, and put back when it is not the
// older file. Where the file system cannot exchange, the place is checked just before the rename.
// As in PutNew, nothing is allocated while the signals wait.
bool ReplaceOlder(Output* output, std::string* problem) {
    const char* from = output->temporary.c_str();
    const char* to = output->renamed.c_str();
    enum class Outcome { kTaken, kTakenAndKept, kFailed } outcome = Outcome::kFailed;
    int error = 0;
    {
        HeldSignals held;
        struct stat out = {};
        if (held.ending) {
            error = EINTR;  // as in PutNew
        } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) == 0) {
            if (::lstat(from, &out) == 0 && IsOlderFile(*output, out)) {
                RemoveTemporary(output->temporary);  // the older file, now under the temporary's name
                return true;
            }
            outcome = Outcome::kTaken;
            if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_EXCHANGE) != 0) {
                // What took the place stays under the temporary's name, which is no longer ours.
                KeepTemporary(output->temporary);
                outcome = Outcome::kTakenAndKept;
            }
        } else if (error = errno, Unsupported(error)) {
            if (::lstat(to, &out) != 0 || !IsOlderFile(*output, out)) {
                outcome = Outcome::kTaken;
            } else if (::rename(from, to) == 0) {
                KeepTemporary(output->temporary);
                return true;
            } else {
                error = errno;
            }
        }
    }
    switch (outcome) {
        case Outcome::kTaken: *problem = kChanged; break;
        case Outcome::kTakenAndKept:
            *problem = std::string("changed while the output was being written; what was put there is now ") + from;
            if (output->spool == output->temporary) output->spool.clear();
            output->temporary.clear();
            break;
        case Outcome::kFailed: *problem = "could not be replaced: " + Reason(error); break;
    }
    return false;
}

// Writes the finished temporary into the older file itself, which keeps its names, owner,
// group and permissions; the older file is cut short when a write fails.
bool WriteInPlace(Output* output, std::string* problem) {
    int descriptor = ::open(output->renamed.c_str(), O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        *problem = "could not be opened for writing: " + Reason(errno);
        return false;
    }
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0 || !IsOlderFile(*output, status)) {
        ::close(descriptor);
        *problem = kChanged;
        return false;
    }
    FILE* file = ::fdopen(descriptor, "wb");
    if (file == nullptr) {
        *problem = "could not be opened for writing: " + Reason(errno);
        ::close(descriptor);
        return false;
    }
    int error = 0;
    bool written = ::ftruncate(descriptor, 0) == 0 || (error = errno, false);
    written = written && CopyFile(output->temporary, file, &error);
    errno = 0;
    if (std::fclose(file) != 0 && written) {
        written = false;
        error = errno != 0 ? errno : EIO;
    }
    if (!written) {
        *problem = WriteFailure(error);
        return false;
    }
    RemoveTemporary(output->temporary);
    return true;
}

}  // namespace

std::string WriteFailure(int error) { return "a write failed: " + Reason(error); }

std::string OutputProblem(const std::string& target) {
    Destination destination;
    std::string problem;
    if (!Resolve(target, &destination, &problem)) return problem;
    switch (destination.leads) {
        case Leads::kDescriptor: return "";
        case Leads::kSpecial:
            // A device or a FIFO is written where it is: its folder need not be writable.
            if (::access(destination.path.c_str(), W_OK) != 0) return "could not be opened for writing: " + Reason(errno);
            return "";
        case Leads::kNewFile:
        case Leads::kRegularFile:
            if (::access(FolderOf(destination.path).c_str(), W_OK) != 0) {
                return "no temporary file could be made in the output folder " + destination.folder + ": " + Reason(errno);
            }
            if (destination.leads == Leads::kRegularFile && ::access(destination.path.c_str(), W_OK) != 0) {
                return "the output file is not writable: " + Reason(errno);
            }
            return "";
    }
    return "";
}

bool OpenOutput(const std::string& target, Output* output, std::string* problem) {
    if (!PlaceOutput(target, output, problem)) return false;
    if (output->renamed.empty()) return OpenDirect(output, problem);
    return OpenTemporary(output, "", problem);
}

bool OpenOutputByName(const std::string& target, const char* ending, Output* output, std::string* problem) {
    if (!PlaceOutput(target, output, problem)) return false;
    if (!output->renamed.empty()) {
        // The writer opens the temporary by its name; the descriptor stays open, unwritten, for
        // the commit to give the file its permissions through.
        if (!OpenTemporary(output, ending, problem)) return false;
        output->spool = output->temporary;
        return true;
    }
    Temporary made = MakeTemporary(TemporaryFolder(), "gbr", ending);
    if (made.descriptor < 0) {
        *problem = "no temporary file could be made in " + TemporaryFolder() + ": " + Reason(made.error);
        return false;
    }
    ::close(made.descriptor);
    output->spool = made.path;
    if (!OpenDirect(output, problem)) {
        RemoveTemporary(output->spool);
        output->spool.clear();
        return false;
    }
    return true;
}

bool CommitOutput(Output* output, std::string* problem) {
    bool done = true;
    int error = 0;
    bool spooled = !output->spool.empty() && output->spool != output->temporary;
    if (spooled && !CopyFile(output->spool, output->file, &error)) {
        *problem = WriteFailure(error);
        done = false;
    }
    bool inPlace = false;
    if (done && !output->temporary.empty()) {
        // Flushed first, so that a failed write is told as one rather than as what follows it.
        errno = 0;
        if (std::fflush(output->file) != 0 || std::ferror(output->file)) {
            *problem = WriteFailure(errno != 0 ? errno : EIO);
            done = false;
        }
        done = done && Adopt(output, &inPlace, problem);
    }
    bool closed = CloseFile(output, &error);
    if (done && !closed) *problem = WriteFailure(error);
    done = done && closed;
    if (done && !output->temporary.empty()) {
        done = inPlace ? WriteInPlace(output, problem) : output->replaces ? ReplaceOlder(output, problem) : PutNew(output, problem);
    }
    if (!done) {
        AbandonOutput(output);
        return false;
    }
    if (spooled) RemoveTemporary(output->spool);
    output->temporary.clear();
    output->spool.clear();
    return true;
}

void AbandonOutput(Output* output) {
    int ignored = 0;
    CloseFile(output, &ignored);
    if (!output->temporary.empty()) RemoveTemporary(output->temporary);
    if (!output->spool.empty() && output->spool != output->temporary) RemoveTemporary(output->spool);
    output->temporary.clear();
    output->spool.clear();
}
