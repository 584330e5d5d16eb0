// Files behind small integer handles. The handle table is shared by all threads; a handle is the
// index of its slot, so that a wrong number is caught instead of reaching an unrelated descriptor.
#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "faults.h"
#include "ostrand_ext.h"

namespace {

// Low-level open flags and permissions of the C runtime that the host's callers pass.
constexpr int32_t kAccessMask = 0x0003;
constexpr int32_t kWriteOnly = 0x0001;
constexpr int32_t kReadWrite = 0x0002;
constexpr int32_t kAppend = 0x0008;
constexpr int32_t kCreate = 0x0100;
constexpr int32_t kTruncate = 0x0200;
constexpr int32_t kExclusive = 0x0400;

struct HandleTable {
    std::mutex mutex;
    std::vector<int> descriptors;  // -1 marks a free slot
};

HandleTable& TheTable()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

// The handle of the descriptor's new slot, or -1 when the table cannot grow.
int32_t AddHandle(int descriptor)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (size_t slot = 0; slot < table.descriptors.size(); slot++) {
        if (table.descriptors[slot] < 0) {
            table.descriptors[slot] = descriptor;
            return (int32_t)slot;
        }
    }
    if (table.descriptors.size() >= (size_t)INT32_MAX) {
        return -1;
    }
    try {
        table.descriptors.push_back(descriptor);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return (int32_t)table.descriptors.size() - 1;
}

// The descriptor of a handle, or -1; with `remove` the slot is freed.
int DescriptorOf(int32_t handle, bool remove)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (handle < 0 || (size_t)handle >= table.descriptors.size()) {
        return -1;
    }
    int descriptor = table.descriptors[(size_t)handle];
    if (remove) {
        table.descriptors[(size_t)handle] = -1;
    }
    return descriptor;
}

// Text and binary modes are both plain bytes here: nothing is translated on the way in or out,
// so a file's size is exactly the count of bytes its reads return. Hint bits are ignored.
int PosixFlags(int32_t flags)
{
    int posix = O_CLOEXEC;
    switch (flags & kAccessMask) {
    case 0: posix |= O_RDONLY; break;
    case kWriteOnly: posix |= O_WRONLY; break;
    case kReadWrite: posix |= O_RDWR; break;
    default: return -1;
    }
    if (flags & kAppend) posix |= O_APPEND;
    if (flags & kCreate) posix |= O_CREAT;
    if (flags & kTruncate) posix |= O_TRUNC;
    if (flags & kExclusive) posix |= O_EXCL;
    return posix;
}

// The runtime has no "unreadable" files: without write permission a new file is read-only.
mode_t PosixMode(int32_t permission)
{
    return (permission & 0x80) ? 0644 : 0444;
}

}  // namespace

// Opens a regular file; -1 when the name, the flags or the file are not usable. Directories,
// pipes, sockets and devices are refused: they have no size that a seek to the end could give,
// and opening a pipe with no writer would block. The open itself does not wait (O_NONBLOCK);
// the descriptor is made blocking again once it is known to be a regular file.
int32_t HOSTCALL ostFileOpen(const char* name, int32_t flags, int32_t permission)
{
    int posixFlags = PosixFlags(flags);
    if (!name || posixFlags < 0) {
        return -1;
    }
    int descriptor = ::open(name, posixFlags | O_NONBLOCK, PosixMode(permission));
    if (descriptor < 0) {
        return -1;
    }
    struct stat status;
    int descriptorFlags = ::fcntl(descriptor, F_GETFL);
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || descriptorFlags < 0 ||
        ::fcntl(descriptor, F_SETFL, descriptorFlags & ~O_NONBLOCK) != 0) {
        ::close(descriptor);
        return -1;
    }
    int32_t handle = AddHandle(descriptor);
    if (handle < 0) {
        ::close(descriptor);
    }
    return handle;
}

// Reads until `count` bytes are in the buffer or the file ends, so that a short count means the
// end of the data; -1 on a bad handle or a read error.
int32_t HOSTCALL ostFileRead(int32_t handle, void* buffer, int32_t count)
{
    int descriptor = DescriptorOf(handle, false);
    if (descriptor < 0 || count < 0 || (!buffer && count > 0)) {
        return -1;
    }
    int32_t total = 0;
    while (total < count) {
        ssize_t got = ::read(descriptor, (char*)buffer + total, (size_t)(count - total));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        total += (int32_t)got;
    }
    return total;
}

// Gives the new position, or -1 for a bad handle or origin and for a position beyond the int32
// range; a failed seek leaves the position where it was.
int32_t HOSTCALL ostFileSeek(int32_t handle, int32_t offset, int32_t origin)
{
    int descriptor = DescriptorOf(handle, false);
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (descriptor < 0 || whence < 0) {
        return -1;
    }
    off_t before = ::lseek(descriptor, 0, SEEK_CUR);
    off_t position = ::lseek(descriptor, (off_t)offset, whence);
    if (position > INT32_MAX) {
        ::lseek(descriptor, before, SEEK_SET);
        return -1;
    }
    return position < 0 ? -1 : (int32_t)position;
}

// Writes all `count` bytes and gives that count, or -1 when the handle is bad, the write fails or
// a fault is injected (nothing is written then).
int32_t HOSTCALL ostFileWrite(int32_t handle, const void* buffer, int32_t count)
{
    if (ostiWriteMustFail()) {
        return -1;
    }
    int descriptor = DescriptorOf(handle, false);
    if (descriptor < 0 || count < 0 || (!buffer && count > 0)) {
        return -1;
    }
    int32_t total = 0;
    while (total < count) {
        ssize_t put = ::write(descriptor, (const char*)buffer + total, (size_t)(count - total));
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return -1;
        }
        total += (int32_t)put;
    }
    return total;
}

void HOSTCALL ostFileClose(int32_t handle)
{
    int descriptor = DescriptorOf(handle, true);
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

int32_t ostxOpenFiles()
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    int32_t open = 0;
    for (int descriptor : table.descriptors) {
        open += descriptor >= 0;
    }
    return open;
}
