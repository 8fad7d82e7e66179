# Local mode on Windows: the platform pieces the local runtime needs (waits on
# a process's end, processes of an earlier run) and the runtime's Windows
# files, then its tests under Wine with stand-ins for MariaDB for Windows.
# Included from windows/CMakeLists.txt once zv_platform and zv_local exist.

target_sources(zv_platform PRIVATE
  ${ZV_SRC}/platform/process/process_descriptor_windows.cpp
  ${ZV_SRC}/platform/process/process_identity_windows.cpp)

if(TARGET zv_local)
  target_sources(zv_local PRIVATE
    ${ZV_SRC}/local/database_install_windows.cpp
    ${ZV_SRC}/local/left_over_servers_windows.cpp)

  # One stand-in program; the tests copy it under the names of MariaDB for
  # Windows' programs and the engine's.
  add_executable(local_mariadb_fixture ${CMAKE_CURRENT_LIST_DIR}/../tests/local_mariadb_fixture.cpp)
  target_link_libraries(local_mariadb_fixture PRIVATE ws2_32 shell32)
  add_executable(local_start_helper ${CMAKE_CURRENT_LIST_DIR}/../tests/local_start_helper.cpp)
  target_link_libraries(local_start_helper PRIVATE zv_local)
  zv_windows_test(local_runtime_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/local_runtime_test.cpp
            ${CMAKE_CURRENT_LIST_DIR}/../tests/local_process_test.cpp
    LIBS zv_local advapi32)
  add_dependencies(local_runtime_tests local_mariadb_fixture local_start_helper)
endif()
