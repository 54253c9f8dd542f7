# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake): the
# routines and korvane-cli.exe, the Win32 window layer, and the tests of both under wine.
enable_language(RC)

# Debian's mingw zlib, linked statically like everything else.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
# Inflate goes through zlib: Debian ships no ISA-L for mingw.
set(KORVANE_INFLATE_USED zlib)
message(STATUS "Inflate back end: ${KORVANE_INFLATE_USED}")

set(KORVANE_SHIPPED_FILES korvane.exe korvane-cli.exe README.md)
list(JOIN KORVANE_SHIPPED_FILES "/" KORVANE_SHIPPED_FILES_TEXT)

add_subdirectory(src/support)
add_subdirectory(src/net)
add_subdirectory(src/catalogue)
add_subdirectory(src/inflate)
add_subdirectory(src/archive)
add_subdirectory(src/batch)
add_subdirectory(src/cli)

# The resource script: MAINICON, the speed buttons' pictures, the logo and the version record.
configure_file(${PROJECT_SOURCE_DIR}/src/app/korvane.rc.in ${CMAKE_BINARY_DIR}/korvane.rc @ONLY)
set(KORVANE_WINDOWS_RESOURCES ${CMAKE_BINARY_DIR}/korvane.rc)
set(pictures korvane.ico speedbutton1.bmp speedbutton2.bmp speedbutton3.bmp speedbutton4.bmp
             aboutlogo.bmp)
list(TRANSFORM pictures PREPEND ${PROJECT_SOURCE_DIR}/src/app/)
set_source_files_properties(${KORVANE_WINDOWS_RESOURCES} PROPERTIES OBJECT_DEPENDS "${pictures}")

add_subdirectory(src/winui)
add_subdirectory(src/app)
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
