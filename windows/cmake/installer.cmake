# The Windows installer (windows/installer/zentavo.nsi, made with NSIS's
# makensis on this Linux machine), the program's side of running it, and
# the installer's tests under Wine. Included from windows/CMakeLists.txt.

if(NOT TARGET zv_updates)
  return()  # no zentavo.exe in this build (the build says why)
endif()

# How the update check runs the installer on Windows.
target_sources(zv_updates PRIVATE ${ZV_SRC}/updates/installer_runs_windows.cpp)

set(ZV_INSTALLER_DIR ${CMAKE_CURRENT_LIST_DIR}/../installer)
find_program(ZV_MAKENSIS makensis)
find_program(ZV_MINISIGN minisign)
if(NOT ZV_MAKENSIS OR NOT ZV_MINISIGN)
  message(WARNING "The installer's tests are not built: makensis or minisign is missing "
                  "(scripts/install-deps installs nsis and minisign)")
  return()
endif()

# The program's test build: its manifest addresses, key and version come
# from the test (tests/e2e/update_test_config.cpp); the rest is zentavo.exe.
add_executable(zentavo-update-test WIN32 ${ZV_SRC}/main/main.cpp ${ZV_ROOT}/tests/e2e/update_test_config.cpp
                                         ${CMAKE_BINARY_DIR}/generated/zentavo.rc)
target_include_directories(zentavo-update-test SYSTEM PRIVATE ${ZV_HOST_HEADERS})
target_link_libraries(zentavo-update-test PRIVATE zv_app)

# Two releases of that build with the WebView2 test double as their loader,
# the newer one signed with a key of the tests' own.
set(zv_test_releases ${CMAKE_BINARY_DIR}/installer-test)
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$" _ "${PROJECT_VERSION}")
math(EXPR zv_next_patch "${CMAKE_MATCH_3} + 1")
set(ZV_TEST_NEWER_VERSION "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${zv_next_patch}")
add_custom_command(OUTPUT ${zv_test_releases}/stamp
  COMMAND ${ZV_INSTALLER_DIR}/make-test-installers ${zv_test_releases} $<TARGET_FILE:zentavo-update-test>
          $<TARGET_FILE:webview2_double> ${PROJECT_VERSION} ${ZV_TEST_NEWER_VERSION}
  DEPENDS zentavo-update-test webview2_double ${ZV_INSTALLER_DIR}/zentavo.nsi
          ${ZV_INSTALLER_DIR}/build-installer ${ZV_INSTALLER_DIR}/make-test-installers
  COMMENT "Making the installer tests' releases" VERBATIM)
add_custom_target(installer_test_releases ALL DEPENDS ${zv_test_releases}/stamp)

# Installing, updating over an older release, a swap cut short, two
# installers at once, uninstalling; and the update check end to end.
zv_windows_test(install_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/install_test.cpp
                LIBS zv_common ole32 shell32 uuid advapi32 ws2_32)
zv_windows_test(update_e2e_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/../tests/update_e2e_test.cpp
                LIBS zv_common ole32 shell32 uuid advapi32 ws2_32)
foreach(zv_test install_tests update_e2e_tests)
  target_include_directories(${zv_test} SYSTEM PRIVATE ${ZV_HOST_HEADERS})
  target_compile_definitions(${zv_test} PRIVATE ZV_TEST_VERSION="${PROJECT_VERSION}"
                             ZV_TEST_NEWER_VERSION="${ZV_TEST_NEWER_VERSION}")
  add_dependencies(${zv_test} installer_test_releases)
endforeach()
