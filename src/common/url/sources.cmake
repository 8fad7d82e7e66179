# The URL parser's sources, for every build that compiles it (the program,
# the Windows build and the fuzz targets).
set(ZV_URL_SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/url.cpp
  ${CMAKE_CURRENT_LIST_DIR}/url_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/host_parser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ip_address.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idna.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idna_symbols.cpp
  ${CMAKE_CURRENT_LIST_DIR}/idna_letters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/punycode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/percent_encode.cpp
  ${CMAKE_CURRENT_LIST_DIR}/form_urlencoded.cpp
)
