# What `cmake --install build --prefix P` puts into P, so that a host program
# builds against the installed tree with `pkg-config --cflags --libs vok` or
# `find_package(Vok)` and links Vok::VokDLL_ppc:
#   bin/vok, include/vok.h, lib/libVokDLL_ppc.so.VERSION (and its soname link),
#   lib/pkgconfig/vok.pc, lib/cmake/Vok/{VokConfig,VokConfigVersion,VokTargets}.cmake
# (lib/ is the platform's library folder of GNUInstallDirs). The static
# library and the private headers of src/ stay in the build tree.
include(CMakePackageConfigHelpers)

install(TARGETS VokDLL_ppc EXPORT VokTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/vok.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vok RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# vok.pc finds its prefix from its own folder, so the tree works wherever
# --prefix puts it (the install prefix is often not known at configure time).
# Absolute folders given at configure time stay absolute.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(VOK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH VOK_PC_UP /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  string(REGEX REPLACE "/$" "" VOK_PC_UP "${VOK_PC_UP}")
  set(VOK_PC_PREFIX "\${pcfiledir}/${VOK_PC_UP}")
endif()
foreach(folder LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${folder}}")
    set(VOK_PC_${folder} "${CMAKE_INSTALL_${folder}}")
  else()
    set(VOK_PC_${folder} "\${prefix}/${CMAKE_INSTALL_${folder}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/vok.pc.in ${PROJECT_BINARY_DIR}/vok.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vok.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(VOK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vok)
install(EXPORT VokTargets NAMESPACE Vok:: FILE VokTargets.cmake DESTINATION ${VOK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VokConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/VokConfig.cmake
                              INSTALL_DESTINATION ${VOK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VokConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VokConfig.cmake ${PROJECT_BINARY_DIR}/VokConfigVersion.cmake
        DESTINATION ${VOK_CMAKE_DIR})
