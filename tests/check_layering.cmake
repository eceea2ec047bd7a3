# Preprocesses, for every module of src/ and every folder of src/, a probe
# that includes one header of that folder through the module's include root.
# It must succeed exactly for the folders the module reaches through its
# declared dependencies and fail for every other one; the matrix is printed.
# Usage: cmake -DCXX=compiler -DROOTS=build/module-roots -DSOURCE_DIR=repo
#              -DWORK=scratch-folder -P tests/check_layering.cmake
cmake_minimum_required(VERSION 3.25)
include(${ROOTS}/layering.cmake)
file(MAKE_DIRECTORY ${WORK})
set(failures "")
set(matrix "module   | reachable folders\n")
foreach(module IN LISTS MODULES)
  set(row "")
  foreach(folder IN LISTS MODULES)
    file(GLOB headers RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/${folder}/*.h)
    list(SORT headers)
    list(GET headers 0 header)
    set(probe ${WORK}/${module}_includes_${folder}.cpp)
    file(WRITE ${probe} "#include \"${header}\"\n")
    execute_process(COMMAND ${CXX} -std=c++20 -E -I ${ROOTS}/${module} -I ${SOURCE_DIR}/include ${probe} -o ${WORK}/${module}_includes_${folder}.i
                    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(folder IN_LIST REACHES_${module})
      if(NOT status EQUAL 0)
        list(APPEND failures "${module} may include ${header} but the include fails:\n${output}")
      endif()
      string(APPEND row " ${folder}")
    elseif(status EQUAL 0)
      list(APPEND failures "${module} must not reach ${header}, yet the include compiles")
    elseif(NOT output MATCHES "${header}: No such file")
      list(APPEND failures "${module} including ${header} fails for another reason than the missing file:\n${output}")
    endif()
  endforeach()
  string(APPEND matrix "${module}:${row}\n")
endforeach()
message(STATUS "Include roots:\n${matrix}")
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
