// Tagged memory blocks. Every block carries a header with its source tag and size and hangs in
// the list of the thread that allocated it, so that tests can list what a call left behind;
// every release checks the header, so that a stray or repeated release stops the program at the
// faulty call instead of corrupting the heap.
//
// A thread works its own list under a lock that only a release from another thread or a listing
// ever contends, so a call costs a few nanoseconds. The checked mode (OSTRAND_CHECKED=1 in the
// environment, as the tests run) also keeps every live block in a shared set and looks each
// release up there before touching the header, so that a release of freed or foreign memory is
// caught without reading it.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <vector>
#include <pthread.h>

#include "faults.h"
#include "ostrand_ext.h"

namespace {

// Fresh memory is filled with this pattern and released memory with the other one: callers must
// clear what they allocate, and a caller that forgets shows non-zero bytes at once.
constexpr int kFreshPattern = 0xA5;
constexpr int kReleasedPattern = 0xDD;

// Sizes are int32 at the interface; anything larger fails like exhausted memory.
constexpr int64_t kMaxBlockSize = INT32_MAX;

// Blocks up to this size move on every reallocation.
constexpr int64_t kMovingLimit = 64 * 1024;

// Released blocks up to this size are kept by the arena that made them, a few of each size
// class, and handed out again without going to the C library: the filter takes and releases one
// such block per number it reads. Kept blocks are unlinked, marked dead and in no checked set,
// so every check sees them as released. Under the address sanitizer they go straight back to
// the C library, so that a use after release is still caught there.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepSpares = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kKeepSpares = false;
#else
constexpr bool kKeepSpares = true;
#endif
#else
constexpr bool kKeepSpares = true;
#endif
constexpr int64_t kSpareStep = 16;
constexpr int kSpareClasses = 4;  // up to 64 bytes
constexpr int32_t kSparesPerClass = 32;

constexpr uint64_t kLiveMark = 0x6b636f6c42747351;  // "QstBlock"
constexpr uint64_t kDeadMark = 0xdeaddeaddeaddead;

struct Arena;

// In front of every block; its size keeps the block as aligned as the C library's own.
struct alignas(16) Header {
    uint64_t mark;
    int64_t size;
    const HostWChar* module;  // kept by address: callers pass their module names as literals
    int32_t line;
    uint64_t serial;  // allocation order, for listing
    Header* previous;
    Header* next;
    Arena* arena;
};

// A spin lock: held for a few instructions, and almost never by another thread. The wait is out
// of line, so that taking a free lock saves no registers in its callers.
struct SpinLock {
    std::atomic_flag flag = ATOMIC_FLAG_INIT;
    void lock()
    {
        if (flag.test_and_set(std::memory_order_acquire)) {
            Wait();
        }
    }
    void unlock() { flag.clear(std::memory_order_release); }
    [[gnu::noinline, gnu::cold]] void Wait()
    {
        do {
            std::this_thread::yield();
        } while (flag.test_and_set(std::memory_order_acquire));
    }
};

// The blocks of one thread, in a ring around `ring`. An arena outlives its thread: blocks in it
// may be released later by others, and the next new thread takes it over.
//
// Serials. While the arena is the only one a live thread has taken, it is `solo`: no other
// thread can then take a block but through this arena's lock or the registry's, so its blocks
// number themselves from `soloNext` under the lock that their linking holds anyway, and the
// registry's shared counter is left alone. The first such serial is taken from the shared
// counter, and when the arena stops being solo the counter is raised past the last one, so the
// serials stay one order of allocation for the whole process.
struct Arena {
    SpinLock lock;
    Header ring;
    std::atomic<int64_t> count{0};
    std::atomic<bool> taken{false};  // written under the registry's lock
    std::atomic<bool> solo{false};   // written under the registry's lock, cleared under `lock` too
    bool soloStarted = false;        // under `lock`: soloNext holds the next serial
    uint64_t soloNext = 0;
    // Released small blocks by size class, chained through `next`; under `lock`.
    Header* spares[kSpareClasses] = {};
    int32_t spareCount[kSpareClasses] = {};
};

bool IsSpareSize(int64_t size) { return kKeepSpares && size <= kSpareStep * kSpareClasses; }

// Size class of a block that IsSpareSize accepts.
int SpareClass(int64_t size) { return (int)((std::max<int64_t>(size, 1) - 1) / kSpareStep); }

// Fills a block with a pattern. A small block is filled up to the end of its class, in whole
// steps and without a call: the bytes past its size are its own too.
template <int Pattern>
void Fill(void* block, int64_t size)
{
    if (IsSpareSize(size)) {
        static constexpr unsigned char kStep[kSpareStep] = {
            Pattern, Pattern, Pattern, Pattern, Pattern, Pattern, Pattern, Pattern,
            Pattern, Pattern, Pattern, Pattern, Pattern, Pattern, Pattern, Pattern};
        unsigned char* at = (unsigned char*)block;
        static_assert(kSpareClasses == 4);
        switch (SpareClass(size)) {
            case 3: std::memcpy(at + 3 * kSpareStep, kStep, kSpareStep); [[fallthrough]];
            case 2: std::memcpy(at + 2 * kSpareStep, kStep, kSpareStep); [[fallthrough]];
            case 1: std::memcpy(at + kSpareStep, kStep, kSpareStep); [[fallthrough]];
            default: std::memcpy(at, kStep, kSpareStep);
        }
        return;
    }
    std::memset(block, Pattern, (size_t)size);
}

struct Registry {
    std::mutex mutex;
    std::vector<Arena*> arenas;
    int32_t takenArenas = 0;     // under `mutex`
    Arena* soloArena = nullptr;  // under `mutex`: the arena that is solo, if any
    std::atomic<uint64_t> nextSerial{0};
    bool checked = false;
    std::mutex liveMutex;
    std::unordered_set<const void*> live;  // checked mode only
};

// The registry once it is made, in the fast mode only; null before, and always in the checked
// mode. The common allocations and releases test it instead of the registry's guard, and go the
// full way when it is null.
constinit std::atomic<Registry*> fastRegistry{nullptr};

[[gnu::noinline]] Registry* MakeRegistry()
{
    Registry* made = new Registry;
    const char* checked = std::getenv("OSTRAND_CHECKED");
    made->checked = checked && *checked && std::strcmp(checked, "0") != 0;
    if (!made->checked) {
        fastRegistry.store(made, std::memory_order_release);
    }
    return made;
}

// Never destroyed: other libraries may release blocks from their own static destructors.
inline Registry& TheRegistry()
{
    static Registry* registry = MakeRegistry();
    return *registry;
}

// Ends the solo numbering of `arena`: the shared counter moves past every serial it gave.
void EndSolo(Registry& registry, Arena* arena)
{
    std::lock_guard<SpinLock> lock(arena->lock);
    arena->solo.store(false, std::memory_order_relaxed);
    if (arena->soloStarted) {
        uint64_t shared = registry.nextSerial.load(std::memory_order_relaxed);
        while (shared < arena->soloNext &&
               !registry.nextSerial.compare_exchange_weak(shared, arena->soloNext, std::memory_order_relaxed)) {
        }
        arena->soloStarted = false;
    }
}

// After an arena was taken or handed back, under the registry's lock: the one taken arena is
// solo, and none when more or none are taken. A new solo arena takes its first serial itself.
void UpdateSolo(Registry& registry)
{
    Arena* solo = nullptr;
    if (registry.takenArenas == 1) {
        for (Arena* arena : registry.arenas) {
            if (arena->taken.load(std::memory_order_relaxed)) solo = arena;
        }
    }
    if (solo == registry.soloArena) {
        return;
    }
    if (registry.soloArena) {
        EndSolo(registry, registry.soloArena);
    }
    if (solo) {
        solo->solo.store(true, std::memory_order_relaxed);
    }
    registry.soloArena = solo;
}

Arena* AdoptArena()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    Arena* adopted = nullptr;
    for (Arena* arena : registry.arenas) {
        if (!arena->taken.load(std::memory_order_relaxed)) {
            adopted = arena;
            break;
        }
    }
    if (!adopted) {
        adopted = new Arena;
        adopted->ring.previous = adopted->ring.next = &adopted->ring;
        registry.arenas.push_back(adopted);
    }
    adopted->taken.store(true, std::memory_order_relaxed);
    registry.takenArenas++;
    UpdateSolo(registry);
    return adopted;
}

