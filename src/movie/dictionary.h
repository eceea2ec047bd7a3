// The character dictionary of a movie (level root).
//
// Definition tags do not decode their characters: an entry records the id,
// the kind, the defining tag code and where the tag body lies in the movie
// buffer; the subsystem that draws, plays or runs the character parses the
// body on first use (shapes and morphs: render; bitmaps: render; fonts and
// texts: render; buttons: input; sounds: sound; sprites: timeline).
//
// Layout: 128 buckets indexed by id & 127, each a singly linked list with the
// newest entry first; entries come from a block pool of 32 slots per block.
// The first definition of an id wins; later ones are ignored.
//
// Pointers into the movie buffer stay valid for the life of the movie: the
// buffer is allocated once at the declared file length and never moves.
//
// Hooks: removing an entry (FreeCharacter, clearing a movie) calls
// MoviePlayer::render.characterRemoved (a bitmap drops its decoded image, a
// shape its cache) and MoviePlayer::sound.characterRemoved (a sound stops its
// channels) before the slot is returned. `decoded` is the slot those
// subsystems hang their parsed form on; they own and free it in that hook.
#pragma once

#include <cstdint>

#include "movie/records.h"
#include "util/block_pool.h"

namespace vok::movie {

struct Movie;
struct MoviePlayer;

enum CharacterKind : uint8_t {
    kKindShape = 0,
    kKindBitmap = 1,
    kKindButton = 2,
    kKindFont = 3,
    kKindText = 4,
    kKindSound = 5,
    kKindSprite = 6,
    kKindMorphShape = 7,
    kKindEditText = 9,
    kKindTune = 0x33,
    kKindLoadedMovie = 0x61,
    kKindDisplayRoot = 0x62,
};

// Reserved character ids.
constexpr uint16_t kDisplayRootId = 0xFFFE;
constexpr uint16_t kLoadedMovieId = 0xFFFD;
constexpr uint16_t kTuneId = 0xFFFA;
constexpr uint16_t kOverlayBitmapId = 55500;
constexpr uint16_t kOverlayShapeId = 55501;
constexpr uint16_t kTextFieldBitmapBaseId = 55505;  // k-th text field: 55505 + 2k
constexpr uint16_t kTextFieldShapeBaseId = 55506;   // k-th text field: 55506 + 2k

constexpr int32_t kDictionaryBuckets = 128;
constexpr int32_t kDictionaryPoolBlock = 32;
constexpr int32_t kMaxExports = 255;

struct Character {
    Character* next;     // bucket link
    Movie* movie;        // owning movie (whose buffer `data` points into)
    uint16_t id;
    uint8_t kind;        // CharacterKind
    uint8_t tagCode;     // defining tag code
    // Body of the definition after the fields read at definition time (after
    // the id, the bounds, the frame count...), up to the end of its tag.
    // Bitmaps: the byte after the id.
    const uint8_t* data;
    int32_t dataLength;  // bytes from `data` to the end of the tag
    // The defining tag as it lies in the movie buffer, whatever header form
    // it used: its first header byte, and its body (after the header).
    const uint8_t* tagStart;
    const uint8_t* body;
    int32_t bodyLength;
    Rectangle bounds;    // shapes, texts, edit texts; morphs: start bounds. Empty (all 0x80000000) until set
    Rectangle endBounds; // morphs: end bounds

    // Kind-specific words.
    uint16_t frameCount;            // sprite
    uint8_t trackAsMenu;            // button (tag 34 flags bit 0)
    uint8_t soundFormat;            // sound: the DefineSound flags byte; tune: tag-201 flags byte
    uint32_t sampleCount;           // sound
    uint16_t seekSamples;           // sound, MP3 only
    const uint8_t* buttonSounds;    // button: body of the first DefineButtonSound (after the id)
    int32_t buttonSoundsLength;
    const uint8_t* buttonColourTransform;  // button: body of the first DefineButtonCxform (after the id)
    int32_t buttonColourTransformLength;
    const uint8_t* fontInfo;        // font: body of the first DefineFontInfo (after the id)
    int32_t fontInfoLength;
    uint16_t fontFlags;             // DefineFont2: flags byte and language byte
    uint16_t glyphCount;            // DefineFont2
    uint8_t fontNameLength;         // DefineFont2
    uint16_t editTextFlags;         // edit text: the 16-bit flags word
    uint8_t bitmapFailed;           // bitmap: decoding failed once; it is not tried again
    Movie* loadedMovie;             // kind 0x61: the movie shown

    // Parsed form owned by the subsystem that uses the character (decoded
    // image, parsed shape, glyph table...). Freed by its characterRemoved hook.
    // Untyped: no subsystem fills it yet (the bitmap decoder will).
    void* decoded;
};

struct ExportEntry {
    const char* name;  // into the movie buffer
    uint16_t id;
};

struct Dictionary {
    Character* buckets[kDictionaryBuckets];
    BlockPool pool;
    ExportEntry exports[kMaxExports];
    uint8_t exportCount;  // 255 = full
};

void dictionaryInit(Dictionary& dictionary);
// Frees every entry (calling the removal hooks through `player`, may be null)
// and the pool's blocks.
void dictionaryRelease(Dictionary& dictionary, MoviePlayer* player);

// New entry for `id`, or null when the id is taken (first definition wins)
// or no slot could be had (code 0x301 reported). The entry is zeroed except
// movie, id and empty bounds, and linked at the head of its bucket.
Character* defineCharacter(Movie& movie, uint16_t id);
Character* lookupCharacter(const Movie& movie, uint16_t id);
// Unlinks every entry with the id, calls the removal hooks, returns the slots.
void removeCharacter(Movie& movie, uint16_t id, MoviePlayer* player);
// Removes every entry of the 128 buckets.
void removeAllCharacters(Movie& movie, MoviePlayer* player);

// Appends (name, id); ignored when the table is full or the exact name is there.
void exportCharacter(Movie& movie, uint16_t id, const char* name);
// Searches from the last export to the first, ignoring ASCII case; -1 when absent.
int32_t findExport(const Movie& movie, const char* name);

const char* characterKindName(uint8_t kind);

} // namespace vok::movie
