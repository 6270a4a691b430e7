# Shared helpers for the project's libraries and their tests.

# wl_library(<target> [DEPS <targets...>]): a library from src/*.cpp with public headers under include/.
function(wl_library target)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT sources)
    # Headers only, so far.
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} Threads::Threads)
    return()
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                       PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Threads::Threads PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# wl_tests(<target> [NO_TESTING] [DEPS <targets...>]): one test executable from tests/*.cpp, every test case
# registered with CTest so that each runs in a process of its own.
function(wl_tests target)
  cmake_parse_arguments(ARG "NO_TESTING" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources OR WAVELANTERN_FUZZ)
    return()
  endif()
  add_executable(${target}_tests ${sources})
  if(NOT ARG_NO_TESTING)
    list(APPEND ARG_DEPS platform_testing)
  endif()
  target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