// The calling thread's arena, as a plain pointer: nothing of this thread's own storage is read
// when the thread ends. MinGW emulates thread-local variables in memory that its thread library
// frees at thread end before the C++ thread_local destructors run, so a destructor there would
// read a freed pointer and clear `taken` through it, writing into the heap.
OSTRAND_THREAD_LOCAL Arena* threadArena = nullptr;

// Run by the thread library when a thread that took an arena ends; the arena comes as the
// argument. Should the thread allocate once more after this (from a destructor that runs
// later), it links into the arena it had, which may by then be another thread's too, or takes
// one again that then stays taken; both are safe, for every change to a list is made under the
// list's lock, so two threads may share one.
void HandBackArena(void* arena)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    ((Arena*)arena)->taken.store(false, std::memory_order_relaxed);
    registry.takenArenas--;
    UpdateSolo(registry);
}

// The key that runs HandBackArena; without one (the thread library is out of keys) arenas just
// stay taken when their threads end, and new threads get new ones.
struct ArenaKey {
    pthread_key_t key;
    bool made;
};

const ArenaKey& TheArenaKey()
{
    static const ArenaKey key = [] {
        ArenaKey made{};
        made.made = pthread_key_create(&made.key, HandBackArena) == 0;
        return made;
    }();
    return key;
}

