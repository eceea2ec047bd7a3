// A small stand-in for the display list, for script engine tests: a tree of
// named clips with a current frame, labels and per-frame action lists, and a
// record of what the engine asked of it.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "movie_builder.h"
#include "script/action_context.h"
#include "util/memory.h"

namespace vok::test {

// One clip of the fake display tree; `object` is the script object made for it in addClip, whose
// classData points back here, and `frameCount` is the bound that frameLoaded checks against.
struct FakeClip {
    std::string name;
    FakeClip* parent = nullptr;
    script::ScriptObject* object = nullptr;
    int32_t currentFrame = 0;
    int32_t frameCount = 10;
    bool playing = true;
    std::map<std::string, int32_t> labels;
    std::map<int32_t, std::vector<Bytes>> frameActions;   // queued by gotos into the frame and by Call
};

// Installs every host callback on its own action context and answers them from a tree of
// FakeClips, while logging gotos, removals and URL requests so tests can check what the engine
// asked for.
class ScriptFixture {
public:
    // Valid only for contexts made by a ScriptFixture, since the constructor stores `this` in
    // host.user; the callbacks are captureless lambdas and reach all their state this way.
    static ScriptFixture* fixtureOf(script::ActionContext* context) { return static_cast<ScriptFixture*>(context->host.user); }

    explicit ScriptFixture(int version = 5) {
        context = script::createActionContext(version);
        if (context == nullptr) return;
        script::ScriptHost& host = context->host;
        host.user = this;
        // The requested frame is logged before clamping, so a goto to -3 logs -3 but lands on
        // frame 0; the clip stops, and each list registered for the landed frame is queued on the
        // fixture's context in insertion order.
        host.gotoFrame = [](script::ActionContext* context, script::ScriptObject* clip, int32_t frame) {
            ScriptFixture* fixture = fixtureOf(context);
            FakeClip* fake = fixture->clipOf(clip);
            fixture->gotos.push_back(frame);
            fake->currentFrame = frame < 0 ? 0 : frame;
            fake->playing = false;
            auto it = fake->frameActions.find(fake->currentFrame);
            if (it != fake->frameActions.end()) {
                for (const Bytes& list : it->second) {
                    script::enqueue(*fixture->context, list.data(), static_cast<int32_t>(list.size()), clip);
                }
            }
        };
        host.play = [](script::ActionContext* context, script::ScriptObject* clip) { fixtureOf(context)->clipOf(clip)->playing = true; };
        host.stop = [](script::ActionContext* context, script::ScriptObject* clip) { fixtureOf(context)->clipOf(clip)->playing = false; };
        host.currentFrame = [](script::ActionContext* context, script::ScriptObject* clip) { return fixtureOf(context)->clipOf(clip)->currentFrame; };
        // Labels compare without regard to case and are scanned in the map's key order; -1 means
        // no label matched.
        host.findLabel = [](script::ActionContext* context, script::ScriptObject* clip, const char* label) -> int32_t {
            FakeClip* fake = fixtureOf(context)->clipOf(clip);
            for (auto& [name, frame] : fake->labels) {
                if (strcasecmp(name.c_str(), label) == 0) return frame;
            }
            return -1;
        };
        // A frame counts as loaded when it is below frameCount; with the default of 10, frame 9 is
        // loaded and frame 10 is not.
        host.frameLoaded = [](script::ActionContext* context, script::ScriptObject* clip, int32_t frame) {
            return frame < fixtureOf(context)->clipOf(clip)->frameCount;
        };
        // The root has no parent and yields null.
        host.parentClip = [](script::ActionContext* context, script::ScriptObject* clip) -> script::ScriptObject* {
            FakeClip* fake = fixtureOf(context)->clipOf(clip);
            return fake->parent != nullptr ? fake->parent->object : nullptr;
        };
        // The buffer comes from vokMalloc and includes the terminator; null is returned when that
        // allocation fails.
        host.targetPath = [](script::ActionContext* context, script::ScriptObject* clip) -> char* {
            std::string path = fixtureOf(context)->pathOf(fixtureOf(context)->clipOf(clip));
            char* out = static_cast<char*>(vokMalloc(path.size() + 1));
            if (out != nullptr) std::memcpy(out, path.c_str(), path.size() + 1);
            return out;
        };
        // Unlike gotoFrame, this adds the frame's lists to the queue it is given and leaves the
        // current frame and playing state alone.
        host.gatherFrameActions = [](script::ActionContext* context, script::ScriptObject* clip, int32_t frame, script::ActionQueue* queue) {
            FakeClip* fake = fixtureOf(context)->clipOf(clip);
            auto it = fake->frameActions.find(frame);
            if (it == fake->frameActions.end()) return;
            for (const Bytes& list : it->second) script::enqueueActions(*context, queue, list.data(), static_cast<int32_t>(list.size()), clip);
        };
        // The name is logged before the clip is detached; the FakeClip itself stays owned by
        // `clips`, so its pointer stays valid.
        host.removeSprite = [](script::ActionContext* context, script::ScriptObject* clip) {
            ScriptFixture* fixture = fixtureOf(context);
            fixture->removed.push_back(fixture->clipOf(clip)->name);
            fixture->removeClip(fixture->clipOf(clip));
        };
        // Each request is logged as "url|target" from the pending slot the engine names.
        host.dispatchUrl = [](script::ActionContext* context, int slot) {
            ScriptFixture* fixture = fixtureOf(context);
            fixture->urls.push_back(std::string(context->pending[slot].url) + "|" + context->pending[slot].target);
            return false;
        };
        // The root has an empty name and no parent, which is what makes pathOf return "_level0"
        // for it.
        root = addClip("", nullptr);
        script::setRootClip(*context, root->object);
    }

