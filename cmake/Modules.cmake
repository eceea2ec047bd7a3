# The library as one object library per folder of src/, each compiled
# against an include root that holds only its own folder, the folders it
# depends on (directly or through them) and include/. Sources write their
# includes as "folder/file.h", so an include against the direction (render
# including script/, say) finds no such file and fails to compile.
#
# A module's include root is a folder in the build tree with one symbolic
# link per reachable source folder, made at configure time.

# The dependencies each module declares; the root gets their closure, since
# a header of a dependency may include its own dependencies' headers.
set(VOK_MODULES util platform sound cdb movie render script mixer text input device net host)
set(VOK_MODULE_DEPENDS_util "")
set(VOK_MODULE_DEPENDS_platform util)
set(VOK_MODULE_DEPENDS_sound util)
set(VOK_MODULE_DEPENDS_cdb util platform)
set(VOK_MODULE_DEPENDS_movie util platform)
set(VOK_MODULE_DEPENDS_render movie util)
set(VOK_MODULE_DEPENDS_script movie util platform)
set(VOK_MODULE_DEPENDS_text util platform movie render script)
set(VOK_MODULE_DEPENDS_input movie render util platform)
set(VOK_MODULE_DEPENDS_host util platform sound cdb movie render script mixer text input device net)
# The sound mixer: channels, streams and the hooks the player calls.
set(VOK_MODULE_DEPENDS_mixer movie sound platform util)
set(VOK_MODULE_DEPENDS_device script movie platform util cdb)
# The download manager (below the host, beside the player subsystems).
set(VOK_MODULE_DEPENDS_net util platform)

set(VOK_MODULE_ROOTS ${PROJECT_BINARY_DIR}/module-roots)

# A new folder of src/ needs its line above before it builds.
file(GLOB VOK_SOURCE_FOLDERS CONFIGURE_DEPENDS LIST_DIRECTORIES true RELATIVE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/*)
foreach(folder IN LISTS VOK_SOURCE_FOLDERS)
  if(IS_DIRECTORY ${PROJECT_SOURCE_DIR}/src/${folder} AND NOT folder IN_LIST VOK_MODULES)
    message(FATAL_ERROR "src/${folder} is not a module: add it to VOK_MODULES with its dependencies in cmake/Modules.cmake")
  endif()
endforeach()

# Sets ${result} to the module and every module it reaches through its
# declared dependencies (modules are listed after what they depend on).
function(vok_module_closure module result)
  set(reached ${module})
  foreach(dependency IN LISTS VOK_MODULE_DEPENDS_${module})
    vok_module_closure(${dependency} below)
    list(APPEND reached ${below})
  endforeach()
  list(REMOVE_DUPLICATES reached)
  set(${result} ${reached} PARENT_SCOPE)
endfunction()

# Settings every module shares: the public header, hidden visibility,
# position-independent code, no exceptions and no RTTI.
add_library(vok_module_settings INTERFACE)
target_include_directories(vok_module_settings INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_compile_options(vok_module_settings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
target_link_libraries(vok_module_settings INTERFACE PkgConfig::ZLIB ${VOK_EXTRA_LIBRARIES})

set(VOK_MODULE_OBJECTS "")
# Objects in the order of the former single glob over src/ (folders sorted),
# so the libraries are laid out as before.
set(VOK_MODULES_SORTED ${VOK_MODULES})
list(SORT VOK_MODULES_SORTED)
foreach(module IN LISTS VOK_MODULES)
  vok_module_closure(${module} reachable)
  set(root ${VOK_MODULE_ROOTS}/${module})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(folder IN LISTS reachable)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${root}/${folder} SYMBOLIC)
  endforeach()
  set(VOK_MODULE_REACHES_${module} ${reachable})

  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${module}/*.cpp ${PROJECT_SOURCE_DIR}/src/${module}/*.c)
  add_library(vok_${module} OBJECT ${sources})
  target_include_directories(vok_${module} PRIVATE ${root})
  target_link_libraries(vok_${module} PRIVATE vok_module_settings)
  set_target_properties(vok_${module} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
endforeach()
# What each root reaches, for the layering test (tests/check_layering.cmake).
set(layering "set(MODULES ${VOK_MODULES})\n")
foreach(module IN LISTS VOK_MODULES)
  string(APPEND layering "set(REACHES_${module} ${VOK_MODULE_REACHES_${module}})\n")
endforeach()
file(WRITE ${VOK_MODULE_ROOTS}/layering.cmake "${layering}")

foreach(module IN LISTS VOK_MODULES_SORTED)
  list(APPEND VOK_MODULE_OBJECTS $<TARGET_OBJECTS:vok_${module}>)
endforeach()

# The rasteriser's span loops (fills, compositing, pixel writers) are worth
# the vectoriser of -O3; the target stays plain x86-64 (SSE2), no -march.
file(GLOB VOK_RENDER_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/render/*.cpp)
set_source_files_properties(${VOK_RENDER_SOURCES} PROPERTIES COMPILE_OPTIONS $<$<NOT:$<CONFIG:Debug>>:-O3>)
