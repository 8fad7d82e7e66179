# Build settings of the program, in one place. Each is a cache setting so a
# release build can set it on the command line; the defaults serve development.
set(ZV_PRODUCT_NAME "Zentavo" CACHE STRING "Product name shown to the user")
set(ZV_IDENTIFIER "com.velmorant.zentavo" CACHE STRING "Application identifier")
set(ZV_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
# Empty: the SHA-256 of the engine built here (the demo engine), computed at
# build time. A release that ships another engine gives that engine's digest.
set(ZV_EXPECTED_ENGINE_DIGEST "" CACHE STRING "Expected SHA-256 of the shipped engine (64 hex digits)")

# The hosted application: the address the window opens on in cloud mode when
# ZENTAVO_URL does not name another.
set(ZV_HOSTED_URL "https://app.zentavo.com/" CACHE STRING
    "Built-in address of the hosted application")
# The three https origins whose pages may call the program's commands: the
# hosted application, its second address and a further site.
set(ZV_HOSTED_ORIGIN "https://app.zentavo.com" CACHE STRING
    "Allowed https origin: the hosted application (same host as ZV_HOSTED_URL)")
set(ZV_HOSTED_ORIGIN_2 "https://books.zentavo.com" CACHE STRING
    "Allowed https origin: the hosted application's second address")
set(ZV_FURTHER_ORIGIN "https://www.zentavo.com" CACHE STRING
    "Allowed https origin: a further site")
set(ZV_DESCRIPTION "Zentavo — billing, stock and books" CACHE STRING "Application description")
set(ZV_PUBLISHER "Velmorant" CACHE STRING "Publisher")

# Each allowed origin is exactly "https://" and a host, with an optional port
# and nothing after it; the first must name the built-in address's host.
foreach(origin_setting ZV_HOSTED_ORIGIN ZV_HOSTED_ORIGIN_2 ZV_FURTHER_ORIGIN)
  if(NOT "${${origin_setting}}" MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?$")
    message(FATAL_ERROR "${origin_setting} must be an https origin like https://host, not '${${origin_setting}}'")
  endif()
endforeach()
string(REGEX REPLACE "^https://([^:/]+).*$" "\\1" zv_origin_host "${ZV_HOSTED_ORIGIN}")
string(REGEX REPLACE "^[A-Za-z][A-Za-z0-9+.-]*://([^:/?#]+).*$" "\\1" zv_url_host "${ZV_HOSTED_URL}")
if(NOT zv_origin_host STREQUAL zv_url_host)
  message(FATAL_ERROR "ZV_HOSTED_ORIGIN (${ZV_HOSTED_ORIGIN}) must have the host of ZV_HOSTED_URL (${ZV_HOSTED_URL})")
endif()
