// The action context: creation of the class objects, the operand stack, the
// action queues and teardown.
#include "script/action_context.h"
#include "script/clip_layer.h"

#include <cstring>

#include "platform/platform.h"
#include "script/action_program.h"
#include "script/builtins.h"
#include "util/memory.h"

namespace vok::script {

// Teardown calls this with releaseReferences and keepStorage both false, so each object's contents
// are freed without following its references to other objects.
void freeObjectContents(ActionContext& context, ScriptObject* object, bool releaseReferences, bool keepStorage);

namespace {

// Name codes of the built-in clip properties: the plain byte sums of their
// names. The movie clip prototype holds one slot per name.
const char* const kClipPropertyNames[] = {
    "_x", "_y", "_xscale", "_yscale", "_currentframe", "_totalframes", "_alpha", "_visible", "_width", "_height",
    "_rotation", "_target", "_framesloaded", "_name", "_droptarget", "_url", "_soundbuftime", "_quality",
    "_xmouse", "_ymouse",
};

// Adds the bytes as unsigned values so bytes above 127 never subtract; for example "_x" gives 95 +
// 120 = 215.
int32_t plainByteSum(const char* name) {
    int32_t sum = 0;
    for (const char* p = name; *p != '\0'; p++) sum += static_cast<unsigned char>(*p);
    return sum;
}

// Builds the shared Object prototype first, then one class object per kind, each retained and
// stored in classObjects under its kind, with a "prototype" property. On any failure it returns
// false at once; whatever was made is already on the object list, so createActionContext's
// teardown frees it.
bool buildClasses(ActionContext& context) {
    ScriptObject* objectPrototype = createObject(context, kObject);
    if (objectPrototype == nullptr) return false;
    retainObject(objectPrototype);
    context.objectPrototype = objectPrototype;

    static const uint32_t kClassKinds[] = {kClassObject, kClassString, kClassArray, kClassNumber, kClassBoolean,
                                           kClassMath, kClassKey, kClassMovieClip, kClassSound, kClassColor,
                                           kClassDate};
    for (uint32_t kind : kClassKinds) {
        ScriptObject* classObject = createObject(context, kind);
        if (classObject == nullptr) return false;
        retainObject(classObject);
        context.classObjects[kind] = classObject;
        ScriptObject* prototype = objectPrototype;
        // The Object class uses the shared objectPrototype as its own prototype; every other class
        // gets a fresh plain object.
        if (kind != kClassObject) {
            prototype = createPlainObject(context);
            if (prototype == nullptr) return false;
        }
        ActionValue prototypeValue = makeObjectValue(kObject, prototype);
        if (!setProperty(context, classObject, "prototype", prototypeValue)) return false;
        // A class object's chain continues at its prototype, so that
        // String.fromCharCode and the like are found.
        classObject->prototypeLink = &lookupOwnVariable(classObject, "prototype")->value;
    }

    // Read back through the "prototype" property just set, and retained again because
    // movieClipPrototype holds a count of its own.
    ScriptObject* clipPrototype = classPrototype(context, kClassMovieClip);
    retainObject(clipPrototype);
    context.movieClipPrototype = clipPrototype;
    // Each built-in clip property becomes a kPropertySlot value on the prototype, carrying its
    // name's byte sum as its number.
    for (const char* name : kClipPropertyNames) {
        ActionValue slot;
        // The local value is otherwise uninitialised, so its word is cleared before the kind and
        // number are set.
        slot.word = 0;
        slot.kind = kPropertySlot;
        slot.number = plainByteSum(name);
        if (!setProperty(context, clipPrototype, name, slot)) return false;
    }
    // ---- Clip layer: the methods of the movie clip prototype.
    if (!installClipMethods(context, clipPrototype)) return false;
    // ---- end of the clip layer block
    return installBuiltinClasses(context);
}

// The smallest power of two not below n: 32 stays 32, 33 gives 64, and 0 or 1 give 1.
uint32_t roundUpToPowerOfTwo(uint32_t n) {
    uint32_t capacity = 1;
    while (capacity < n) capacity <<= 1;
    return capacity;
}

} // namespace

ScriptObject* classObject(ActionContext& context, uint32_t classKind) {
    // The class table has 13 slots, so any larger kind is answered with null rather than read out
    // of range.
    if (classKind >= 13) return nullptr;
    return context.classObjects[classKind];
}

ScriptObject* classPrototype(ActionContext& context, uint32_t classKind) {
    ScriptObject* classObjectValue = classObject(context, classKind);
    if (classObjectValue == nullptr) return nullptr;
    PropertyNode* node = lookupOwnVariable(classObjectValue, "prototype");
    // Null when the class slot is empty, or when its "prototype" property is missing or holds no
    // object.
    if (node == nullptr || !isReferenceKind(node->value.kind)) return nullptr;
    return node->value.object;
}

ActionContext* createActionContext(int32_t movieVersion) {
    // The zeroed allocation leaves every field not set below at zero or null, which teardown
    // relies on when creation fails halfway.
    ActionContext* context = allocZeroed<ActionContext>(kAllocActionEngine);
    if (context == nullptr) return nullptr;
    context->movieVersion = movieVersion;
    context->runGuard = &context->ownRunGuard;
    // Starts at 1 because lookup caches treat an epoch of 0 as empty.
    context->propertyEpoch = 1;
    context->actionBudget = kNoActionBudget;
    context->runLimitMs = kDefaultRunLimitMs;
    context->scriptMemoryCap = kDefaultScriptMemoryCap;
    context->startTick = platform::tickCount();
    // The registers are made undefined before anything can fail, because teardown releases all
    // four.
    for (ActionValue& value : context->registers) value = makeUndefined();
    context->stack = allocZeroed<ActionValue>(kAllocActionEngine, 128);
    context->stackCapacity = context->stack != nullptr ? 128 : 0;
    context->queue = createActionQueue(*context, 32);
    // Any failure (stack, queue or classes) hands the partly built context to
    // destroyActionContext, which copes with null stack and queue.
    if (context->stack == nullptr || context->queue == nullptr || !buildClasses(*context)) {
        destroyActionContext(context);
        return nullptr;
    }
    context->abortFlag = false;
    return context;
}

void setRootClip(ActionContext& context, ScriptObject* root) {
    // The new root is retained before the old one is released, so setting the same clip again
    // never drops its count to zero in between.
    if (root != nullptr) retainObject(root);
    if (context.rootClip != nullptr) releaseObject(context, context.rootClip);
    context.rootClip = root;
}

void freePendingSlot(PendingUrl& slot) {
    vokFree(slot.url);
    vokFree(slot.target);
    vokFree(slot.variables);
    // Resetting the slot clears its pointers and flags, so the slot reads as empty afterwards.
    slot = PendingUrl{};
}

void destroyActionContext(ActionContext* context) {
    if (context == nullptr) return;
    // Values on the stack and in registers are released before the object walk, while references
    // between objects are still followed.
    clearStack(*context);
    for (ActionValue& value : context->registers) releaseValue(*context, value);
    destroyActionQueue(*context, context->queue);
    for (ActionQueue*& queue : context->frameQueues) {
        destroyActionQueue(*context, queue);
        queue = nullptr;
    }
    for (PendingUrl& slot : context->pending) freePendingSlot(slot);
    // An aborted run leaves its frames as they were.
    for (ScopeFrame& frame : context->frames) {
        freeActionProgram(frame.listProgram);
        frame.listProgram = nullptr;
        // Objects are freed by the walk below; strings are the frame's own.
        for (int32_t i = 0; i < frame.parameterCount; i++) {
            // Only string parameters are freed here; object parameters are freed by the object
            // walk below.
            if (frame.parameters[i].value.kind == kString) vokFree(frame.parameters[i].value.string);
        }
        frame.parameterCount = 0;
    }
    // Every object still alive (roots, cycles) is freed here; references
    // between them are not followed any more.
    freeSpares(*context);
    context->destroying = true;
    // The list is advanced past the object before destroyObject, since the object cannot be read
    // once destroyed.
    while (context->objectList != nullptr) {
        ScriptObject* object = context->objectList;
        freeObjectContents(*context, object, false, false);
        context->objectList = object->next;
        destroyObject(object);
    }
    freeSpares(*context);
    vokFree(context);
}

// ---- Operand stack ---------------------------------------------------------------

bool pushValue(ActionContext& context, const ActionValue& moved) {
    if (context.stackTop == context.stackCapacity) {
        // Doubles the capacity, or starts at 128 after clearStack left it at 0: a full stack of
        // 128 grows to 256. Past kMaxStackValues no reallocation is tried.
        uint32_t capacity = context.stackCapacity < 128 ? 128 : context.stackCapacity * 2;
        void* grown = capacity <= kMaxStackValues ? vokRealloc(context.stack, capacity * sizeof(ActionValue)) : nullptr;
        if (grown == nullptr) {
            reportAllocationFailure(kAllocActionEngine);
            context.abortFlag = true;
            // The caller handed the value over, so on failure it is released here rather than
            // leaked, and the run is aborted.
            ActionValue lost = moved;
            releaseValue(context, lost);
            return false;
        }
        context.stack = static_cast<ActionValue*>(grown);
        context.stackCapacity = capacity;
    }
    context.stack[context.stackTop++] = moved;
    return true;
}

ActionValue popValue(ActionContext& context) {
    // An empty stack yields undefined instead of failing; a popped value belongs to the caller.
    if (context.stackTop == 0) return makeUndefined();
    return context.stack[--context.stackTop];
}

const ActionValue& peekValue(const ActionContext& context) {
    // A shared undefined for the empty stack; the returned reference stays valid only until the
    // next push or pop.
    static const ActionValue kUndefinedValue = makeUndefined();
    if (context.stackTop == 0) return kUndefinedValue;
    return context.stack[context.stackTop - 1];
}

void clearStack(ActionContext& context) {
    while (context.stackTop > 0) releaseValue(context, context.stack[--context.stackTop]);
    vokFree(context.stack);
    context.stack = nullptr;
    context.stackCapacity = 0;
}

// ---- Queues -------------------------------------------------------------------------

ActionQueue* createActionQueue(ActionContext& context, uint32_t capacity) {
    // A power-of-two capacity lets a slot be found as index & (capacity - 1). head and tail count
    // up freely, so tail - head is the entry count even after they wrap.
    capacity = roundUpToPowerOfTwo(capacity == 0 ? 1 : capacity);
    ActionQueue* queue = allocZeroed<ActionQueue>(kAllocActionEngine);
    if (queue == nullptr) {
        context.abortFlag = true;
        return nullptr;
    }
    queue->starts = allocZeroed<const uint8_t*>(kAllocActionEngine, capacity);
    queue->clips = allocZeroed<ScriptObject*>(kAllocActionEngine, capacity);
    queue->lengths = allocZeroed<int32_t>(kAllocActionEngine, capacity);
    queue->positions = allocZeroed<int32_t>(kAllocActionEngine, capacity);
    queue->capacity = capacity;
    // A partly built queue goes to destroyActionQueue, which frees whichever arrays exist and
    // skips the reset.
    if (queue->starts == nullptr || queue->clips == nullptr || queue->lengths == nullptr || queue->positions == nullptr) {
        destroyActionQueue(context, queue);
        context.abortFlag = true;
        return nullptr;
    }
    return queue;
}

void clearQueuePool(ActionQueue* queue) {
    releasePool(queue->pool);
    queue->pool = nullptr;
}

// Drops every pending entry and the pool; the queue stays usable.
void resetActionQueue(ActionContext& context, ActionQueue* queue) {
    if (queue == nullptr) return;
    for (; queue->head != queue->tail; queue->head++) {
        // Each pending entry's clip was retained by enqueueActions, so it is released here as the
        // entry is dropped.
        uint32_t slot = queue->head & (queue->capacity - 1);
        ScriptObject* clip = queue->clips[slot];
        queue->clips[slot] = nullptr;
        releaseObject(context, clip);
    }
    queue->head = queue->tail = 0;
    clearQueuePool(queue);
}

void destroyActionQueue(ActionContext& context, ActionQueue* queue) {
    if (queue == nullptr) return;
    // The reset reads the clips array, so it runs only when all four arrays were allocated.
    if (queue->starts != nullptr && queue->clips != nullptr && queue->lengths != nullptr && queue->positions != nullptr) {
        resetActionQueue(context, queue);
    }
    clearQueuePool(queue);
    vokFree(queue->starts);
    vokFree(queue->clips);
    vokFree(queue->lengths);
    vokFree(queue->positions);
    vokFree(queue);
}

void enqueueActions(ActionContext& context, ActionQueue* queue, const uint8_t* start, int32_t length,
                    ScriptObject* clip) {
    if (queue == nullptr || start == nullptr || clip == nullptr || length <= 0) return;
    // The queue is full when tail - head equals capacity; it doubles (32 to 64) up to
    // kMaximumQueueCapacity, and beyond that the new entry is dropped without a sign.
    if (queue->tail - queue->head == queue->capacity) {
        uint32_t capacity = queue->capacity * 2;
        if (capacity > kMaximumQueueCapacity) return;
        const uint8_t** starts = allocZeroed<const uint8_t*>(kAllocActionEngine, capacity);
        ScriptObject** clips = allocZeroed<ScriptObject*>(kAllocActionEngine, capacity);
        int32_t* lengths = allocZeroed<int32_t>(kAllocActionEngine, capacity);
        int32_t* positions = allocZeroed<int32_t>(kAllocActionEngine, capacity);
        // If any new array fails, all of them are freed, the run is aborted and the queue stays as
        // it was, without the new entry.
        if (starts == nullptr || clips == nullptr || lengths == nullptr || positions == nullptr) {
            vokFree(starts);
            vokFree(clips);
            vokFree(lengths);
            vokFree(positions);
            context.abortFlag = true;
            return;
        }
        // Pending entries are laid out again at their positions under the
        // new mask.
        for (uint32_t i = queue->head; i != queue->tail; i++) {
            uint32_t from = i & (queue->capacity - 1);
            uint32_t to = i & (capacity - 1);
            starts[to] = queue->starts[from];
            clips[to] = queue->clips[from];
            lengths[to] = queue->lengths[from];
            positions[to] = queue->positions[from];
        }
        vokFree(queue->starts);
        vokFree(queue->clips);
        vokFree(queue->lengths);
        vokFree(queue->positions);
        queue->starts = starts;
        queue->clips = clips;
        queue->lengths = lengths;
        queue->positions = positions;
        queue->capacity = capacity;
    }
    uint32_t slot = queue->tail & (queue->capacity - 1);
    queue->starts[slot] = start;
    queue->clips[slot] = clip;
    queue->lengths[slot] = length;
    // A new list starts at its first byte; the clip is retained so it stays alive while queued.
    queue->positions[slot] = 0;
    retainObject(clip);
    queue->tail++;
}

} // namespace vok::script
