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
      list(APPEND props ENVIRONMENT "SSL_CERT_FILE=${CMAKE_BINARY_DIR}/testbed/ca/ca.pem")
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
