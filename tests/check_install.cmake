# Installs the build into a fresh prefix and builds examples/host.c against
# the installed tree twice, once with pkg-config and once with
# find_package(Vok), then runs both on the demo movie: each must print the
# expected lines. Checks too that the library carries its version and soname
# and that the installed vok tool runs.
# Arguments: BUILD_DIR SOURCE_DIR WORK C_COMPILER PKG_CONFIG VERSION
#            SOVERSION HOST_FLAGS (sanitizer flags of the build, may be empty)
#            SKIP_REASON (non-empty: print it and do nothing)
if(SKIP_REASON)
  message("install_host skipped: ${SKIP_REASON}")
  return()
endif()

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK}/prefix)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Where GNUInstallDirs put the library (lib/ or lib/<multiarch>/).
file(GLOB_RECURSE pc_files ${prefix}/*/vok.pc)
list(LENGTH pc_files pc_count)
if(NOT pc_count EQUAL 1)
  message(FATAL_ERROR "expected one installed vok.pc, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
foreach(file ${lib_dir}/libVokDLL_ppc.so ${lib_dir}/libVokDLL_ppc.so.${SOVERSION}
             ${lib_dir}/libVokDLL_ppc.so.${VERSION} ${prefix}/include/vok.h ${prefix}/bin/vok
             ${lib_dir}/cmake/Vok/VokConfig.cmake ${lib_dir}/cmake/Vok/VokConfigVersion.cmake)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
run("objdump" objdump -p ${lib_dir}/libVokDLL_ppc.so.${VERSION})
if(NOT run_output MATCHES "SONAME +libVokDLL_ppc\\.so\\.${SOVERSION}\n")
  message(FATAL_ERROR "the installed library's soname is not libVokDLL_ppc.so.${SOVERSION}:\n${run_output}")
endif()
run("the installed vok" ${prefix}/bin/vok info ${SOURCE_DIR}/examples/demo.vok)

set(movie ${SOURCE_DIR}/examples/demo.vok)
separate_arguments(host_flags UNIX_COMMAND "${HOST_FLAGS}")

# 1. pkg-config --cflags --libs vok
run("pkg-config" ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir} ${PKG_CONFIG} --cflags --libs vok)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run("building the host with pkg-config"
    ${C_COMPILER} -std=c11 -Wall -Wextra -Werror ${host_flags} ${SOURCE_DIR}/examples/host.c ${pc_flags}
    -o ${WORK}/host-pkgconfig)
run("the pkg-config host" ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${WORK}/host-pkgconfig ${movie} 3)
set(pkgconfig_output "${run_output}")

# 2. find_package(Vok) in a project of its own
run("configuring the find_package host"
    ${CMAKE_COMMAND} -S ${SOURCE_DIR}/tests/install_host -B ${WORK}/host-cmake
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} -DHOST_SOURCE=${SOURCE_DIR}/examples/host.c
    "-DCMAKE_C_FLAGS=${HOST_FLAGS}")
run("building the find_package host" ${CMAKE_COMMAND} --build ${WORK}/host-cmake)
run("the find_package host" ${WORK}/host-cmake/host ${movie} 3)
set(cmake_output "${run_output}")

# The demo's 240x320 frame on its dark blue background; the first picture
# is drawn whole, then the sun and the star change a part of it each tick.
set(expected [[
size 240x320 background ff401810
tick 0: changed 0,0 240x320 picture b10a9156
tick 1: changed 3,101 147x169 picture ab4b5a27
tick 2: changed 10,91 140x179 picture 4a2562d2
tick 3: changed 17,81 133x189 picture 4d4ef7b5
]])
foreach(way pkgconfig cmake)
  if(NOT "${${way}_output}" STREQUAL "${expected}")
    message(FATAL_ERROR "the ${way} host printed:\n${${way}_output}\nexpected:\n${expected}")
  endif()
endforeach()
message(STATUS "both hosts built against ${prefix} and played the demo")
