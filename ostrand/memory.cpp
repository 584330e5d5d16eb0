// Tagged memory blocks. Every block is registered with its source tag and size, so that tests can
// list what a call left behind, and every release is checked against the registry, so that a
// stray or repeated release stops the program at the faulty call instead of corrupting the heap.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "faults.h"
#include "ostrand_ext.h"

namespace {

// Fresh memory is filled with this pattern and released memory with the other one: callers must
// clear what they allocate, and a caller that forgets shows non-zero bytes at once.
constexpr int kFreshPattern = 0xA5;
constexpr int kReleasedPattern = 0xDD;

// Sizes are int32 at the interface; anything larger fails like exhausted memory.
constexpr int64_t kMaxBlockSize = INT32_MAX;

struct Block {
    std::u16string module;
    int32_t line;
    int64_t size;
    uint64_t serial;  // allocation order, for listing
};

struct Registry {
    std::mutex mutex;
    std::unordered_map<void*, Block> blocks;
    uint64_t nextSerial = 0;
};

// Never destroyed: other libraries may release blocks from their own static destructors.
Registry& TheRegistry()
{
    static Registry* registry = new Registry;
    return *registry;
}

std::u16string ModuleText(const HostWChar* module)
{
    return module ? std::u16string(module) : std::u16string();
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
    const char* why = block ? "not a live block; released twice or never allocated" : "a null block";
    std::fprintf(stderr, "ostrand: %s of %p (line %d, module '%s'): %s\n", operation, block, line,
                 Narrow(module).c_str(), why);
    std::abort();
}

// A zero-sized request still gets a distinct block of its own.
// Blocks up to this size move on every reallocation.
constexpr int64_t kMovingLimit = 64 * 1024;

void* NewBlock(int64_t size)
{
    void* block = std::malloc((size_t)std::max<int64_t>(size, 1));
    if (block) {
        std::memset(block, kFreshPattern, (size_t)size);
    }
    return block;
}

void Register(void* block, int64_t size, int32_t line, const HostWChar* module)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.blocks[block] = Block{ModuleText(module), line, size, registry.nextSerial++};
}

// Removes the block from the registry and gives its size; aborts when it is not registered.
int64_t Unregister(const char* operation, void* block, int32_t line, const HostWChar* module)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.blocks.find(block);
    if (found == registry.blocks.end()) {
        Abort(operation, block, line, module);
    }
    int64_t size = found->second.size;
    registry.blocks.erase(found);
    return size;
}

int64_t SizeOf(const char* operation, void* block, int32_t line, const HostWChar* module)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto found = registry.blocks.find(block);
    if (found == registry.blocks.end()) {
        Abort(operation, block, line, module);
    }
    return found->second.size;
}

void Release(void* block, int64_t size)
{
    std::memset(block, kReleasedPattern, (size_t)size);
    std::free(block);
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
    void* block = NewBlock(size);
    if (block) {
        Register(block, size, line, module);
    }
    return block;
}

// Gives a block of newSize bytes holding the old contents (the grown part not cleared), or null
// with the old block untouched and still owned by the caller. The block always moves, so that a
// caller that keeps using the old address is caught; it takes the tag of this call. A null block
// is refused like any block that is not live: the host's library promises nothing for one.
void* HOSTCALL ostRealloc(void* block, int32_t newSize, int32_t line, const HostWChar* module)
{
    int64_t oldSize = SizeOf("ostRealloc", block, line, module);
    if (ostiAllocationMustFail() || newSize < 0) {
        return nullptr;
    }
    // Large blocks grow in place where the C library can: moving them on every step would make
    // a buffer that grows by a fixed amount cost quadratic time. Small blocks always move.
    // The registry stays locked across the C library's reallocation: once the old address is
    // given back, another thread may be handed it and register it, and a count taken meanwhile
    // must not miss the block. A failed reallocation leaves the block with its old tag.
    if (oldSize > kMovingLimit && newSize > kMovingLimit) {
        void* grown = nullptr;
        {
            Registry& registry = TheRegistry();
            std::lock_guard<std::mutex> lock(registry.mutex);
            auto found = registry.blocks.find(block);
            if (found == registry.blocks.end()) {
                Abort("ostRealloc", block, line, module);
            }
            grown = std::realloc(block, (size_t)newSize);
            if (!grown) {
                return nullptr;
            }
            registry.blocks.erase(found);
            registry.blocks[grown] = Block{ModuleText(module), line, newSize, registry.nextSerial++};
        }
        if (newSize > oldSize) std::memset((char*)grown + oldSize, kFreshPattern, (size_t)(newSize - oldSize));
        return grown;
    }
    void* moved = NewBlock(newSize);
    if (!moved) {
        return nullptr;
    }
    std::memcpy(moved, block, (size_t)std::min<int64_t>(oldSize, newSize));
    Unregister("ostRealloc", block, line, module);
    Release(block, oldSize);
    Register(moved, newSize, line, module);
    return moved;
}

// A null block is refused like any block that is not live: the host's library promises nothing
// for one, so callers release only what they hold.
void HOSTCALL ostFree(void* block, int32_t line, const HostWChar* module)
{
    Release(block, Unregister("ostFree", block, line, module));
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
    return (int64_t)registry.blocks.size();
}

std::vector<OstBlockInfo> ostxListBlocks()
{
    std::vector<std::pair<uint64_t, OstBlockInfo>> ordered;
    {
        Registry& registry = TheRegistry();
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (const auto& [address, block] : registry.blocks) {
            ordered.push_back({block.serial, OstBlockInfo{block.module, block.line, block.size}});
        }
    }
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<OstBlockInfo> list;
    for (auto& entry : ordered) {
        list.push_back(std::move(entry.second));
    }
    return list;
}
