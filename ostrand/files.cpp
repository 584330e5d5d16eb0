// Files behind small integer handles. The handle table is shared by all threads; a handle is the
// index of its slot, so that a wrong number is caught instead of reaching an unrelated descriptor.
// Writes are buffered per handle; reads, seeks and the close hand the buffer to the file first.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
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
typedef int64_t FileOffset;
typedef int mode_t;
int SysOpen(const char* name, int flags, mode_t mode) { return ::_open(name, flags | _O_BINARY | _O_NOINHERIT, mode); }
bool SysRegularFile(int descriptor)
{
    struct _stat64 status;
    return ::_fstat64(descriptor, &status) == 0 && (status.st_mode & _S_IFMT) == _S_IFREG;
}
int64_t SysRead(int descriptor, void* buffer, size_t count) { return ::_read(descriptor, buffer, (unsigned)count); }
int64_t SysWrite(int descriptor, const void* buffer, size_t count) { return ::_write(descriptor, buffer, (unsigned)count); }
FileOffset SysSeek(int descriptor, FileOffset offset, int origin) { return ::_lseeki64(descriptor, offset, origin); }
int SysClose(int descriptor) { return ::_close(descriptor); }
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
int64_t SysRead(int descriptor, void* buffer, size_t count) { return ::read(descriptor, buffer, count); }
int64_t SysWrite(int descriptor, const void* buffer, size_t count) { return ::write(descriptor, buffer, count); }
FileOffset SysSeek(int descriptor, FileOffset offset, int origin) { return ::lseek(descriptor, offset, origin); }
int SysClose(int descriptor) { return ::close(descriptor); }
#endif

// Writes collect in a buffer of this size per handle, so that many small pieces cost one system
// call; a piece that does not fit goes to the file after what is buffered.
constexpr size_t kWriteBufferSize = 64 * 1024;

struct OpenFile {
    int descriptor = -1;
    bool writable = false;
    bool text = false;    // reads turn CR LF into LF
    bool failed = false;  // a flush failed: every later write and the close report it
    size_t buffered = 0;
    char* buffer = nullptr;  // made on the first write
};

// Slots hold pointers, so that a file stays where it is while the table grows; a null slot is
// free. One thread works a handle at a time: the table lock guards only the slots.
struct HandleTable {
    std::mutex mutex;
    std::vector<OpenFile*> files;
};

HandleTable& TheTable()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

// The handle of the file's new slot, or -1 when the table cannot grow.
int32_t AddHandle(OpenFile* file)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    for (size_t slot = 0; slot < table.files.size(); slot++) {
        if (!table.files[slot]) {
            table.files[slot] = file;
            return (int32_t)slot;
        }
    }
    if (table.files.size() >= (size_t)INT32_MAX) {
        return -1;
    }
    try {
        table.files.push_back(file);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return (int32_t)table.files.size() - 1;
}

// Counts the closes, so that a thread can keep the file of the handle it used last without
// asking the table again while no handle was closed since.
std::atomic<uint64_t> closes{0};

struct LastFile {
    int32_t handle = -1;
    OpenFile* file = nullptr;
    uint64_t closes = 0;
};

OSTRAND_THREAD_LOCAL LastFile lastFile;

#if defined(__GNUC__)
#define NOINLINE __attribute__((noinline))
#define ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define NOINLINE __declspec(noinline)
#define ALWAYS_INLINE __forceinline
#endif

// The file of a handle from the table, or null; with `remove` the slot is freed.
NOINLINE OpenFile* LookUpFile(int32_t handle, bool remove)
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    if (handle < 0 || (size_t)handle >= table.files.size()) {
        return nullptr;
    }
    OpenFile* file = table.files[(size_t)handle];
    if (remove) {
        table.files[(size_t)handle] = nullptr;
        closes.fetch_add(1, std::memory_order_acq_rel);
    } else if (file) {
        lastFile = {handle, file, closes.load(std::memory_order_acquire)};
    }
    return file;
}

