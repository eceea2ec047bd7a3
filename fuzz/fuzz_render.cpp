// Renders arbitrary bytes: as a movie played for a few frames at every
// quality into 16- and 32-bit buffers, and as raw shape and morph records
// parsed under a matrix taken from the input and painted at every quality.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "render/raster.h"
#include "render/shape.h"
#include "util/memory.h"
#include "vok.h"

namespace {

void playMovie(const uint8_t* data, size_t size) {
    // A private copy lets the signature be rewritten without touching the fuzzer's const input.
    std::vector<uint8_t> bytes(data, data + size);
    // Plain movies become containers by taking the container's signature.
    if (bytes.size() >= 3 && std::memcmp(bytes.data(), "FWS", 3) == 0) std::memcpy(bytes.data(), "VOK", 3);
    VokHostContext host{};
    VokPlayer* player = DllVokCreate(bytes.data(), static_cast<int>(bytes.size()), 0, 0, &host);
    if (player == nullptr) return;
    std::vector<uint32_t> pixels(96 * 72);
    for (int quality = 0; quality <= 2; quality++) {
        VokSetQuality(player, quality);
        // Quality 1 draws 16-bit pixels with a 192-byte pitch, qualities 0 and 2 draw 32-bit with
        // a 384-byte pitch; the one 96 by 72 vector of uint32 is large enough for either.
        VokSetBuffer(player, 96, 72, 96 * (quality == 1 ? 2 : 4), quality == 1 ? 16 : 32, pixels.data());
        // Playback is started once, before the first quality's frames; later qualities keep
        // stepping the same run.
        if (quality == 0) VokPlay(player);
        for (int frame = 0; frame < 3; frame++) VokHandleEvent(player, VOK_EVENT_FRAME_TICK, 0, 1);
        int left, top, width, height;
        VokGetUpdateRect(player, &left, &top, &width, &height);
    }
    VokClose(player);
}

int32_t word(const uint8_t* data) {
    uint32_t v;
    // memcpy reads the four bytes without an alignment requirement, in host byte order.
    std::memcpy(&v, data, 4);
    return static_cast<int32_t>(v);
}

void paintShape(const uint8_t* data, size_t size) {
    // The first 28 bytes are six matrix words, then flags, tag, alpha and red bytes; the rest is
    // the shape body.
    if (size < 28) return;
    // The two translation words are shifted right by 8, so 0x00001000 becomes 16.
    vok::Matrix matrix = {word(data), word(data + 4), word(data + 8), word(data + 12), word(data + 16) >> 8, word(data + 20) >> 8};
    uint8_t flags = data[24], tag = data[25];
    std::vector<uint8_t> body(data + 28, data + size);
    std::vector<uint32_t> pixels(64 * 48);
    vok::render::FrameBuffer buffer{};
    if (!vok::render::frameBufferSetFormat(buffer, (flags & 1) ? 16 : 32)) return;
    buffer.width = 64;
    buffer.height = 48;
    // The pitch follows the bytes per pixel that frameBufferSetFormat set for flags bit 0.
    buffer.pitch = 64 * buffer.bytesPerPixel;
    buffer.pixels = reinterpret_cast<uint8_t*>(pixels.data());
    vok::render::Raster raster;
    vok::render::rasterInit(raster);
    for (int quality = 0; quality <= 2; quality++) {
        vok::render::ObjectGeometry geometry{};
        vok::render::ShapeBuildOptions options{};
        options.matrix = matrix;
        options.colourTransform = vok::kIdentityColourTransform;
        options.colourTransform.flags = (flags >> 1) & 3;
        options.colourTransform.alphaMultiply = static_cast<int16_t>(data[26] * 2);
        options.colourTransform.redAdd = static_cast<int16_t>(data[27] - 128);
        // The ratio is the low 16 bits of the first word XOR the sixth.
        options.ratio = static_cast<uint16_t>(word(data) ^ word(data + 20));
        options.clipLayer = (flags & 8) != 0;
        options.farCoordinates = (flags & 16) != 0;
        options.winding = (flags & 32) != 0;
        // Quality 0, 1 and 2 give factors 1, 2 and 4 with the matching shift.
        raster.factor = 1 << quality;
        raster.factorShift = quality;
        raster.antiAliasMode = quality;
        // The tag byte picks 2, 22 or 32 by its remainder mod 3, so tag 4 gives 22; flags bit 6
        // sets the last field.
        vok::render::ShapeSource source = {body.data(), static_cast<int32_t>(body.size()), static_cast<uint8_t>(tag % 3 == 0 ? 2 : tag % 3 == 1 ? 22 : 32), (flags & 64) != 0};
        (void)vok::render::buildShapeGeometry(raster, geometry, source, options);
        // Painting happens only if the raster attaches and a frame begins, but the geometry is
        // tested and discarded either way, so each pass frees its own.
        if (vok::render::rasterAttach(raster, &buffer, nullptr, quality) && vok::render::rasterBeginFrame(raster)) {
            vok::render::rasterAddObject(raster, geometry.edges, geometry.paints, nullptr);
            vok::render::rasterPaintFrame(raster);
        }
        (void)vok::render::pointInGeometry(geometry, {word(data + 4) & 255, word(data + 8) & 255});
        vok::render::geometryDiscard(raster, geometry);
    }
    vok::render::rasterRelease(raster);
    vok::render::releaseColourTable(buffer.colourTable);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    // A first byte of 0xA5 sends the rest to the shape painter; any other input, empty included,
    // is played as a movie.
    if (size > 0 && data[0] == 0xA5) paintShape(data + 1, size - 1);
    else playMovie(data, size);
    return 0;
}