Arena* MyArena()
{
    Arena* arena = threadArena;
    if (!arena) {
        arena = AdoptArena();
        const ArenaKey& key = TheArenaKey();
        if (key.made) {
            pthread_setspecific(key.key, arena);
        }
        threadArena = arena;
    }
    return arena;
}

std::string Narrow(const HostWChar* module)
{
    std::string text;
    for (; module && *module; module++) {
        text += *module < 0x80 ? (char)*module : '?';
    }
    return text;
}

[[noreturn]] void Abort(const char* operation, void* block, int32_t line, const HostWChar* module)
{
    const char* why = block ? "not a live block; released twice or never allocated"
                            : "a null block, which the host's library does not accept";
    std::fprintf(stderr, "ostrand: %s of %p (line %d, module '%s'): %s\n", operation, block, line,
                 Narrow(module).c_str(), why);
    std::abort();
}

Header* HeaderOf(void* block) { return (Header*)block - 1; }
void* BlockOf(Header* header) { return header + 1; }

// The rest under the arena's lock. The count is atomic only for the listing, which reads it
// without that lock; its writers hold it, so no read-modify-write is needed.
void BumpCount(Arena* arena, int64_t by)
{
    arena->count.store(arena->count.load(std::memory_order_relaxed) + by, std::memory_order_relaxed);
}

void LinkLocked(Arena* arena, Header* header)
{
    header->arena = arena;
    header->previous = arena->ring.previous;
    header->next = &arena->ring;
    arena->ring.previous->next = header;
    arena->ring.previous = header;
    BumpCount(arena, 1);
}

void UnlinkLocked(Header* header)
{
    header->previous->next = header->next;
    header->next->previous = header->previous;
    BumpCount(header->arena, -1);
}

void AddLive(const void* block)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.liveMutex);
    registry.live.insert(block);
}

// The checked mode's look-up of a block in the set of live ones; aborts when it is not there.
// With `remove` the block leaves the set. Out of line, so that the fast mode saves no registers.
[[gnu::noinline]] void CheckLive(Registry& registry, const char* operation, void* block, int32_t line,
                                 const HostWChar* module, bool remove)
{
    std::lock_guard<std::mutex> lock(registry.liveMutex);
    auto found = registry.live.find(block);
    if (found == registry.live.end()) {
        Abort(operation, block, line, module);
    }
    if (remove) {
        registry.live.erase(found);
    }
}

