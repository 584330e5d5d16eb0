// Files behind small integer handles. The handle table is shared by all threads; a handle is the
// index of its slot, so that a wrong number is caught instead of reaching an unrelated descriptor.
#include <cerrno>
#include <climits>
#include <mutex>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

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
constexpr int32_t kText = 0x4000;

// The runtime's low-level calls. On Windows files are always opened in binary mode: text mode
// is this library's own (see ostFileRead), the same on every platform.
#if defined(_WIN32)
typedef struct _stat64 FileStatus;
typedef int64_t FileOffset;
typedef int mode_t;
int SysOpen(const char* name, int flags, mode_t mode) { return ::_open(name, flags | _O_BINARY | _O_NOINHERIT, mode); }
bool SysRegularFile(int descriptor)
{
    FileStatus status;
    return ::_fstat64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}
int64_t SysRead(int descriptor, void* buffer, int32_t count) { return ::_read(descriptor, buffer, (unsigned)count); }
int64_t SysWrite(int descriptor, const void* buffer, int32_t count) { return ::_write(descriptor, buffer, (unsigned)count); }
FileOffset SysSeek(int descriptor, FileOffset offset, int origin) { return ::_lseeki64(descriptor, offset, origin); }
void SysClose(int descriptor) { ::_close(descriptor); }
#else
typedef off_t FileOffset;
// The open does not wait (O_NONBLOCK), for a pipe without a writer would block; the descriptor
// is made blocking again once it is known to be a regular file.
int SysOpen(const char* name, int flags, mode_t mode) { return ::open(name, flags | O_CLOEXEC | O_NONBLOCK, mode); }
bool SysRegularFile(int descriptor)
{
    struct stat status;
    int flags = ::fcntl(descriptor, F_GETFL);
    return ::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && flags >= 0 &&
           ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0;
}
int64_t SysRead(int descriptor, void* buffer, int32_t count) { return ::read(descriptor, buffer, (size_t)count); }
int64_t SysWrite(int descriptor, const void* buffer, int32_t count) { return ::write(descriptor, buffer, (size_t)count); }
FileOffset SysSeek(int descriptor, FileOffset offset, int origin) { return ::lseek(descriptor, offset, origin); }
void SysClose(int descriptor) { ::close(descriptor); }
#endif

struct HandleTable {
    std::mutex mutex;
    std::vector<int> descriptors;  // -1 marks a free slot
    std::vector<bool> text;        // opened in text mode
};

HandleTable& TheTable()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

// The handle of the descriptor's new slot, or -1 when the table cannot grow.
int32_t AddHandle(int descriptor, bool text)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (size_t slot = 0; slot < table.descriptors.size(); slot++) {
        if (table.descriptors[slot] < 0) {
            table.descriptors[slot] = descriptor;
            table.text[slot] = text;
            return (int32_t)slot;
        }
    }
    if (table.descriptors.size() >= (size_t)INT32_MAX) {
        return -1;
    }
    try {
        table.text.reserve(table.descriptors.size() + 1);
        table.descriptors.push_back(descriptor);
        table.text.push_back(text);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return (int32_t)table.descriptors.size() - 1;
}

// The descriptor of a handle, or -1; with `remove` the slot is freed. `text` receives the mode.
int DescriptorOf(int32_t handle, bool remove, bool* text = nullptr)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (handle < 0 || (size_t)handle >= table.descriptors.size()) {
        return -1;
    }
    int descriptor = table.descriptors[(size_t)handle];
    if (text) {
        *text = table.text[(size_t)handle];
    }
    if (remove) {
        table.descriptors[(size_t)handle] = -1;
    }
    return descriptor;
}

// Hint bits are ignored; text mode is kept with the handle (see ostFileRead).
int PosixFlags(int32_t flags)
{
    int posix = 0;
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

// Reads until `count` bytes are in the buffer or the file ends; -1 on a read error.
int32_t ReadFull(int descriptor, uint8_t* buffer, int32_t count)
{
    int32_t total = 0;
    while (total < count) {
        int64_t got = SysRead(descriptor, buffer + total, count - total);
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

// Text mode reads CR LF as LF, as the Windows runtime does, in place; a CR that ends the chunk
// is matched with the byte after it. Gives the count left, or -1 on a read error.
int32_t DropCarriageReturns(int descriptor, uint8_t* buffer, int32_t count)
{
    bool endsInCarriageReturn = count > 0 && buffer[count - 1] == '\r';
    int32_t kept = 0;
    for (int32_t i = 0; i < count; i++) {
        if (buffer[i] == '\r' && i + 1 < count && buffer[i + 1] == '\n') {
            continue;
        }
        buffer[kept++] = buffer[i];
    }
    if (endsInCarriageReturn) {
        uint8_t next = 0;
        int32_t got = ReadFull(descriptor, &next, 1);
        if (got < 0) {
            return -1;
        }
        if (got == 1 && next == '\n') {
            buffer[kept - 1] = '\n';
        } else if (got == 1 && SysSeek(descriptor, -1, SEEK_CUR) < 0) {
            return -1;
        }
    }
    return kept;
}

}  // namespace

// Opens a regular file; -1 when the name, the flags or the file are not usable. Directories,
// pipes, sockets and devices are refused: they have no size that a seek to the end could give,
// and opening a pipe with no writer would block.
int32_t HOSTCALL ostFileOpen(const char* name, int32_t flags, int32_t permission)
{
    int posixFlags = PosixFlags(flags);
    if (!name || posixFlags < 0) {
        return -1;
    }
    int descriptor = SysOpen(name, posixFlags, PosixMode(permission));
    if (descriptor < 0) {
        return -1;
    }
    if (!SysRegularFile(descriptor)) {
        SysClose(descriptor);
        return -1;
    }
    int32_t handle = AddHandle(descriptor, (flags & kText) != 0);
    if (handle < 0) {
        SysClose(descriptor);
    }
    return handle;
}

// Reads up to `count` bytes; -1 on a bad handle or a read error. In binary mode the count is
// short only at the end of the data. In text mode, as in the Windows runtime, CR LF arrives as
// LF, so a read gives fewer bytes than it took from the file and a short count does not mean
// the end; 0 does. The size a seek to the end gives is the untranslated one. Writes are never
// translated: a saved file holds exactly the bytes written.
int32_t HOSTCALL ostFileRead(int32_t handle, void* buffer, int32_t count)
{
    bool text = false;
    int descriptor = DescriptorOf(handle, false, &text);
    if (descriptor < 0 || count < 0 || (!buffer && count > 0)) {
        return -1;
    }
    int32_t total = ReadFull(descriptor, (uint8_t*)buffer, count);
    return text && total > 0 ? DropCarriageReturns(descriptor, (uint8_t*)buffer, total) : total;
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
    FileOffset before = SysSeek(descriptor, 0, SEEK_CUR);
    FileOffset position = SysSeek(descriptor, (FileOffset)offset, whence);
    if (position > INT32_MAX) {
        SysSeek(descriptor, before, SEEK_SET);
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
        int64_t put = SysWrite(descriptor, (const char*)buffer + total, count - total);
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
        SysClose(descriptor);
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
