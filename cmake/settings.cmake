# Build settings of the program, in one place. Each is a cache setting so a
# release build can set it on the command line; the defaults serve development.
set(ZV_PRODUCT_NAME "Zentavo" CACHE STRING "Product name shown to the user")
set(ZV_IDENTIFIER "com.velmorant.zentavo" CACHE STRING "Application identifier")
set(ZV_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
# Empty: the SHA-256 of the engine built here (the demo engine), computed at
# build time. A release that ships another engine gives that engine's digest.
set(ZV_EXPECTED_ENGINE_DIGEST "" CACHE STRING "Expected SHA-256 of the shipped engine (64 hex digits)")
