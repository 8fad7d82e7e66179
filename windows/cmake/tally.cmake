# The Tally link and printing on Windows: the bundled demo connector built for
# Windows (WinHTTP in place of libcurl, pugixml compiled from Debian's source
# package), staged as stage/connector/Zentavo-Tally-Connector.exe; the Tally
# stand-in for the tests; and their tests under Wine. Included from
# windows/CMakeLists.txt once its libraries and zv_windows_test exist.

# A library's sources from Debian's source package of the version the Linux
# build uses (debian-source), so both builds read XML and HTTP alike. The
# unpacked tree goes into the cache variable named.
function(zv_debian_source variable package binary_package)
  if(${variable})
    return()
  endif()
  execute_process(COMMAND dpkg-query -W -f=\${Version} ${binary_package}
                  OUTPUT_VARIABLE version RESULT_VARIABLE status ERROR_QUIET)
  set(wanted ${package})
  if(status EQUAL 0 AND version)
    set(wanted "${package}=${version}")
  endif()
  message(STATUS "Fetching ${wanted} from Debian's source packages (first configure only)")
  execute_process(COMMAND ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../debian-source ${wanted}
                          ${CMAKE_BINARY_DIR}/debian-sources/${package}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error
                  OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${wanted}'s sources could not be fetched:\n${error}")
  endif()
  # The tree is the script's last line.
  string(REGEX REPLACE ".*\n" "" output "${output}")
  set(${variable} "${output}" CACHE PATH "Debian's unpacked source package ${package}" FORCE)
endfunction()

zv_debian_source(ZV_PUGIXML_SOURCE pugixml libpugixml-dev)
zv_debian_source(ZV_HTTPLIB_SOURCE cpp-httplib libcpp-httplib-dev)

# pugixml: its one source file, compiled here.
add_library(zv_pugixml STATIC ${ZV_PUGIXML_SOURCE}/src/pugixml.cpp)
target_include_directories(zv_pugixml SYSTEM PUBLIC ${ZV_PUGIXML_SOURCE}/src)
# Its own code, not ours: built as its upstream builds it.
target_compile_options(zv_pugixml PRIVATE -w)

# The demo connector: a program of its own by contract, linking none of the
# shell's libraries.
set(ZV_DEMO_TALLY ${ZV_ROOT}/demo/tally)
add_library(zv_demo_tally_connector STATIC
  ${ZV_DEMO_TALLY}/connector.cpp ${ZV_DEMO_TALLY}/tally_requests.cpp ${ZV_DEMO_TALLY}/http_post_windows.cpp)
target_include_directories(zv_demo_tally_connector PUBLIC ${ZV_DEMO_TALLY})
target_include_directories(zv_demo_tally_connector SYSTEM PUBLIC ${ZV_HOST_HEADERS})
target_link_libraries(zv_demo_tally_connector PUBLIC zv_pugixml PRIVATE winhttp)
add_executable(zv_tally_connector ${ZV_DEMO_TALLY}/connector_main_windows.cpp)
target_link_libraries(zv_tally_connector PRIVATE zv_demo_tally_connector shell32)
set_target_properties(zv_tally_connector PROPERTIES OUTPUT_NAME Zentavo-Tally-Connector
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/stage/connector)

# The Tally stand-in, for the tests only (it ships beside the demo, never in
# the installation), and cpp-httplib for it and the tests: upstream's one
# header, which Debian's binary package splits into a header and a library.
add_library(zv_httplib INTERFACE)
target_include_directories(zv_httplib SYSTEM INTERFACE ${ZV_HTTPLIB_SOURCE})
target_link_libraries(zv_httplib INTERFACE ws2_32)
add_executable(tally_standin ${ZV_ROOT}/demo/tally-standin/main.cpp)
target_link_libraries(tally_standin PRIVATE zv_pugixml zv_httplib)
set_target_properties(tally_standin PROPERTIES OUTPUT_NAME tally-standin
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tally-standin)

# The connector built for Windows against the stand-in, through the shell's
# own detection, import and sync: the same cases as on Linux.
zv_windows_test(tally_connector_tests
  SOURCES ${ZV_ROOT}/tests/integration/tally/bundled_connector_test.cpp
  LIBS zv_tally zv_httplib)
target_include_directories(tally_connector_tests SYSTEM PRIVATE ${ZV_HOST_HEADERS})
target_compile_definitions(tally_connector_tests PRIVATE
  ZV_TALLY_STANDIN="$<TARGET_FILE:tally_standin>"
  ZV_STANDALONE_CONNECTOR="$<TARGET_FILE:zv_tally_connector>")
add_dependencies(tally_connector_tests tally_standin zv_tally_connector)

# The printer commands as registered, against Wine's spooler and the private
# CUPS queue of scripts/test-windows.
if(TARGET zv_docrender)
  zv_windows_test(print_commands_tests
    SOURCES tests/print_commands_test.cpp tests/print_document_folder_test.cpp
    LIBS zv_docrender advapi32)
  target_include_directories(print_commands_tests SYSTEM PRIVATE ${ZV_HOST_HEADERS})
endif()

# zentavo.exe's own cases run the connector and the stand-in built here.
if(TARGET shell_e2e_tests)
  add_dependencies(shell_e2e_tests zv_tally_connector tally_standin)
  target_link_libraries(shell_e2e_tests PRIVATE zv_httplib)
endif()
