# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake): the
# routines and korvane-cli.exe, the Win32 window layer, and the tests of both under wine.
enable_language(RC)

# Debian's mingw zlib, linked statically like everything else.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
# Inflate goes through zlib: Debian ships no ISA-L for mingw.
set(KORVANE_INFLATE_USED zlib)
message(STATUS "Inflate back end: ${KORVANE_INFLATE_USED}")

# korvane.ini is not shipped, but it is the program's own once the user makes it; README.md is
# what earlier folders held, and may still stand beside the programs.
set(KORVANE_SHIPPED_FILES korvane.exe korvane-cli.exe README.txt korvane.ini.example korvane.ini
    README.md)
list(JOIN KORVANE_SHIPPED_FILES "/" KORVANE_SHIPPED_FILES_TEXT)

# The resource scripts: MAINICON and the version record of each program, and for the window
# the speed buttons' pictures and the logo.
include(cmake/resources.cmake)
korvane_resource_script(${CMAKE_BINARY_DIR}/korvane.rc korvane "Korvane for GP2X" BITMAPS)
korvane_resource_script(${CMAKE_BINARY_DIR}/korvane-cli.rc korvane-cli
                        "Korvane for GP2X, command line")
set(KORVANE_WINDOWS_RESOURCES ${CMAKE_BINARY_DIR}/korvane.rc)
set(KORVANE_CLI_RESOURCES ${CMAKE_BINARY_DIR}/korvane-cli.rc)
set(pictures ${KORVANE_PICTURE_FILES})
list(TRANSFORM pictures APPEND .bmp)
list(APPEND pictures korvane.ico)
list(TRANSFORM pictures PREPEND ${PROJECT_SOURCE_DIR}/src/app/)
set_source_files_properties(${KORVANE_WINDOWS_RESOURCES} PROPERTIES OBJECT_DEPENDS "${pictures}")
set_source_files_properties(${KORVANE_CLI_RESOURCES} PROPERTIES
    OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/app/korvane.ico)

add_subdirectory(src/support)
add_subdirectory(src/net)
add_subdirectory(src/catalogue)
add_subdirectory(src/inflate)
add_subdirectory(src/archive)
add_subdirectory(src/batch)
add_subdirectory(src/cli)

add_subdirectory(src/winui)
add_subdirectory(src/app)
add_subdirectory(bench/gui)
include(cmake/packaging_windows.cmake)

if(KORVANE_BUILD_TESTS)
    enable_testing()
    include(GoogleTest)
    # GoogleTest from the sources Debian's googletest package ships, built like everything here.
    set(KORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    add_subdirectory(tests)
    add_subdirectory(tests/winui)
endif()
