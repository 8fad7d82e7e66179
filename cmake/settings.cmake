# Build settings of the program, in one place. Each is a cache setting so a
# release build can set it on the command line; the defaults serve development.
set(ZV_PRODUCT_NAME "Zentavo" CACHE STRING "Product name shown to the user")
set(ZV_IDENTIFIER "com.velmorant.zentavo" CACHE STRING "Application identifier")
set(ZV_VERSION "${PROJECT_VERSION}" CACHE STRING "Application version")
