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

# Updates: the two release-manifest addresses, tried in this order (the
# product's site, then the maker's), and the Minisign public key every
# installer must be signed with: the Base64 text of the two-line public-key
# file (152 characters). A release build sets its own key.
set(ZV_UPDATE_MANIFEST_URLS
    "https://www.zentavo.com/download/latest.json;https://www.velmorant.com/zentavo/download/latest.json"
    CACHE STRING "The two release-manifest addresses, separated by ';'")
set(ZV_UPDATE_PUBLIC_KEY
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMjU0N0UwQ0ZCNzQ4MzIxMgpSV1FTTWtpM3orQkhKWXhGRHppbmZQblBCMnhMeW50Q3R1UWVQYTF5bitnL0NrVUsyb096SWRNdwo="
    CACHE STRING "Minisign public key for installers: Base64 of the two-line public-key file")
# What the manifest names this build's installers by.
string(TOLOWER "linux-${CMAKE_SYSTEM_PROCESSOR}" zv_release_platform)
set(ZV_RELEASE_PLATFORM "${zv_release_platform}" CACHE STRING "Platform name of this build in release manifests")

list(LENGTH ZV_UPDATE_MANIFEST_URLS zv_manifest_count)
if(NOT zv_manifest_count EQUAL 2)
  message(FATAL_ERROR "ZV_UPDATE_MANIFEST_URLS must hold exactly two addresses separated by ';'")
endif()
foreach(zv_manifest_url ${ZV_UPDATE_MANIFEST_URLS})
  # https only; plain http is accepted for loopback servers, which tests use.
  if(NOT zv_manifest_url MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/[^\" \\\\]*$" AND
     NOT zv_manifest_url MATCHES "^http://(127\\.0\\.0\\.1|localhost|\\[::1\\])(:[0-9]+)?/[^\" \\\\]*$")
    message(FATAL_ERROR "ZV_UPDATE_MANIFEST_URLS: '${zv_manifest_url}' is not an https address")
  endif()
endforeach()
list(GET ZV_UPDATE_MANIFEST_URLS 0 ZV_UPDATE_MANIFEST_URL_1)
list(GET ZV_UPDATE_MANIFEST_URLS 1 ZV_UPDATE_MANIFEST_URL_2)
if(NOT ZV_UPDATE_PUBLIC_KEY MATCHES "^[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "ZV_UPDATE_PUBLIC_KEY must be Base64 text of a Minisign public-key file")
endif()

# The prefix every Tally sync key begins with: four lower-case letters and
# "_". The web application hands out keys with this same prefix.
set(ZV_SYNC_TOKEN_PREFIX "zvsk_" CACHE STRING "Prefix of Tally sync keys: four lower-case letters and '_'")
if(NOT ZV_SYNC_TOKEN_PREFIX MATCHES "^[a-z][a-z][a-z][a-z]_$")
  message(FATAL_ERROR "ZV_SYNC_TOKEN_PREFIX must be four lower-case letters followed by '_', not '${ZV_SYNC_TOKEN_PREFIX}'")
endif()
