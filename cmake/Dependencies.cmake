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
# HTTP(S) transfers of the download manager (platform/internet_curl.cpp).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
list(APPEND VOK_EXTRA_LIBRARIES PkgConfig::CURL)
