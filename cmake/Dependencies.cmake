# System libraries the library links, found through pkg-config. Each
# subsystem that needs one adds a pkg_check_modules line and appends the
# imported target to VOK_EXTRA_LIBRARIES (tools-only libraries go to
# VOK_TOOL_LIBRARIES, benchmark-only ones are found in bench/CMakeLists.txt).
set(VOK_EXTRA_LIBRARIES "")
set(VOK_TOOL_LIBRARIES "")

# PNG output of vok render.
pkg_check_modules(PNG REQUIRED IMPORTED_TARGET libpng)
list(APPEND VOK_TOOL_LIBRARIES PkgConfig::PNG)
# Test-only: libmpg123, the reference MPEG audio decoder the decoder's tests
# compare against (its generic, non-SIMD decoder).
if(VOK_TESTS)
  pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
  list(APPEND VOK_TEST_LIBRARIES PkgConfig::MPG123)
endif()
# Bitmap characters: JPEG images through libjpeg-turbo's IJG interface.
pkg_check_modules(JPEG REQUIRED IMPORTED_TARGET libjpeg)
list(APPEND VOK_EXTRA_LIBRARIES PkgConfig::JPEG)
# Device text: FreeType draws the system font, fontconfig finds its files.
pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
list(APPEND VOK_EXTRA_LIBRARIES PkgConfig::FREETYPE PkgConfig::FONTCONFIG)
# vok play: its window (SDL2) and the text of its status bar (FreeType with
# a font found through fontconfig).
pkg_check_modules(PLAY_SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(PLAY_FREETYPE REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(PLAY_FONTCONFIG REQUIRED IMPORTED_TARGET fontconfig)
list(APPEND VOK_TOOL_LIBRARIES PkgConfig::PLAY_SDL2 PkgConfig::PLAY_FREETYPE PkgConfig::PLAY_FONTCONFIG)
# Sound: SDL2 for the live wave output, FluidSynth (MIDI tunes) and the
# AMR-NB decoder (AMR tunes); the tests also use the AMR-NB encoder.
pkg_check_modules(SDL2 REQUIRED IMPORTED_TARGET sdl2)
pkg_check_modules(FLUIDSYNTH REQUIRED IMPORTED_TARGET fluidsynth)
pkg_check_modules(AMRNB REQUIRED IMPORTED_TARGET opencore-amrnb)
list(APPEND VOK_EXTRA_LIBRARIES PkgConfig::SDL2 PkgConfig::FLUIDSYNTH PkgConfig::AMRNB)
# HTTP(S) transfers of the download manager (platform/internet_curl.cpp).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
list(APPEND VOK_EXTRA_LIBRARIES PkgConfig::CURL)