    // Releases the reference that addClip retained for every clip, removed ones included, before
    // the context itself goes away.
    ~ScriptFixture() {
        for (auto& clip : clips) {
            if (clip->object != nullptr) script::releaseObject(*context, clip->object);
        }
        script::destroyActionContext(context);
    }

    // Creates the script object with the FakeClip as its class data, retains it for the fixture,
    // then links it under its parent by name; the addChild result is ignored.
    FakeClip* addClip(const std::string& name, FakeClip* parent) {
        clips.push_back(std::make_unique<FakeClip>());
        FakeClip* clip = clips.back().get();
        clip->name = name;
        clip->parent = parent;
        clip->object = script::createClipObject(*context, clip);
        script::retainObject(clip->object);
        if (parent != nullptr) (void)script::addChild(*context, parent->object, name.c_str(), clip->object);
        return clip;
    }

    // Detaches the object and marks it gone but keeps the FakeClip in `clips`; the destructor
    // still releases it.
    void removeClip(FakeClip* clip) {
        if (clip->parent != nullptr) script::removeChild(*context, clip->parent->object, clip->name.c_str(), clip->object);
        script::clipGone(clip->object);
    }

    FakeClip* clipOf(script::ScriptObject* object) { return static_cast<FakeClip*>(object->classData); }

    // Built recursively from the root: child "b" of child "a" gives "_level0.a.b".
    std::string pathOf(FakeClip* clip) {
        if (clip->parent == nullptr) return "_level0";
        return pathOf(clip->parent) + "." + clip->name;
    }

    // Queues `actions` on `clip` (the root by default) and runs the queue.
    int run(const Bytes& actions, FakeClip* clip = nullptr) {
        // The queue refers to the bytes by pointer, so a copy is kept in `lists` and queued from
        // there instead of from the caller's buffer.
        lists.push_back(actions);
        const Bytes& kept = lists.back();
        script::enqueue(*context, kept.data(), static_cast<int32_t>(kept.size()), (clip != nullptr ? clip : root)->object);
        // Returns whatever runActions returns for the whole queue, including lists queued by gotos
        // while it runs.
        return script::runActions(*context);
    }

    // The value of a variable of a clip in its string form ("<missing>" when absent).
    std::string variable(const char* name, FakeClip* clip = nullptr) {
        script::PropertyNode* node = script::lookupOwn((clip != nullptr ? clip : root)->object, name);
        if (node == nullptr) return "<missing>";
        return text(node->value);
    }

    std::string text(const script::ActionValue& value) {
        // A null string from the engine reads as "<nothing>"; any returned string is freed with
        // vokFree after copying.
        char* s = script::toStringValue(*context, value);
        std::string result = s != nullptr ? s : "<nothing>";
        vokFree(s);
        return result;
    }

    // The stack from bottom to top as "kind:text" items.
    std::vector<std::string> stack() {
        std::vector<std::string> items;
        // Reads slots 0 through stackTop-1 in place without popping, so the stack is unchanged
        // afterwards.
        for (uint32_t i = 0; i < context->stackTop; i++) items.push_back(std::string(script::typeOfName(context->stack[i])) + ":" + text(context->stack[i]));
        return items;
    }

    void clearStack() {
        // Each popped value is released so the values it holds are not leaked between test steps.
        while (context->stackTop > 0) {
            script::ActionValue v = script::popValue(*context);
            script::releaseValue(*context, v);
        }
    }

