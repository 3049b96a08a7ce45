# Helpers shared by the folders' CMakeLists: one library and one test program per folder.

# norvale_folder_root(<folder> <variable>): sets <variable> to the include root of a top folder
# of the tree, a folder of the build that holds one link, <folder>, to it. Headers are included
# as "<folder>/<header>.h"; a target that has a folder's root on its include path reaches that
# folder's headers and no other's. Each library puts its own folder's root on the path of what
# links it, so a target sees the folders of the libraries it links (the layering stated by
# target_link_libraries) and an include that crosses the layering fails to compile.
function(norvale_folder_root folder variable)
  set(root ${CMAKE_BINARY_DIR}/include-roots/${folder})
  set(target)
  if(IS_SYMLINK ${root}/${folder})
    file(READ_SYMLINK ${root}/${folder} target)
  endif()
  if(NOT target STREQUAL "${PROJECT_SOURCE_DIR}/${folder}")
    file(REMOVE ${root}/${folder})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${variable} ${root} PARENT_SCOPE)
endfunction()

# The top folder of the tree that holds the current CMakeLists (app for app/win32).
function(norvale_current_folder variable)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${relative}")
  set(${variable} ${folder} PARENT_SCOPE)
endfunction()

# norvale_library(<name> SOURCES <files...> DEPS <targets...>)
# A static library named norvale_<name>, whose headers are included as "<folder>/<header>.h"
# by itself and by what links it (its folder's include root, above).
function(norvale_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(norvale_${name} STATIC ${ARG_SOURCES})
  norvale_current_folder(folder)
  norvale_folder_root(${folder} root)
  target_include_directories(norvale_${name} PUBLIC ${root})
  target_link_libraries(norvale_${name} PUBLIC ${ARG_DEPS} PRIVATE norvale_warnings)
endfunction()

# norvale_program(<name> SOURCES <files...> DEPS <targets...>): the program bin/<name>, a tool
# of the project or a second process that tests start.
function(norvale_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} norvale_warnings)
endfunction()

# norvale_test(<name> SOURCES <files...> DEPS <targets...> [ENVIRONMENT <k=v...>])
# A GoogleTest program <name>_test whose cases ctest lists one by one. Tests, benchmarks and
# fuzz targets link the tests' support, norvale_testing (testing/); the programs never do.
function(norvale_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;ENVIRONMENT" ${ARGN})
  add_executable(${name}_test ${ARG_SOURCES})
  target_link_libraries(${name}_test
    PRIVATE ${ARG_DEPS} norvale_testing norvale_warnings GTest::gtest GTest::gmock
            GTest::gtest_main)
  gtest_discover_tests(${name}_test DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
endfunction()

# norvale_bench(<name> SOURCES <files...> DEPS <targets...>): the program bin/<name>_bench,
# which ends through RunWithRatios (bench/BenchMain.h).
function(norvale_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_bench ${ARG_SOURCES})
  target_link_libraries(${name}_bench
    PRIVATE ${ARG_DEPS} norvale_testing norvale_benchmain norvale_warnings)
endfunction()

# norvale_fuzz(<name> SOURCES <files...> DEPS <targets...>): the libFuzzer program bin/<name>_fuzz.
function(norvale_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name}_fuzz ${ARG_SOURCES})
  target_compile_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name}_fuzz PRIVATE ${ARG_DEPS} norvale_testing norvale_warnings)
endfunction()
