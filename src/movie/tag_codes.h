// The tag codes of the movie format and their names: one table that gives
// the TagCode enum (the dispatcher's switch, the loader's frame count, the
// shape parser's alpha test) and the names `vok info` prints.
//
// Codes missing from the table are tags the player skips; tagName calls
// them "Unknown". The vendor tags 201-203 carry a tune, captions and the
// description lines.
#pragma once

#include <cstdint>

namespace vok {

// X(enumerator, code, name)
#define VOK_TAG_CODES(X)                                   \
    X(kTagEnd, 0, "End")                                   \
    X(kTagShowFrame, 1, "ShowFrame")                       \
    X(kTagDefineShape, 2, "DefineShape")                   \
    X(kTagFreeCharacter, 3, "FreeCharacter")               \
    X(kTagPlaceObject, 4, "PlaceObject")                   \
    X(kTagRemoveObject, 5, "RemoveObject")                 \
    X(kTagDefineBits, 6, "DefineBits")                     \
    X(kTagDefineButton, 7, "DefineButton")                 \
    X(kTagJpegTables, 8, "JPEGTables")                     \
    X(kTagSetBackgroundColour, 9, "SetBackgroundColor")    \
    X(kTagDefineFont, 10, "DefineFont")                    \
    X(kTagDefineText, 11, "DefineText")                    \
    X(kTagDoAction, 12, "DoAction")                        \
    X(kTagDefineFontInfo, 13, "DefineFontInfo")            \
    X(kTagDefineSound, 14, "DefineSound")                  \
    X(kTagStartSound, 15, "StartSound")                    \
    X(kTagStopSound, 16, "StopSound")                      \
    X(kTagDefineButtonSound, 17, "DefineButtonSound")      \
    X(kTagSoundStreamHead, 18, "SoundStreamHead")          \
    X(kTagSoundStreamBlock, 19, "SoundStreamBlock")        \
    X(kTagDefineBitsLossless, 20, "DefineBitsLossless")    \
    X(kTagDefineBitsJpeg2, 21, "DefineBitsJPEG2")          \
    X(kTagDefineShape2, 22, "DefineShape2")                \
    X(kTagDefineButtonCxform, 23, "DefineButtonCxform")    \
    X(kTagProtect, 24, "Protect")                          \
    X(kTagPathsArePostScript, 25, "PathsArePostScript")    \
    X(kTagPlaceObject2, 26, "PlaceObject2")                \
    X(kTagRemoveObject2, 28, "RemoveObject2")              \
    X(kTagSyncFrame, 29, "SyncFrame")                      \
    X(kTagFreeAll, 31, "FreeAll")                          \
    X(kTagDefineShape3, 32, "DefineShape3")                \
    X(kTagDefineText2, 33, "DefineText2")                  \
    X(kTagDefineButton2, 34, "DefineButton2")              \
    X(kTagDefineBitsJpeg3, 35, "DefineBitsJPEG3")          \
    X(kTagDefineBitsLossless2, 36, "DefineBitsLossless2")  \
    X(kTagDefineEditText, 37, "DefineEditText")            \
    X(kTagDefineVideo, 38, "DefineVideo")                  \
    X(kTagDefineSprite, 39, "DefineSprite")                \
    X(kTagNameCharacter, 40, "NameCharacter")              \
    X(kTagSerialNumber, 41, "SerialNumber")                \
    X(kTagDefineTextFormat, 42, "DefineTextFormat")        \
    X(kTagFrameLabel, 43, "FrameLabel")                    \
    X(kTagSoundStreamHead2, 45, "SoundStreamHead2")        \
    X(kTagDefineMorphShape, 46, "DefineMorphShape")        \
    X(kTagFrameTag, 47, "FrameTag")                        \
    X(kTagDefineFont2, 48, "DefineFont2")                  \
    X(kTagGeneratorCommand, 49, "GeneratorCommand")        \
    X(kTagDefineCommandObject, 50, "DefineCommandObject")  \
    X(kTagCharacterSet, 51, "CharacterSet")                \
    X(kTagExternalFont, 52, "ExternalFont")                \
    X(kTagExportAssets, 56, "ExportAssets")                \
    X(kTagImportAssets, 57, "ImportAssets")                \
    X(kTagEnableDebugger, 58, "EnableDebugger")            \
    X(kTagDebugId, 63, "DebugID")                          \
    X(kTagEnableDebugger2, 64, "EnableDebugger2")          \
    X(kTagTune, 201, "Tune")                               \
    X(kTagCaption, 202, "Captions")                        \
    X(kTagDescription, 203, "Description")

// Unscoped so that a code read from a tag header (an int32_t) switches on it directly.
enum TagCode : int32_t {
#define VOK_TAG_ENUMERATOR(enumerator, code, name) enumerator = code,
    VOK_TAG_CODES(VOK_TAG_ENUMERATOR)
#undef VOK_TAG_ENUMERATOR
};

// The tag's name, or "Unknown" for a code the player does not know.
const char* tagName(int code);

} // namespace vok