// The header of a live block; aborts when the block is not one. With `remove` the block leaves
// the checked set, and its mark is changed, so that a second release is caught as well.
Header* LiveHeader(const char* operation, void* block, int32_t line, const HostWChar* module, bool remove)
{
    Registry& registry = TheRegistry();
    if (registry.checked) {
        CheckLive(registry, operation, block, line, module, remove);
    }
    Header* header = HeaderOf(block);
    if (header->mark != kLiveMark) {
        Abort(operation, block, line, module);
    }
    if (remove) {
        header->mark = kDeadMark;
    }
    return header;
}

// The next serial of a solo arena, under its lock.
uint64_t SoloSerialLocked(Registry& registry, Arena* arena)
{
    if (!arena->soloStarted) {
        arena->soloNext = registry.nextSerial.fetch_add(1, std::memory_order_relaxed);
        arena->soloStarted = true;
    }
    return arena->soloNext++;
}

// The serial of a block of a thread whose arena is no longer taken (an allocation from a
// destructor that runs after HandBackArena): through the solo arena when there is one, for it
// does not look at the shared counter. Takes the registry's lock, so no arena's lock may be held.
[[gnu::noinline]] uint64_t LateSerial(Registry& registry)
{
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (Arena* solo = registry.soloArena) {
        std::lock_guard<SpinLock> soloLock(solo->lock);
        if (solo->solo.load(std::memory_order_relaxed)) {
            return SoloSerialLocked(registry, solo);
        }
    }
    return registry.nextSerial.fetch_add(1, std::memory_order_relaxed);
}

// Locks `arena` and returns the serial of the block about to be linked into it.
uint64_t LockForSerial(Registry& registry, Arena* arena)
{
    arena->lock.lock();
    if (arena->solo.load(std::memory_order_relaxed)) {
        return SoloSerialLocked(registry, arena);
    }
    if (arena->taken.load(std::memory_order_relaxed)) {
        return registry.nextSerial.fetch_add(1, std::memory_order_relaxed);
    }
    arena->lock.unlock();
    uint64_t serial = LateSerial(registry);
    arena->lock.lock();
    return serial;
}

// The serial of an allocation by this thread made now, with no lock held.
uint64_t SerialNow(Registry& registry, Arena* arena)
{
    uint64_t serial = LockForSerial(registry, arena);
    arena->lock.unlock();
    return serial;
}

void TagIn(Header* header, uint64_t serial, int64_t size, int32_t line, const HostWChar* module)
{
    header->mark = kLiveMark;
    header->size = size;
    header->module = module;
    header->line = line;
    header->serial = serial;
}

// A kept block of the size's class, tagged and linked, or null when the arena has none.
Header* ReuseSpare(Registry& registry, Arena* arena, int64_t size, int32_t line, const HostWChar* module)
{
    int spareClass = SpareClass(size);
    uint64_t serial = LockForSerial(registry, arena);
    std::lock_guard<SpinLock> lock(arena->lock, std::adopt_lock);
    Header* header = arena->spares[spareClass];
    if (!header) {
        return nullptr;
    }
    arena->spares[spareClass] = header->next;
    arena->spareCount[spareClass]--;
    TagIn(header, serial, size, line, module);
    LinkLocked(arena, header);
    return header;
}

// Tags a block fresh from the C library and links it into `arena`.
void TagAndLink(Registry& registry, Arena* arena, Header* header, int64_t size, int32_t line,
                const HostWChar* module)
{
    uint64_t serial = LockForSerial(registry, arena);
    std::lock_guard<SpinLock> lock(arena->lock, std::adopt_lock);
    TagIn(header, serial, size, line, module);
    LinkLocked(arena, header);
}

