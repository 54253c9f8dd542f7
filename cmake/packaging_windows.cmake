# The Windows portable folder: "cpack -G ZIP" in the build folder gives
# korvane-VERSION-Windows.zip, one folder holding korvane.exe, korvane-cli.exe, the example
# settings file and a README for Windows users. Both programs are linked statically and need
# only the system's DLLs. Korvane stores the archives it downloads beside itself, so the folder
# is meant to be unpacked somewhere the user owns.
install(TARGETS korvane korvane-cli RUNTIME DESTINATION .)
# Plain text with CR LF line ends, as Notepad of any age shows it.
configure_file(packaging/README-windows.txt ${CMAKE_BINARY_DIR}/packaging/README.txt
               @ONLY NEWLINE_STYLE CRLF)
configure_file(packaging/korvane.ini.example ${CMAKE_BINARY_DIR}/packaging/korvane.ini.example
               @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/packaging/README.txt
              ${CMAKE_BINARY_DIR}/packaging/korvane.ini.example DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "Korvane project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps a folder of GP2X emulator packages up to date")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME korvane-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

if(KORVANE_BUILD_TESTS)
    add_test(NAME portable_folder
        COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DCPACK=${CMAKE_CPACK_COMMAND}
                -DSHIPPED=${KORVANE_SHIPPED_FILES_TEXT} -DOBJDUMP=${CMAKE_OBJDUMP}
                -P ${PROJECT_SOURCE_DIR}/packaging/check_portable_folder_windows.cmake)
endif()
