# One static library per source folder: tovrel_<folder>, linking only the layers below it.
# GCC 12 gives false stringop/array-bounds/restrict warnings on std::string code at -O3.
# In a batch of sources the later ones count as included files, for which GCC warns of a class whose
# base or member lies in a source's anonymous namespace (subobject-linkage): true of one source alone.
set(TOVREL_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers
    -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict -Wno-subobject-linkage)
# At -O3 it also takes the error half of an inlined Result for a heap block (free-nonheap-object).
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  list(APPEND TOVREL_WARNINGS -Wno-free-nonheap-object)
endif()

function(tovrel_module name)
  cmake_parse_arguments(M "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(NOT srcs)
    add_library(tovrel_${name} INTERFACE)
    target_include_directories(tovrel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tovrel_${name} INTERFACE ${M_DEPS} ${M_LIBS})
    return()
  endif()
  add_library(tovrel_${name} STATIC ${srcs})
  target_include_directories(tovrel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(tovrel_${name} PRIVATE ${TOVREL_WARNINGS})
  target_link_libraries(tovrel_${name} PUBLIC ${M_DEPS} ${M_LIBS})
endfunction()

# A test executable made of every .cpp in the folder, registered with CTest.
function(tovrel_test_folder name)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(test_${name} ${srcs})
  target_compile_options(test_${name} PRIVATE ${TOVREL_WARNINGS} ${TOVREL_TEST_DEBUG_INFO})
  target_include_directories(test_${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(test_${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(test_${name} PRIVATE TOVREL_BUILD_DIR="${PROJECT_BINARY_DIR}")
  set_property(TARGET test_${name} PROPERTY TOVREL_TEST_FOLDER ON)
  # The tests are listed when ctest runs, not while linking (a busy machine can make a just-linked
  # program "Text file busy" for a moment).
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# Properties of single tests of a test program, set when ctest lists the program's tests (they are
# known only then): the COST of a long test, so that a parallel run starts it first, or the fixture a
# group of tests shares. A test the list does not hold (a filter left it out) is passed over.
#   tovrel_test_properties(test_search TESTS Suite.Name... PROPERTIES NAME VALUE...)
function(tovrel_test_properties target)
  cmake_parse_arguments(P "" "" "TESTS;PROPERTIES" ${ARGN})
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  get_property(included DIRECTORY PROPERTY TEST_INCLUDE_FILES)
  if(NOT file IN_LIST included)
    file(WRITE ${file} "# Written by tovrel_test_properties.\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
  endif()
  list(JOIN P_TESTS " " tests)
  list(JOIN P_PROPERTIES " " properties)
  file(APPEND ${file} "foreach(t IN ITEMS ${tests})
  list(FIND ${target}_TESTS \"\${t}\" at)
  if(NOT at EQUAL -1)
    set_tests_properties(\"\${t}\" PROPERTIES ${properties})
  endif()
endforeach()
")
endfunction()

# Every C++ target compiles with the one precompiled header of tovrel_core instead of making its own
# copy (each copy is over 100 MB in a debug build); the test programs share one of test_core that adds
# the test framework, which a batch of test sources then reads before any of them names a namespace
# of its own "testing".
function(tovrel_share_pch dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    get_target_property(test_folder ${t} TOVREL_TEST_FOLDER)
    if(t STREQUAL "tovrel_core" OR NOT (type STREQUAL "EXECUTABLE" OR type STREQUAL "STATIC_LIBRARY"))
      continue()
    endif()
    if(t STREQUAL "test_core")
      get_target_property(core_headers tovrel_core PRECOMPILE_HEADERS)
      target_precompile_headers(test_core PRIVATE ${core_headers} <gmock/gmock.h> <gtest/gtest.h>)
    elseif(test_folder AND TARGET test_core)
      target_precompile_headers(${t} REUSE_FROM test_core)
    else()
      target_precompile_headers(${t} REUSE_FROM tovrel_core)
    endif()
  endforeach()
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    tovrel_share_pch(${child})
  endforeach()
endfunction()

# A library that TARGET opens at its first use instead of linking it: the headers of pkg-config
# MODULE, and its name for the loader (the library's SONAME) as the definition TOVREL_<PREFIX>_SONAME,
# or with NO_DEFINITION only as the variable <PREFIX>_SONAME of the caller (tovrel_core, whose
# precompiled header every target shares, cannot carry definitions of its own).
function(tovrel_lazy_library target prefix module)
  cmake_parse_arguments(L "NO_DEFINITION" "" "" ${ARGN})
  pkg_check_modules(${prefix} REQUIRED ${module})
  find_library(${prefix}_FILE NAMES ${${prefix}_LIBRARIES} HINTS ${${prefix}_LIBRARY_DIRS} REQUIRED)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${${prefix}_FILE} OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "SONAME +([^\n ]+)" found "${dynamic}")
  set(soname ${CMAKE_MATCH_1})
  if(NOT soname)
    message(FATAL_ERROR "${${prefix}_FILE} names no SONAME")
  endif()
  target_include_directories(${target} PRIVATE ${${prefix}_INCLUDE_DIRS})
  if(L_NO_DEFINITION)
    set(${prefix}_SONAME ${soname} PARENT_SCOPE)
  else()
    target_compile_definitions(${target} PRIVATE TOVREL_${prefix}_SONAME="${soname}")
  endif()
endfunction()