// A new registered block, not cleared; a zero-sized request still gets a distinct block. Small
// blocks are made as large as their class, so that any block of the class can serve again.
void* NewBlock(int64_t size, int32_t line, const HostWChar* module)
{
    Registry& registry = TheRegistry();
    Arena* arena = MyArena();
    Header* header = nullptr;
    int64_t room = std::max<int64_t>(size, 1);
    if (IsSpareSize(size)) {
        header = ReuseSpare(registry, arena, size, line, module);
        room = (SpareClass(size) + 1) * kSpareStep;
    }
    if (!header) {
        header = (Header*)std::malloc(sizeof(Header) + (size_t)room);
        if (!header) {
            return nullptr;
        }
        TagAndLink(registry, arena, header, size, line, module);
    }
    Fill<kFreshPattern>(BlockOf(header), size);
    if (TheRegistry().checked) {
        AddLive(BlockOf(header));
    }
    return BlockOf(header);
}

// NewBlock for a small block in the fast mode, when the thread's arena has a spare of its
// class; null otherwise, for NewBlock to do. Calls nothing, so that it saves no registers.
inline void* NewSpareBlock(int64_t size, int32_t line, const HostWChar* module)
{
    Registry* registry = fastRegistry.load(std::memory_order_acquire);
    Arena* arena = threadArena;
    if (!IsSpareSize(size) || !registry || !arena) {
        return nullptr;
    }
    int spareClass = SpareClass(size);
    Header* header;
    {
        std::lock_guard<SpinLock> lock(arena->lock);
        header = arena->spares[spareClass];
        if (!header) {
            return nullptr;
        }
        // The solo arena's own serial, under the lock held anyway; any other case goes the
        // full way, where the serial may need other locks first.
        if (!arena->solo.load(std::memory_order_relaxed)) {
            return nullptr;
        }
        arena->spares[spareClass] = header->next;
        arena->spareCount[spareClass]--;
        TagIn(header, SoloSerialLocked(*registry, arena), size, line, module);
        LinkLocked(arena, header);
    }
    Fill<kFreshPattern>(BlockOf(header), size);
    return BlockOf(header);
}

// Unlinks the block and keeps it as a spare of its arena, or gives it back to the C library
// when it is large or the arena has enough of its class.
void Release(Header* header)
{
    Fill<kReleasedPattern>(BlockOf(header), header->size);
    Arena* arena = header->arena;
    {
        std::lock_guard<SpinLock> lock(arena->lock);
        UnlinkLocked(header);
        if (IsSpareSize(header->size)) {
            int spareClass = SpareClass(header->size);
            if (arena->spareCount[spareClass] < kSparesPerClass) {
                header->next = arena->spares[spareClass];
                arena->spares[spareClass] = header;
                arena->spareCount[spareClass]++;
                return;
            }
        }
    }
    std::free(header);
}

}  // namespace

// Gives a block of countA × countB bytes, not cleared, or null when the counts are negative, the
// product exceeds the int32 range, memory is exhausted or a fault is injected.
void* HOSTCALL ostAlloc(int32_t countA, int32_t countB, int32_t line, const HostWChar* module)
{
    if (ostiAllocationMustFail() || countA < 0 || countB < 0) {
        return nullptr;
    }
    int64_t size = (int64_t)countA * (int64_t)countB;
    if (size > kMaxBlockSize) {
        return nullptr;
    }
    if (void* spare = NewSpareBlock(size, line, module)) {
        return spare;
    }
    return NewBlock(size, line, module);
}

