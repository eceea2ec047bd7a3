# cairo: the reference rasteriser that bench_render measures against.
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET cairo)
list(APPEND VOK_BENCH_LIBRARIES PkgConfig::CAIRO)
