// Decoding of bitmap characters into their BitmapImage.
//
// A bitmap tag is recorded when it is read and decoded here when a bitmap
// fill first needs it: JPEG images (DefineBits with the movie's shared
// JPEGTables, DefineBitsJPEG2, DefineBitsJPEG3 with its alpha plane) through
// the IJG interface of libjpeg-turbo (four-channel CMYK and YCCK images
// turned into RGB here), lossless images (DefineBitsLossless,
// DefineBitsLossless2, palettes of 1 to 8 bits, 15-bit and 32-bit pixels)
// through zlib. Decoding reads only the tag body the dictionary recorded.
//
// A bitmap that cannot be decoded (corrupt data, a size beyond
// kMaxBitmapPixels or beyond what its data can describe, no memory) stays
// without pixels; fills that use it draw opaque red. Nothing a movie holds
// can end the process: JPEG errors return to the decoder.
#pragma once

#include <cstdint>

#include "render/bitmap_image.h"

namespace vok::movie {
struct Movie;
struct MoviePlayer;
} // namespace vok::movie

namespace vok::render {

// The image of a bitmap character, decoding it on first use. Characters
// whose image was made elsewhere (the overlay and text-field bitmaps) keep
// it. Null when the character has no pixels.
BitmapImage* prepareBitmap(movie::Character* character);

// Decodes the body of a bitmap tag (the bytes after the character id) into
// the character's image, replacing what it had. `tables` is the body of the
// movie's JPEGTables tag for DefineBits (null: none, and DefineBits then
// decodes nothing). Returns the image or null. Exposed for tests and fuzzing;
// the shared JPEG decoder of a movie is not used here.
BitmapImage* decodeBitmapTag(movie::Character* character, int32_t tagCode, const uint8_t* body, int32_t length, const uint8_t* tables,
                             int32_t tablesLength);

// Frees the shared JPEG decoder hung on a movie (Movie::jpegTables).
void releaseJpegTables(movie::Movie* movie);

// The render hooks for bitmaps: a removed character drops its image, a
// released movie its JPEG decoder.
void bitmapCharacterRemoved(movie::MoviePlayer* player, movie::Character* character);
void bitmapMovieReleased(movie::MoviePlayer* player, movie::Movie* movie);

} // namespace vok::render
