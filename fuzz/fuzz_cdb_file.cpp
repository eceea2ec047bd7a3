// Arbitrary bytes as a db file under a fixed key: deciphered, checked and,
// when it passes, parsed. Since random bytes almost never match the digest,
// the same bytes are also taken as the plaintext text of a container made
// here, which then takes the whole reading path.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cdb/db_file.h"
#include "cdb/memory_stream.h"
#include "cdb/xml.h"

using namespace vok::cdb;

namespace {

CipherKey fixedKey() {
    // The key of the identity "123451234567890" (registry parts 12345 and
    // 1234567890), which the seed files were written with.
    CipherKey key{};
    std::memcpy(key.bytes, "123451234567890", 16);
    return key;
}

void readContainer(const uint8_t* file, size_t size, bool mustPass) {
    vok::Vector<uint8_t> plaintext;
    size_t length = 0;
    DbStatus status = decodeDbContent(file, size, fixedKey(), &plaintext, &length);
    if (mustPass && status != DbStatus::Ok && status != DbStatus::EmptyText) std::abort();
    if (status != DbStatus::Ok) return;
    XmlElement* root = createElement(nullptr, 0);
    MemoryStream in;
    streamOverBuffer(&in, plaintext.data() + kTextOffset, length);
    if (root != nullptr) (void)parseInto(root, &in);
    destroyElement(root);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1 << 20)) return 0;
    readContainer(data, size, false);
    vok::Vector<uint8_t> made;
    if (encodeDbContent(data, size, fixedKey(), &made)) readContainer(made.data(), made.size(), true);
    return 0;
}
