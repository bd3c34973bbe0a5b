# One CTest test per test program: under Wine every program start costs most of a second, so the
# Windows tree runs each GoogleTest program once rather than once per case.

include("${CMAKE_CURRENT_LIST_DIR}/wine.cmake")

if(CMAKE_CROSSCOMPILING)
  quillory_wine_env(QUILLORY_WINE_ENV "${CMAKE_BINARY_DIR}/wineprefix")
  add_test(NAME wine_prefix COMMAND "${CMAKE_SOURCE_DIR}/native-app/test/wine-prefix.sh")
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix
                       ENVIRONMENT "${QUILLORY_WINE_ENV}")
endif()

# Marks a test as one that runs a Windows program under Wine: it gets the tree's own prefix,
# booted once by the wine_prefix fixture before any of them runs.
function(quillory_wine_test name)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${QUILLORY_WINE_ENV}"
                         FIXTURES_REQUIRED wine_prefix)
  endif()
endfunction()

# quillory_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
function(quillory_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} quillory_gmock quillory_gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  quillory_wine_test(${name})
  if(NOT CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
                         "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  endif()
endfunction()
