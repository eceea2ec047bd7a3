// Arbitrary bytes as an object store image: checked, and when the check
// passes, built into an object. The object saved again must make an image
// that passes the check and holds no more properties than the input.
#include <cstdint>
#include <cstdlib>

#include "device/object_store.h"
#include "script/action_context.h"
#include "script/script_object.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t count = 0;
    bool valid = vok::device::validateObjectStore(data, size, &count);
    vok::script::ActionContext* context = vok::script::createActionContext(5);
    if (context == nullptr) return 0;
    vok::script::ScriptObject* object = vok::device::decodeObjectStore(*context, data, size);
    if (object != nullptr) {
        if (!valid) std::abort();
        vok::script::retainObject(object);
        vok::Vector<uint8_t> image;
        int32_t saved = 0;
        if (vok::device::encodeObjectStore(object, &image, &saved)) {
            int32_t again = 0;
            if (!vok::device::validateObjectStore(image.data(), image.size(), &again) || again != saved || saved > count) {
                std::abort();
            }
        }
        vok::script::releaseObject(*context, object);
    }
    vok::script::destroyActionContext(context);
    return 0;
}
