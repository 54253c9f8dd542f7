# The portable folder: "cpack -G TGZ" in the build folder gives korvane-VERSION-Linux.tar.gz,
# one folder holding korvane, korvane-cli, the desktop entry with its icon, the example
# settings file and the README.
# Korvane stores the archives it downloads beside itself, so the folder is meant to be unpacked
# somewhere the user owns. Qt 6 comes from the system.
install(TARGETS korvane korvane-cli RUNTIME DESTINATION .)
install(FILES README.md packaging/korvane.png packaging/korvane.ini.example DESTINATION .)
install(PROGRAMS packaging/korvane.desktop packaging/install-desktop-entry.sh DESTINATION .)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME korvane)
set(CPACK_PACKAGE_VENDOR "Korvane project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Keeps a folder of GP2X emulator packages up to date")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME korvane-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME})
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Redraws the checked-in icon and bitmap files from the pictures drawn in code:
#   cmake --build BUILD --target korvane_pictures
add_executable(korvane_write_pictures EXCLUDE_FROM_ALL packaging/write_pictures.cpp)
target_include_directories(korvane_write_pictures PRIVATE ${PROJECT_SOURCE_DIR}/src/ui)
target_link_libraries(korvane_write_pictures PRIVATE korvane::ui)
add_custom_target(korvane_pictures
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
            $<TARGET_FILE:korvane_write_pictures>
            ${PROJECT_SOURCE_DIR}/src/app/korvane.ico ${PROJECT_SOURCE_DIR}/packaging/korvane.png
            ${PROJECT_SOURCE_DIR}/src/app
    DEPENDS korvane_write_pictures
    COMMENT "Drawing the icon and bitmap files"
    VERBATIM)

# The Windows resource script is only compiled on Windows; llvm-rc checks it everywhere.
find_program(KORVANE_LLVM_RC NAMES llvm-rc llvm-rc-14)
if(KORVANE_BUILD_TESTS AND KORVANE_LLVM_RC)
    include(cmake/resources.cmake)
    korvane_resource_script(${CMAKE_BINARY_DIR}/packaging/korvane.rc korvane "Korvane for GP2X"
                            BITMAPS)
    korvane_resource_script(${CMAKE_BINARY_DIR}/packaging/korvane-cli.rc korvane-cli
                            "Korvane for GP2X, command line")
    foreach(program korvane korvane-cli)
        add_test(NAME version_record_${program}
            COMMAND ${CMAKE_COMMAND} -DRC=${KORVANE_LLVM_RC}
                    -DSCRIPT=${CMAKE_BINARY_DIR}/packaging/${program}.rc
                    -DOUT=${CMAKE_BINARY_DIR}/packaging/${program}.res -DPROGRAM=${program}
                    -P ${PROJECT_SOURCE_DIR}/packaging/check_version_record.cmake)
    endforeach()
endif()

if(KORVANE_BUILD_TESTS)
    add_test(NAME portable_folder
        COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DCPACK=${CMAKE_CPACK_COMMAND}
                -DSHIPPED=${KORVANE_SHIPPED_FILES_TEXT}
                -P ${PROJECT_SOURCE_DIR}/packaging/check_portable_folder.cmake)
endif()
