# cmake -DENGINE=<file> -DOUTPUT=<header> [-DDIGEST=<hex>] -P engine_digest.cmake
# Writes the header with the engine's SHA-256 (or the digest given, for a
# release that ships an engine built elsewhere); touches it only when it
# changes so the shell is not rebuilt needlessly.
if(DIGEST)
  string(TOLOWER "${DIGEST}" digest)
  if(NOT digest MATCHES "^[0-9a-f]+$" OR NOT digest MATCHES "^................................................................$")
    message(FATAL_ERROR "ZV_EXPECTED_ENGINE_DIGEST must be 64 hexadecimal digits")
  endif()
else()
  file(SHA256 "${ENGINE}" digest)
endif()
set(content "#pragma once\n// Generated from the engine that ships with this build; do not edit.\n#include <string_view>\nnamespace zv::local::build {\ninline constexpr std::string_view expected_engine_digest = \"${digest}\";\n}\n")
include(${CMAKE_CURRENT_LIST_DIR}/write_if_changed.cmake)
zv_write_if_changed("${OUTPUT}" "${content}")
