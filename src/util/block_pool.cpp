// Fixed-size block pool (see block_pool.h).
#include "util/block_pool.h"

#include <cstring>

#include "util/memory.h"

namespace vok {

// Every slot is preceded by this header: the owning block while the slot is
// taken, the next free slot of the block while it is free.
struct SlotHeader {
    // Stays pointing at the owning block for the slot's whole life, free or taken, because only
    // newBlock sets it; poolGive relies on this to find the block in constant time.
    PoolBlock* block;
    SlotHeader* nextFree;
};

// Sits at the start of each allocation; the slots follow after headerBytes(), so slotAt can reach
// slot i by plain arithmetic.
struct PoolBlock {
    PoolBlock* next;
    SlotHeader* freeSlots;
    int32_t freeCount;
};

namespace {

// Rounds header plus payload up to max_align_t so every slot starts aligned; with a 16-byte
// header, 24 payload bytes and 16-byte alignment, 40 becomes 48.
size_t strideOf(const BlockPool& pool) {
    size_t stride = sizeof(SlotHeader) + pool.slotSize;
    return (stride + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
}

size_t headerBytes() { return (sizeof(PoolBlock) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1); }

SlotHeader* slotAt(const BlockPool& pool, PoolBlock* block, int32_t index) {
    return reinterpret_cast<SlotHeader*>(reinterpret_cast<uint8_t*>(block) + headerBytes() + strideOf(pool) * index);
}

PoolBlock* newBlock(BlockPool& pool) {
    size_t stride = strideOf(pool);
    // Rejects a non-positive slot count, and any stride whose total block size would overflow
    // size_t, before the multiplication happens.
    if (pool.slotsPerBlock <= 0 || stride > (SIZE_MAX - headerBytes()) / static_cast<size_t>(pool.slotsPerBlock)) {
        return nullptr;
    }
    auto* block = static_cast<PoolBlock*>(vokMalloc(headerBytes() + stride * pool.slotsPerBlock));
    if (block == nullptr) return nullptr;
    block->freeSlots = nullptr;
    // Pushes the slots in reverse so that freeSlots ends at slot 0 and a fresh block hands slots
    // out in address order.
    for (int32_t i = pool.slotsPerBlock - 1; i >= 0; i--) {
        SlotHeader* slot = slotAt(pool, block, i);
        slot->block = block;
        slot->nextFree = block->freeSlots;
        block->freeSlots = slot;
    }
    block->freeCount = pool.slotsPerBlock;
    block->next = pool.blocks;
    pool.blocks = block;
    return block;
}

} // namespace

void poolInit(BlockPool& pool, size_t slotSize, int32_t slotsPerBlock, int allocationCode) {
    pool.slotSize = slotSize;
    pool.slotsPerBlock = slotsPerBlock;
    pool.allocationCode = allocationCode;
    pool.blocks = nullptr;
    pool.partial = nullptr;
    pool.slotsInUse = 0;
}

// Tries the partial hint first, then scans the blocks for any free slot, and only then allocates a
// new block.
void* poolTake(BlockPool& pool) {
    PoolBlock* block = pool.partial;
    if (block == nullptr || block->freeCount == 0) {
        block = nullptr;
        for (PoolBlock* candidate = pool.blocks; candidate != nullptr; candidate = candidate->next) {
            if (candidate->freeCount > 0) {
                block = candidate;
                break;
            }
        }
        if (block == nullptr) block = newBlock(pool);
        if (block == nullptr) {
            reportAllocationFailure(pool.allocationCode);
            return nullptr;
        }
        pool.partial = block;
    }
    SlotHeader* slot = block->freeSlots;
    block->freeSlots = slot->nextFree;
    block->freeCount--;
    // Cleared so that a taken slot never links into a free list.
    slot->nextFree = nullptr;
    pool.slotsInUse++;
    void* payload = slot + 1;
    std::memset(payload, 0, pool.slotSize);
    return payload;
}

void poolGive(BlockPool& pool, void* payload) {
    if (payload == nullptr) return;
    SlotHeader* slot = static_cast<SlotHeader*>(payload) - 1;
    PoolBlock* block = slot->block;
    slot->nextFree = block->freeSlots;
    block->freeSlots = slot;
    block->freeCount++;
    pool.slotsInUse--;
    // Once the last slot comes back, the block is unlinked and freed; the hint is cleared so it
    // cannot point at freed memory.
    if (block->freeCount == pool.slotsPerBlock) {
        // An idle block goes back to the allocator.
        PoolBlock** link = &pool.blocks;
        while (*link != nullptr && *link != block) link = &(*link)->next;
        if (*link == block) *link = block->next;
        if (pool.partial == block) pool.partial = nullptr;
        vokFree(block);
        return;
    }
    pool.partial = block;
}

// Frees the blocks even while slots are still taken; any payload pointer still held afterwards
// points into freed memory.
void poolRelease(BlockPool& pool) {
    PoolBlock* block = pool.blocks;
    while (block != nullptr) {
        PoolBlock* next = block->next;
        vokFree(block);
        block = next;
    }
    pool.blocks = nullptr;
    pool.partial = nullptr;
    pool.slotsInUse = 0;
}

} // namespace vok