// The file of a handle, or null; with `remove` the slot is freed. Every piece of a save asks,
// so the thread's last file is answered here and the table only on a change.
inline OpenFile* FileOf(int32_t handle, bool remove)
{
    if (!remove && handle == lastFile.handle && lastFile.closes == closes.load(std::memory_order_acquire)) {
        return lastFile.file;
    }
    return LookUpFile(handle, remove);
}

// The longest piece copied without a library call.
constexpr size_t kShortPiece = 31;

// Copies a piece of at most kShortPiece bytes. Most pieces are a few bytes long: two overlapping
// copies of a fixed size do those.
ALWAYS_INLINE void CopyShortPiece(char* to, const char* from, size_t count)
{
    if (count >= 16) {
        std::memcpy(to, from, 16);
        std::memcpy(to + count - 16, from + count - 16, 16);
    } else if (count >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + count - 8, from + count - 8, 8);
    } else if (count >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + count - 4, from + count - 4, 4);
    } else if (count > 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

// Copies the bytes of one written piece.
void CopyPiece(char* to, const char* from, size_t count)
{
    if (count > kShortPiece) {
        std::memcpy(to, from, count);
    } else {
        CopyShortPiece(to, from, count);
    }
}

// Writes all bytes to the descriptor; false when the system refuses some of them.
bool WriteAll(int descriptor, const char* bytes, size_t count)
{
    size_t total = 0;
    while (total < count) {
        int64_t put = SysWrite(descriptor, bytes + total, count - total);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        total += (size_t)put;
    }
    return true;
}

// Hands what is buffered to the file. A failure sticks to the handle: the bytes are lost, and
// the caller must learn of it however many writes later it asks.
bool Flush(OpenFile* file)
{
    if (file->buffered > 0 && !file->failed) {
        file->failed = !WriteAll(file->descriptor, file->buffer, file->buffered);
    }
    file->buffered = 0;
    return !file->failed;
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
        int64_t got = SysRead(descriptor, buffer + total, (size_t)(count - total));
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
    // Most text has no CR at all, or few: the runs between them are moved whole.
    const uint8_t* first = (const uint8_t*)std::memchr(buffer, '\r', (size_t)count);
    int32_t kept = first ? (int32_t)(first - buffer) : count;
    for (int32_t i = kept; i < count;) {
        // buffer[i] is a CR: dropped before an LF, else kept; then the run up to the next CR.
        if (!(i + 1 < count && buffer[i + 1] == '\n')) {
            buffer[kept++] = buffer[i];
        }
        i++;
        const uint8_t* next = (const uint8_t*)std::memchr(buffer + i, '\r', (size_t)(count - i));
        int32_t end = next ? (int32_t)(next - buffer) : count;
        std::memmove(buffer + kept, buffer + i, (size_t)(end - i));
        kept += end - i;
        i = end;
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
    OpenFile* file = new (std::nothrow) OpenFile;
    int32_t handle = file ? AddHandle(file) : -1;
    if (handle < 0) {
        delete file;
        SysClose(descriptor);
        return -1;
    }
    file->descriptor = descriptor;
    file->writable = (flags & kAccessMask) != 0;
    file->text = (flags & kText) != 0;
    return handle;
}

// Reads up to `count` bytes; -1 on a bad handle or a read error. Buffered writes reach the file
// first. In binary mode the count is short only at the end of the data. In text mode, as in the
// Windows runtime, CR LF arrives as LF, so a read gives fewer bytes than it took from the file
// and a short count does not mean the end; 0 does. The size a seek to the end gives is the
// untranslated one. Writes are never translated: a saved file holds exactly the bytes written.
int32_t HOSTCALL ostFileRead(int32_t handle, void* buffer, int32_t count)
{
    OpenFile* file = FileOf(handle, false);
    if (!file || count < 0 || (!buffer && count > 0) || !Flush(file)) {
        return -1;
    }
    int32_t total = ReadFull(file->descriptor, (uint8_t*)buffer, count);
    return file->text && total > 0 ? DropCarriageReturns(file->descriptor, (uint8_t*)buffer, total) : total;
}

// Gives the new position, or -1 for a bad handle or origin and for a position beyond the int32
// range; a failed seek leaves the position where it was. Buffered writes reach the file first.
int32_t HOSTCALL ostFileSeek(int32_t handle, int32_t offset, int32_t origin)
{
    OpenFile* file = FileOf(handle, false);
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    if (!file || whence < 0 || !Flush(file)) {
        return -1;
    }
    FileOffset before = SysSeek(file->descriptor, 0, SEEK_CUR);
    FileOffset position = SysSeek(file->descriptor, (FileOffset)offset, whence);
    if (position > INT32_MAX) {
        SysSeek(file->descriptor, before, SEEK_SET);
        return -1;
    }
    return position < 0 ? -1 : (int32_t)position;
}

namespace {

// A write that finds no buffer yet, or one too full for the piece: the buffer is made, or handed
// to the file first; a piece larger than the buffer goes straight after it.
NOINLINE int32_t WriteOverBuffer(OpenFile* file, const char* bytes, int32_t count)
{
    size_t size = (size_t)count;
    if (!file->buffer) {
        file->buffer = new (std::nothrow) char[kWriteBufferSize];
        if (!file->buffer) {
            return WriteAll(file->descriptor, bytes, size) ? count : -1;
        }
    }
    if (file->buffered + size > kWriteBufferSize) {
        if (!Flush(file)) {
            return -1;
        }
        if (size > kWriteBufferSize) {
            file->failed = !WriteAll(file->descriptor, bytes, size);
            return file->failed ? -1 : count;
        }
    }
    CopyPiece(file->buffer + file->buffered, bytes, size);
    file->buffered += size;
    return count;
}

}  // namespace

namespace {

// A write with every check: a handle that is not the thread's last one, an empty or a missing
// piece, a handle not open for writing or failed, no buffer yet, or a full one.
NOINLINE int32_t WriteChecked(int32_t handle, const void* buffer, int32_t count)
{
    OpenFile* file = FileOf(handle, false);
    if (!file || !file->writable || file->failed || count < 0 || (!buffer && count > 0)) {
        return -1;
    }
    size_t size = (size_t)count;
    if (!file->buffer || file->buffered + size > kWriteBufferSize) {
        return WriteOverBuffer(file, (const char*)buffer, count);
    }
    CopyPiece(file->buffer + file->buffered, (const char*)buffer, size);
    file->buffered += size;
    return count;
}

}  // namespace

// Takes all `count` bytes and gives that count, or -1 when the handle is bad or not open for
// writing, a fault is injected (nothing is taken then), or the bytes could not reach the file:
// a full buffer is flushed by the write that overflows it, and that write reports the failure.
// A save writes millions of short pieces to one handle: those go straight into its buffer, and
// anything else (a long piece too) takes the way with every check.
int32_t HOSTCALL ostFileWrite(int32_t handle, const void* buffer, int32_t count)
{
    if (ostiWriteMustFail()) {
        return -1;
    }
    if (handle == lastFile.handle && lastFile.closes == closes.load(std::memory_order_acquire) && count > 0 &&
        buffer) {
        // A thread that has looked up no file yet has none: its last handle is -1, of no file.
        OpenFile* file = lastFile.file;
        size_t size = (size_t)count;
        if (file && size <= kShortPiece && file->writable && !file->failed && file->buffer &&
            file->buffered + size <= kWriteBufferSize) {
            CopyShortPiece(file->buffer + file->buffered, (const char*)buffer, size);
            file->buffered += size;
            return count;
        }
    }
    return WriteChecked(handle, buffer, count);
}

// Flushes and closes: 0, or -1 for a bad handle or when bytes written through the handle did not
// all reach the file (a failed flush now or earlier, or a failed close).
int32_t HOSTCALL ostFileClose(int32_t handle)
{
    OpenFile* file = FileOf(handle, true);
    if (!file) {
        return -1;
    }
    bool flushed = Flush(file);
    bool closed = SysClose(file->descriptor) == 0;
    delete[] file->buffer;
    delete file;
    return flushed && closed ? 0 : -1;
}

int32_t ostxOpenFiles()
{
    HandleTable& table = TheTable();
    std::lock_guard<std::mutex> lock(table.mutex);
    int32_t open = 0;
    for (const OpenFile* file : table.files) {
        open += file != nullptr;
    }
    return open;
}
