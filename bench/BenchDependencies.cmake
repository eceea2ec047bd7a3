# libmpg123: the reference for the MPEG audio decoder benchmark.
if(NOT TARGET PkgConfig::MPG123)
  pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
endif()
list(APPEND VOK_BENCH_LIBRARIES PkgConfig::MPG123)
