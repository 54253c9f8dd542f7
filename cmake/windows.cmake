# The Windows build, cross-compiled with mingw-w64 (cmake/mingw-w64-x86_64.cmake): the Win32
# window layer, its tests under wine, and what of korvane.exe can be compiled before the
# routines build for Windows.
enable_language(RC)

# The resource script: MAINICON, the speed buttons' pictures, the logo and the version record.
configure_file(${PROJECT_SOURCE_DIR}/src/app/korvane.rc.in ${CMAKE_BINARY_DIR}/korvane.rc @ONLY)
set(KORVANE_WINDOWS_RESOURCES ${CMAKE_BINARY_DIR}/korvane.rc)
set(pictures korvane.ico speedbutton1.bmp speedbutton2.bmp speedbutton3.bmp speedbutton4.bmp
             aboutlogo.bmp)
list(TRANSFORM pictures PREPEND ${PROJECT_SOURCE_DIR}/src/app/)
set_source_files_properties(${KORVANE_WINDOWS_RESOURCES} PROPERTIES OBJECT_DEPENDS "${pictures}")

add_subdirectory(src/winui)
add_subdirectory(src/app)

if(KORVANE_BUILD_TESTS)
    enable_testing()
    include(GoogleTest)
    # GoogleTest from the sources Debian's googletest package ships, built like everything here.
    set(KORVANE_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest's sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KORVANE_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    add_subdirectory(tests/winui)
endif()
