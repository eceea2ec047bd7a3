// The character dictionary (see dictionary.h).
#include "movie/dictionary.h"

#include <cstring>

#include "movie/movie_player.h"
#include "movie/timeline.h"
#include "util/ascii.h"
#include "util/memory.h"

namespace vok::movie {

namespace {

// New entries get INT32_MIN in every field of both bounds.
constexpr Rectangle kEmptyRectangle = {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN};

void releaseEntry(Dictionary& dictionary, Character* entry, MoviePlayer* player) {
    if (player != nullptr) {
        // The renderer and sound hooks see the entry before its memory goes back to the pool; with
        // a null player, neither hook is called.
        if (player->render.characterRemoved != nullptr) player->render.characterRemoved(player, entry);
        if (player->sound.characterRemoved != nullptr) player->sound.characterRemoved(player, entry);
    }
    poolGive(dictionary.pool, entry);
}

void releaseAllEntries(Dictionary& dictionary, MoviePlayer* player) {
    // Each chain is unlinked from its head, leaving every bucket null; the export table is emptied
    // along with it.
    for (Character*& head : dictionary.buckets) {
        while (head != nullptr) {
            Character* entry = head;
            head = entry->next;
            releaseEntry(dictionary, entry, player);
        }
    }
    dictionary.exportCount = 0;
}

} // namespace

void dictionaryInit(Dictionary& dictionary) {
    std::memset(dictionary.buckets, 0, sizeof(dictionary.buckets));
    // Entries are blocks of this pool and go back to it through poolGive.
    poolInit(dictionary.pool, sizeof(Character), kDictionaryPoolBlock, kAllocInstance);
    dictionary.exportCount = 0;
}

void dictionaryRelease(Dictionary& dictionary, MoviePlayer* player) {
    // Entries are released, with their notifications, before the pool that holds them.
    releaseAllEntries(dictionary, player);
    poolRelease(dictionary.pool);
}

Character* defineCharacter(Movie& movie, uint16_t id) {
    // An id that is already defined yields nullptr, so the first definition wins; new entries go
    // to the front of their bucket's chain.
    if (lookupCharacter(movie, id) != nullptr) return nullptr;
    auto* entry = static_cast<Character*>(poolTake(movie.dictionary.pool));
    if (entry == nullptr) return nullptr;
    Character*& head = movie.dictionary.buckets[id & (kDictionaryBuckets - 1)];
    entry->next = head;
    head = entry;
    entry->movie = &movie;
    entry->id = id;
    // Fields not set here keep what poolTake gave.
    entry->bounds = kEmptyRectangle;
    entry->endBounds = kEmptyRectangle;
    return entry;
}

Character* lookupCharacter(const Movie& movie, uint16_t id) {
    // The bucket comes from the id's low bits, and its chain is scanned for the exact id.
    for (Character* entry = movie.dictionary.buckets[id & (kDictionaryBuckets - 1)]; entry != nullptr; entry = entry->next) {
        if (entry->id == id) return entry;
    }
    return nullptr;
}

void removeCharacter(Movie& movie, uint16_t id, MoviePlayer* player) {
    Character** link = &movie.dictionary.buckets[id & (kDictionaryBuckets - 1)];
    // Walking through the link pointer unlinks a head entry and an inner entry the same way, and
    // every entry with the id is removed.
    while (*link != nullptr) {
        Character* entry = *link;
        if (entry->id == id) {
            *link = entry->next;
            releaseEntry(movie.dictionary, entry, player);
        } else {
            link = &entry->next;
        }
    }
}

void removeAllCharacters(Movie& movie, MoviePlayer* player) { releaseAllEntries(movie.dictionary, player); }

void exportCharacter(Movie& movie, uint16_t id, const char* name) {
    Dictionary& dictionary = movie.dictionary;
    // A null name or a full table drops the export silently. Names are compared case-sensitively
    // here, so of two identical names the first stays.
    if (name == nullptr || dictionary.exportCount >= kMaxExports) return;
    for (int32_t i = 0; i < dictionary.exportCount; i++) {
        if (std::strcmp(dictionary.exports[i].name, name) == 0) return;
    }
    dictionary.exports[dictionary.exportCount++] = ExportEntry{name, id};
}

int32_t findExport(const Movie& movie, const char* name) {
    if (name == nullptr) return -1;
    // The scan starts from the newest export and ignores ASCII case, so "Hero" and "hero", both
    // accepted above, resolve to the later one; -1 is returned when none matches.
    for (int32_t i = movie.dictionary.exportCount - 1; i >= 0; i--) {
        if (equalIgnoringAsciiCase(movie.dictionary.exports[i].name, name)) return movie.dictionary.exports[i].id;
    }
    return -1;
}

const char* characterKindName(uint8_t kind) {
    // Unknown kinds give "?".
    switch (kind) {
    case kKindShape: return "shape";
    case kKindBitmap: return "bitmap";
    case kKindButton: return "button";
    case kKindFont: return "font";
    case kKindText: return "text";
    case kKindSound: return "sound";
    case kKindSprite: return "sprite";
    case kKindMorphShape: return "morph";
    case kKindEditText: return "edittext";
    case kKindTune: return "tune";
    case kKindLoadedMovie: return "loadedmovie";
    case kKindDisplayRoot: return "root";
    default: return "?";
    }
}

} // namespace vok::movie