// Gives a block of newSize bytes holding the old contents (the grown part not cleared), or null
// with the old block untouched and still owned by the caller. A small block always moves, so
// that a caller that keeps using the old address is caught; it takes the tag of this call. A
// null block is refused in the checked mode, for the host's library promises nothing for one;
// otherwise it is allocated afresh.
void* HOSTCALL ostRealloc(void* block, int32_t newSize, int32_t line, const HostWChar* module)
{
    if (!block) {
        if (TheRegistry().checked) Abort("ostRealloc", block, line, module);
        return ostAlloc(1, newSize, line, module);
    }
    Header* old = LiveHeader("ostRealloc", block, line, module, false);
    int64_t oldSize = old->size;
    if (ostiAllocationMustFail() || newSize < 0) {
        return nullptr;
    }
    // Large blocks grow in place where the C library can: moving them on every step would make
    // a buffer that grows by a fixed amount cost quadratic time. Small blocks always move.
    // The block's list stays locked across the C library's reallocation, since its neighbours
    // point at the header; a failed reallocation leaves the block with its old tag.
    if (oldSize > kMovingLimit && newSize > kMovingLimit) {
        // The serial is this thread's, taken before the block's list is locked: the block
        // may be in another thread's arena, whose lock says nothing of this thread's order.
        Registry& registry = TheRegistry();
        uint64_t serial = SerialNow(registry, MyArena());
        // In checked mode the set stays locked too: once the C library has the old address
        // back, another thread may be handed it and enter it in the set.
        std::unique_lock<std::mutex> liveLock(registry.liveMutex, std::defer_lock);
        if (registry.checked) {
            liveLock.lock();
        }
        Header* grown = nullptr;
        {
            Arena* arena = old->arena;
            std::lock_guard<SpinLock> lock(arena->lock);
            grown = (Header*)std::realloc(old, sizeof(Header) + (size_t)newSize);
            if (!grown) {
                return nullptr;
            }
            grown->previous->next = grown;
            grown->next->previous = grown;
            TagIn(grown, serial, newSize, line, module);
        }
        if (registry.checked) {
            registry.live.erase(block);
            registry.live.insert(BlockOf(grown));
            liveLock.unlock();
        }
        if (newSize > oldSize) {
            std::memset((char*)BlockOf(grown) + oldSize, kFreshPattern, (size_t)(newSize - oldSize));
        }
        return BlockOf(grown);
    }
    void* moved = NewBlock(newSize, line, module);
    if (!moved) {
        return nullptr;
    }
    std::memcpy(moved, block, (size_t)std::min<int64_t>(oldSize, newSize));
    Release(LiveHeader("ostRealloc", block, line, module, true));
    return moved;
}

// A null block is refused in the checked mode, for the host's library promises nothing for one:
// callers release only what they hold. Otherwise it is passed over.
void HOSTCALL ostFree(void* block, int32_t line, const HostWChar* module)
{
    // The fast mode's release of a live block, without the registry's guard.
    if (block && fastRegistry.load(std::memory_order_acquire)) {
        Header* header = HeaderOf(block);
        if (header->mark == kLiveMark) {
            header->mark = kDeadMark;
            Release(header);
            return;
        }
    }
    if (!block) {
        if (TheRegistry().checked) Abort("ostFree", block, line, module);
        return;
    }
    Release(LiveHeader("ostFree", block, line, module, true));
}

void HOSTCALL ostMemSet(void* block, int32_t value, int32_t count)
{
    if (block && count > 0) {
        std::memset(block, value, (size_t)count);
    }
}

// Overlapping ranges are copied as if through a temporary buffer.
void HOSTCALL ostMemCopy(void* destination, const void* source, int32_t count)
{
    if (destination && source && count > 0) {
        std::memmove(destination, source, (size_t)count);
    }
}

int64_t ostxOutstandingBlocks()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    int64_t count = 0;
    for (Arena* arena : registry.arenas) {
        count += arena->count.load(std::memory_order_relaxed);
    }
    return count;
}

std::vector<OstBlockInfo> ostxListBlocks()
{
    std::vector<std::pair<uint64_t, OstBlockInfo>> ordered;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (Arena* arena : registry.arenas) {
            std::lock_guard<SpinLock> arenaLock(arena->lock);
            for (Header* header = arena->ring.next; header != &arena->ring; header = header->next) {
                std::u16string module = header->module ? std::u16string(header->module) : std::u16string();
                ordered.push_back({header->serial, OstBlockInfo{std::move(module), header->line, header->size}});
            }
        }
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OstBlockInfo> list;
    for (auto& entry : ordered) {
        list.push_back(std::move(entry.second));
    }
    return list;
}
