# Runs the table generator in a scratch folder and compares what it writes
# with the committed files: a hand edit of a generated table, or a change of
# the generator not carried into the sources, fails.
# Usage: cmake -DPYTHON=python3 -DSOURCE_DIR=repo -DWORK=scratch-folder
#              -P tests/check_generated_tables.cmake
cmake_minimum_required(VERSION 3.25)
set(generated src/sound/mpeg_tables.cpp tests/support/mpeg_huffman_codes.inc)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/src/sound ${WORK}/tests/support)
# The generator writes its files relative to the folder it runs in.
execute_process(COMMAND ${PYTHON} ${SOURCE_DIR}/tools/make_mpeg_tables.py WORKING_DIRECTORY ${WORK}
                RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "tools/make_mpeg_tables.py failed:\n${output}")
endif()
foreach(file IN LISTS generated)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${file} ${SOURCE_DIR}/${file} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${file} differs from what tools/make_mpeg_tables.py writes (${WORK}/${file})")
  endif()
endforeach()
message(STATUS "generated tables match: ${generated}")