    script::ActionContext* context = nullptr;
    FakeClip* root = nullptr;
    std::vector<std::unique_ptr<FakeClip>> clips;
    std::vector<Bytes> lists;   // keeps queued bytes alive
    // Frames as requested, before the clamp to zero.
    std::vector<int32_t> gotos;
    std::vector<std::string> removed;
    std::vector<std::string> urls;
};

// Action records by name, for readable fixtures.
namespace op {
constexpr uint8_t kNextFrame = 0x04, kPlay = 0x06, kStop = 0x07, kAdd = 0x0A, kSubtract = 0x0B, kMultiply = 0x0C,
                  kDivide = 0x0D, kEquals = 0x0E, kLess = 0x0F, kNot = 0x12, kPop = 0x17, kGetVariable = 0x1C,
                  kSetVariable = 0x1D, kSetTarget2 = 0x20, kStringAdd = 0x21, kRemoveSprite = 0x25, kTrace = 0x26,
                  kDelete = 0x3A, kDefineLocal = 0x3C, kCallFunction = 0x3D, kReturn = 0x3E, kModulo = 0x3F,
                  kNewObject = 0x40, kDefineLocal2 = 0x41, kInitArray = 0x42, kInitObject = 0x43, kTypeOf = 0x44,
                  kTargetPath = 0x45, kEnumerate = 0x46, kAdd2 = 0x47, kLess2 = 0x48, kEquals2 = 0x49,
                  kPushDuplicate = 0x4C, kGetMember = 0x4E, kSetMember = 0x4F, kIncrement = 0x50, kCallMethod = 0x52,
                  kStoreRegister = 0x87, kWith = 0x94, kDefineFunction = 0x9B, kIf = 0x9D, kCall = 0x9E,
                  kGotoFrame2 = 0x9F, kGetUrl2 = 0x9A;
} // namespace op

// DefineFunction record with `body` (the body bytes follow the record).
inline ActionBuilder& defineFunction(ActionBuilder& builder, const std::string& name, const std::vector<std::string>& parameters,
                                     const Bytes& body) {
    // Payload layout: name and NUL, parameter count as little-endian u16, each parameter
    // NUL-terminated, then body size as little-endian u16; name "f", parameters {"x"} and a 7-byte
    // body give 'f',0,1,0,'x',0,7,0.
    Bytes payload(name.begin(), name.end());
    payload.push_back(0);
    payload.push_back(static_cast<uint8_t>(parameters.size()));
    payload.push_back(static_cast<uint8_t>(parameters.size() >> 8));
    for (const std::string& parameter : parameters) {
        payload.insert(payload.end(), parameter.begin(), parameter.end());
        payload.push_back(0);
    }
    payload.push_back(static_cast<uint8_t>(body.size()));
    payload.push_back(static_cast<uint8_t>(body.size() >> 8));
    builder.op(op::kDefineFunction, payload);
    // The body follows the record directly, and the size field above covers exactly these bytes.
    builder.raw(body);
    return builder;
}

// Action bytes without the end code (a function body or a block).
inline Bytes body(const ActionBuilder& builder) {
    // finish appends one end code, and this drops that last byte.
    Bytes bytes = builder.finish();
    bytes.pop_back();
    return bytes;
}

// Lists in the authoring tool's form: every name is an entry of one constant
// pool declared at the top of the list (function bodies share it).
class NamePool {
public:
    // The pool index of `name`, added on first use.
    uint16_t operator()(const std::string& name) {
        // Linear search, so a repeated name returns its first index and the pool holds no
        // duplicates.
        for (size_t i = 0; i < names_.size(); i++) {
            if (names_[i] == name) return static_cast<uint16_t>(i);
        }
        names_.push_back(name);
        return static_cast<uint16_t>(names_.size() - 1);
    }
    // The pool declaration followed by `code`.
    Bytes finish(const ActionBuilder& code) const {
        ActionBuilder list;
        // The pool declaration comes first, then the code without its own end code; finish then
        // adds a single end code for the whole list.
        list.constantPool(names_).raw(body(code));
        return list.finish();
    }

private:
    std::vector<std::string> names_;
};

// while (condition) body: the test at the top, Not and If past the body,
// and a Jump back.
inline void whileLoop(ActionBuilder& out, const ActionBuilder& condition, const ActionBuilder& loopBody) {
    // Layout is test, Not (1 byte), If (5 bytes), body, Jump (5 bytes), with offsets counted from
    // the end of each branch record; a 4-byte test and a 10-byte body give an If offset of 15,
    // which lands past the Jump, and a Jump of -25, which lands back on the test.
    Bytes test = body(condition);
    Bytes work = body(loopBody);
    out.raw(test).op(op::kNot).branchIfTrue(static_cast<int16_t>(work.size() + 5)).raw(work);
    out.jump(static_cast<int16_t>(-static_cast<int>(test.size() + 1 + 5 + work.size() + 5)));
}


} // namespace vok::test
