# One library per folder of src/, one test program per folder of tests/.
# A module's CMakeLists.txt only names what it links; its sources are the
# .cpp files of its folder.

set(TARNWICK_WARNINGS -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
# g++ 12 at -O2/-O3 reports -Wrestrict on plain std::string copies and
# concatenations (GCC bug 105329, fixed in 13); it breaks optimised builds.
list(APPEND TARNWICK_WARNINGS $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-restrict>)
# g++ 12 reports Asio's coroutine frame allocation as a mismatched new and
# delete (a false positive of its -Wmismatched-new-delete on awaitables).
list(APPEND TARNWICK_WARNINGS $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-mismatched-new-delete>)
# g++ 12 at -O1 without sanitizers reports -Wmaybe-uninitialized inside the
# destructor of a std::variant holding strings (GCC bugs 105562, 107919);
# left a warning there, so a plain Debug build still builds.
list(APPEND TARNWICK_WARNINGS $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-error=maybe-uninitialized>)
# A unity build compiles every source as an included file, where g++ takes a
# coroutine frame holding a type of the anonymous namespace for a header's;
# the plain builds keep the warning.
if(CMAKE_UNITY_BUILD)
  list(APPEND TARNWICK_WARNINGS $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endif()

# tarnwick_module(NAME [DEPS lib ...])  -> library tw_NAME from src/NAME/*.cpp
function(tarnwick_module name)
  cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(tw_${name} STATIC ${sources})
  target_include_directories(tw_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(tw_${name} PRIVATE ${TARNWICK_WARNINGS})
  target_link_libraries(tw_${name} PUBLIC ${M_DEPS} Threads::Threads)
endfunction()

# tarnwick_tests(NAME [DEPS lib ...] [LABELS l ...] [FIXTURES f ...])
#   -> test program test_NAME from tests/NAME/*.cpp, registered with CTest
function(tarnwick_tests name)
  cmake_parse_arguments(T "" "" "DEPS;LABELS;FIXTURES" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(test_${name} ${sources})
  target_compile_options(test_${name} PRIVATE ${TARNWICK_WARNINGS})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(props "")
  if(T_LABELS)
    list(APPEND props LABELS "${T_LABELS}")
  endif()
  if(T_FIXTURES)
    list(APPEND props FIXTURES_REQUIRED "${T_FIXTURES}")
    if("mailserver" IN_LIST T_FIXTURES)
      # Clients trust the testbed's CA through OpenSSL's default verify paths.
      list(APPEND props ENVIRONMENT "SSL_CERT_FILE=${CMAKE_BINARY_DIR}/testbed/ca/ca.pem"
                                    "TARNWICK_TESTBED=${CMAKE_BINARY_DIR}/testbed")
    endif()
  endif()
  gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt.
function(tarnwick_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# A unity build of CMake's own names every source by its absolute path inside
# the batch files, so a clone at another path hashes other batches and misses
# the compiler cache that the plain sources share through CCACHE_BASEDIR. The
# batches are therefore written here, the same sources in the same batches as
# CMake would make, each included by its path relative to the batch file.
# Called once at the end of the top-level CMakeLists.txt, when every target
# has its final list of sources.
function(tarnwick_relative_unity_batches)
  if(NOT CMAKE_UNITY_BUILD)
    return()
  endif()
  _tarnwick_targets_below(${PROJECT_SOURCE_DIR} targets)
  foreach(target ${targets})
    _tarnwick_unity_batches(${target})
  endforeach()
endfunction()

function(_tarnwick_targets_below dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _tarnwick_targets_below(${sub} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_tarnwick_unity_batches target)
  get_target_property(unity ${target} UNITY_BUILD)
  get_target_property(type ${target} TYPE)
  if(NOT unity OR type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
    return()
  endif()
  # Targets that ask for CMake's other unity features keep CMake's batches.
  get_target_property(mode ${target} UNITY_BUILD_MODE)
  get_target_property(before ${target} UNITY_BUILD_CODE_BEFORE_INCLUDE)
  get_target_property(after ${target} UNITY_BUILD_CODE_AFTER_INCLUDE)
  get_target_property(unique ${target} UNITY_BUILD_UNIQUE_ID)
  if((mode AND NOT mode STREQUAL "BATCH") OR before OR after OR unique)
    return()
  endif()
  get_target_property(batch_size ${target} UNITY_BUILD_BATCH_SIZE)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch_dir ${binary_dir}/CMakeFiles/${target}.dir/RelativeUnity)

  set(c_sources "")
  set(cxx_sources "")
  foreach(source ${sources})
    if(source MATCHES "\\$<")
      continue()
    endif()
    if(NOT IS_ABSOLUTE "${source}")
      set(source ${source_dir}/${source})
    endif()
    get_source_file_property(skip ${source} TARGET_DIRECTORY ${target} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(header ${source} TARGET_DIRECTORY ${target} HEADER_FILE_ONLY)
    if(skip OR header)
      continue()
    endif()
    if(source MATCHES "\\.c$")
      list(APPEND c_sources ${source})
    elseif(source MATCHES "\\.(cpp|cc|cxx|c\\+\\+)$")
      list(APPEND cxx_sources ${source})
    endif()
  endforeach()

  set(batches "")
  foreach(lang c cxx)
    set(remaining ${${lang}_sources})
    set(index 0)
    list(LENGTH remaining left)
    while(left GREATER 0)
      if(batch_size GREATER 0 AND left GREATER batch_size)
        list(SUBLIST remaining 0 ${batch_size} batch)
        list(SUBLIST remaining ${batch_size} -1 remaining)
      else()
        set(batch ${remaining})
        set(remaining "")
      endif()
      set(content "/* A batch of the unity build; paths relative to this file. */\n")
      foreach(source ${batch})
        file(RELATIVE_PATH relative ${batch_dir} ${source})
        string(APPEND content "\n#include \"${relative}\"\n")
      endforeach()
      set(batch_file ${batch_dir}/unity_${index}_${lang}.${lang})
      # Written only when it changes, so a new configure rebuilds nothing.
      file(CONFIGURE OUTPUT ${batch_file} CONTENT "${content}" @ONLY)
      list(APPEND batches ${batch_file})
      # The sources stay in the target (a generated one keeps the rule that
      # makes it) but are compiled only through their batch.
      set_source_files_properties(${batch} TARGET_DIRECTORY ${target}
        PROPERTIES HEADER_FILE_ONLY ON)
      math(EXPR index "${index} + 1")
      list(LENGTH remaining left)
    endwhile()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD OFF)
  target_sources(${target} PRIVATE ${batches})
endfunction()
