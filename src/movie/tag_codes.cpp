// Names of the tag codes (see tag_codes.h).
#include "movie/tag_codes.h"

namespace vok {

const char* tagName(int code) {
    switch (code) {
#define VOK_TAG_NAME_CASE(enumerator, code, name) \
    case enumerator: return name;
        VOK_TAG_CODES(VOK_TAG_NAME_CASE)
#undef VOK_TAG_NAME_CASE
    default: return "Unknown";
    }
}

} // namespace vok
