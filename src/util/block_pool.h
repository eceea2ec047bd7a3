// Fixed-size block pool: equal-size slots carved from blocks.
//
// Used for dictionary entries and display objects (and free for any other
// many-small-records use). Each block holds `slotsPerBlock` slots; every slot
// starts with a hidden header that links it back to its block, so a freed
// slot goes back to its own block's free list in constant time. A new block is
// allocated only when every slot is in use; a block whose slots are all free
// again is returned to the allocator, so an idle pool holds no memory.
//
// Slots are handed out zeroed. The pool owns its blocks; poolRelease frees
// them all (whatever slots are still taken).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vok {

struct PoolBlock;

struct BlockPool {
    size_t slotSize;        // payload bytes per slot
    int32_t slotsPerBlock;  // 32 for dictionary entries
    int allocationCode;     // reported when a block cannot be allocated
    PoolBlock* blocks;      // all blocks, newest first
    PoolBlock* partial;     // a block known to have a free slot, or null
    int32_t slotsInUse;
};

void poolInit(BlockPool& pool, size_t slotSize, int32_t slotsPerBlock, int allocationCode);
// A zeroed slot, or null (allocation code reported) when no block can be made.
void* poolTake(BlockPool& pool);
// Returns a slot taken from this pool; null is ignored.
void poolGive(BlockPool& pool, void* slot);
// Frees every block.
void poolRelease(BlockPool& pool);

} // namespace vok
