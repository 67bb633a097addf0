# Compile options shared by every target of the project.
add_library(quarrow_options INTERFACE)
target_compile_options(quarrow_options INTERFACE -Wall -Wextra -Werror)
target_include_directories(quarrow_options INTERFACE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include)
# No absolute build path in a binary: source files are named from the repository's root, build files from
# "build/", in debug information and in __FILE__ alike.
target_compile_options(quarrow_options INTERFACE -ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                                                 -ffile-prefix-map=${CMAKE_BINARY_DIR}/=build/)

if(WIN32)
    # The DLL and the test programs carry their runtime inside: no compiler runtime DLL beside them.
    target_link_options(quarrow_options INTERFACE -static -static-libgcc -static-libstdc++)
    target_compile_definitions(quarrow_options INTERFACE UNICODE _UNICODE _WIN32_WINNT=0x0A00 WINVER=0x0A00)
endif()

if(QUARROW_SANITIZE STREQUAL "address")
    target_compile_options(quarrow_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
                                                     -fno-omit-frame-pointer)
    target_link_options(quarrow_options INTERFACE -fsanitize=address,undefined)
elseif(QUARROW_SANITIZE STREQUAL "fuzzer")
    # Every target carries libFuzzer's coverage instrumentation; only the fuzz targets link its main.
    target_compile_options(quarrow_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                                     -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(quarrow_options INTERFACE -fsanitize=address,undefined)
elseif(QUARROW_SANITIZE STREQUAL "thread")
    target_compile_options(quarrow_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(quarrow_options INTERFACE -fsanitize=thread)
endif()

if(QUARROW_COVERAGE)
    # gcov counters for `./do coverage`; atomic updates, since the capture thread runs beside the host's.
    target_compile_options(quarrow_options INTERFACE --coverage -fprofile-update=atomic)
    target_link_options(quarrow_options INTERFACE --coverage)
endif()

# Lock preconditions (platform/checked_mutex.hpp) are checked in the debug and sanitizer builds.
if(QUARROW_SANITIZE OR CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_definitions(quarrow_options INTERFACE QUARROW_CHECK_LOCKS)
endif()
