# Warnings, sanitizers and small helpers shared by every component.

add_library(project_warnings INTERFACE)
target_compile_options(project_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Woverloaded-virtual
  -Wcast-align -Wformat=2 -Wimplicit-fallthrough -Wmissing-declarations
  $<$<BOOL:${WARNINGS_AS_ERRORS}>:-Werror>)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # GCC 12 reports -Wrestrict inside libstdc++'s std::string operator+ at -O3 (GCC bug 105329).
  target_compile_options(project_warnings INTERFACE -Wno-restrict)
endif()

if(SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown SANITIZE value '${SANITIZE}'")
endif()

# The shipped binaries carry their own C++ runtime, so that a host whose libstdc++ is older than the
# build machine's (or an Electron host, which brings none) runs them all the same. The archives'
# symbols stay out of the dynamic symbol table: the addon neither exports them nor binds to the
# host process's copy. Sanitizer builds keep the shared runtime, which the sanitizers intercept.
add_library(static_cxx_runtime INTERFACE)
if(SANITIZE STREQUAL "")
  target_link_options(static_cxx_runtime INTERFACE -static-libstdc++ -static-libgcc LINKER:--exclude-libs,ALL)
endif()

# Node-API headers come from npm packages pinned in package-lock.json; an installed package finds
# them wherever npm put its dependencies and passes the two directories in.
set(NODE_API_HEADERS_DIR "${PROJECT_SOURCE_DIR}/node_modules/node-api-headers/include"
  CACHE PATH "Include directory of the node-api-headers package")
set(NODE_ADDON_API_DIR "${PROJECT_SOURCE_DIR}/node_modules/node-addon-api"
  CACHE PATH "Directory of the node-addon-api package")
add_library(node_api_headers INTERFACE)
target_include_directories(node_api_headers SYSTEM INTERFACE "${NODE_API_HEADERS_DIR}" "${NODE_ADDON_API_DIR}")
# In an environment that is ending (a worker being terminated) no JavaScript exception can be
# thrown; node-addon-api then drops it instead of raising a C++ exception out of a callback.
target_compile_definitions(node_api_headers INTERFACE NAPI_VERSION=8 NAPI_CPP_EXCEPTIONS
  NODE_API_SWALLOW_UNTHROWABLE_EXCEPTIONS)

find_program(NODE_EXECUTABLE node REQUIRED)

# add_node_test(NAME <name> FILES <test files...> [ENV <VAR=value...>] [LABELS <labels...>])
# Runs JavaScript tests with node's built-in runner. Under AddressSanitizer the
# sanitizer runtime is preloaded so that an instrumented addon can be loaded.
function(add_node_test)
  cmake_parse_arguments(ARG "" "NAME" "FILES;ENV;LABELS" ${ARGN})
  set(env ${ARG_ENV} "PROJECT_BUILD_DIR=${PROJECT_BINARY_DIR}")
  if(SANITIZE STREQUAL "address")
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND env "LD_PRELOAD=${asan_runtime}" "ASAN_OPTIONS=detect_leaks=0")
  endif()
  add_test(NAME ${ARG_NAME}
    COMMAND ${NODE_EXECUTABLE} --test --test-concurrency=1 ${ARG_FILES}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR})
  set_tests_properties(${ARG_NAME} PROPERTIES ENVIRONMENT "${env}" LABELS "js;${ARG_LABELS}")
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/Testing.cmake)
