# cmake -DENGINE=<file> -DOUTPUT=<header> -P engine_digest.cmake
# Writes the header with the engine's SHA-256; touches it only when it changes
# so the shell is not rebuilt needlessly.
file(SHA256 "${ENGINE}" digest)
set(content "#pragma once\n// Generated from the engine that ships with this build; do not edit.\n#include <string_view>\nnamespace zv::local::build {\ninline constexpr std::string_view expected_engine_digest = \"${digest}\";\n}\n")
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL content)
  file(WRITE "${OUTPUT}" "${content}")
endif()
