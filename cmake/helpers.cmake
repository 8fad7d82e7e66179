# zv_add_gtest(name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l])
# One GoogleTest executable; each test case becomes its own CTest entry.
include(GoogleTest)
function(zv_add_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    ZV_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}"
    ZV_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  set(properties TIMEOUT 120)
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES ${properties})
endfunction()

# zv_embed_files(target FUNCTION ns::name FILES a b NAMES /a /b)
# Compiles the files' bytes into target; FUNCTION returns them as
# std::span<const zv::shell::PackedFile> (declare it where it is used).
function(zv_embed_files target)
  cmake_parse_arguments(ARG "" "FUNCTION" "FILES;NAMES" ${ARGN})
  string(REPLACE "::" "_" stem "${ARG_FUNCTION}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${stem}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} "-DOUTPUT=${output}" "-DFUNCTION=${ARG_FUNCTION}"
            "-DFILES=${ARG_FILES}" "-DNAMES=${ARG_NAMES}"
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
    DEPENDS ${ARG_FILES} ${CMAKE_SOURCE_DIR}/cmake/embed_files.cmake
            ${CMAKE_SOURCE_DIR}/cmake/write_if_changed.cmake
    COMMENT "Packing ${ARG_FUNCTION}"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
