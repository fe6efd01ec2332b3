# add_gtest_program(<name> SOURCES <files...> [LINK <libraries...>] LABELS <labels...>
#                   [PROPERTIES <test properties...>])
# A GoogleTest program registered whole as one test: gtest_discover_tests keeps only the first
# of several labels, which the presets' label filters need.
function(add_gtest_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK;LABELS;PROPERTIES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest_main project_warnings)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ${ARG_PROPERTIES})
endfunction()
