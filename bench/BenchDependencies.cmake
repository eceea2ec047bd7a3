# Reference libraries used only by benchmarks (appended to VOK_BENCH_LIBRARIES).
find_package(PkgConfig REQUIRED)
# cairo: the reference rasteriser that bench_render measures against.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
list(APPEND VOK_BENCH_LIBRARIES PkgConfig::CAIRO)
# The script engine's benchmark runs the same programs on embedded Lua 5.4.
pkg_check_modules(LUA54 REQUIRED IMPORTED_TARGET lua5.4)
list(APPEND VOK_BENCH_LIBRARIES PkgConfig::LUA54)
# libmpg123: the reference for the MPEG audio decoder benchmark.
if(NOT TARGET PkgConfig::MPG123)
  pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
endif()
list(APPEND VOK_BENCH_LIBRARIES PkgConfig::MPG123)
# libjpeg-turbo's own decompressor: the reference for bench_bitmap's JPEG decoding.
pkg_check_modules(TURBOJPEG REQUIRED IMPORTED_TARGET libturbojpeg)
list(APPEND VOK_BENCH_LIBRARIES PkgConfig::TURBOJPEG)
# FreeType: bench_text takes its glyph outlines from an installed face.
if(NOT TARGET PkgConfig::FREETYPE)
  pkg_check_modules(FREETYPE REQUIRED IMPORTED_TARGET freetype2)
endif()
list(APPEND VOK_BENCH_LIBRARIES PkgConfig::FREETYPE)
