# Shared build settings and the helpers every component uses.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CCACHE_PROGRAM})
endif()

add_library(skw_options INTERFACE)
target_compile_options(skw_options INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                             -Wno-missing-field-initializers)
target_include_directories(skw_options INTERFACE ${PROJECT_SOURCE_DIR})
if(SKW_WERROR)
  target_compile_options(skw_options INTERFACE -Werror)
endif()
if(SKW_SANITIZE)
  target_compile_options(skw_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                               -fno-sanitize-recover=undefined)
  target_link_options(skw_options INTERFACE -fsanitize=address,undefined)
endif()
if(SKW_TSAN)
  # -Wno-tsan: libstdc++'s atomic_thread_fence (used by Asio) warns under ThreadSanitizer.
  target_compile_options(skw_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(skw_options INTERFACE -fsanitize=thread)
endif()

# Development aid: -DSKW_SOURCE_FILTER=<regex> keeps only the component sources and tests whose
# file name matches, so one module can be built and tested while others are half-written.
set(SKW_SOURCE_FILTER "" CACHE STRING "Regular expression on file names of component sources to build")
macro(skw_apply_source_filter list_var)
  if(SKW_SOURCE_FILTER)
    list(FILTER ${list_var} INCLUDE REGEX "/(${SKW_SOURCE_FILTER})[^/]*$")
  endif()
endmacro()

# skw_component(NAME DEPS <targets...> [PCH <headers...>])
# One folder is one static library: NAME/src/**/*.cpp, tests in NAME/tests/*_test.cpp linked into
# one test program per component.
function(skw_component name)
  cmake_parse_arguments(ARG "" "" "DEPS;PCH;TEST_DEPS" ${ARGN})
  string(REPLACE "-" "_" target ${name})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  skw_apply_source_filter(sources)
  if(sources)
    add_library(${target} STATIC ${sources})
    target_link_libraries(${target} PUBLIC skw_options ${ARG_DEPS})
    if(ARG_PCH)
      target_precompile_headers(${target} PRIVATE ${ARG_PCH})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE skw_options ${ARG_DEPS})
    set(ARG_PCH "")
  endif()
  if(SKW_BUILD_TESTS)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    skw_apply_source_filter(tests)
    if(tests)
      add_executable(${target}_tests ${tests})
      target_link_libraries(${target}_tests PRIVATE ${target} skw_test_support ${ARG_TEST_DEPS}
                                                    GTest::gtest GTest::gmock GTest::gtest_main)
      if(ARG_PCH)
        target_precompile_headers(${target}_tests REUSE_FROM ${target})
      endif()
      gtest_discover_tests(${target}_tests DISCOVERY_TIMEOUT 60
                           PROPERTIES ENVIRONMENT "SKW_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
    endif()
  endif()
endfunction()
