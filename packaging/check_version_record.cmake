# Compiles the Windows resource script with llvm-rc and checks the version record it yields:
#   cmake -DRC=llvm-rc -DSCRIPT=korvane.rc -DOUT=korvane.res -DPROGRAM=korvane
#         -P check_version_record.cmake
cmake_minimum_required(VERSION 3.25)
# "--" ends the options: llvm-rc takes a path such as /check/... for its /C option.
execute_process(COMMAND ${RC} /FO ${OUT} -- ${SCRIPT} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${RC} could not compile ${SCRIPT}")
endif()
file(READ ${OUT} res HEX)

# The text as it stands in the compiled record: UTF-16LE, as hex.
function(utf16 text out)
    string(HEX "${text}" hex)
    string(REGEX REPLACE "(..)" "\\100" wide "${hex}")
    set(${out} ${wide} PARENT_SCOPE)
endfunction()

set(failures "")
function(expect what pattern)
    if(NOT res MATCHES "${pattern}")
        set(failures "${failures}\n  ${what}" PARENT_SCOPE)
    endif()
endfunction()

# VS_FIXEDFILEINFO: signature, structure version, then file and product version, high and low
# words of each: 1.0.0.0 twice.
string(CONCAT fixed "bd04effe00000100" "0000010000000000" "0000010000000000")
expect("numeric file and product version 1.0.0.0" "${fixed}")
utf16("041504E2" block)
expect("string table for Polish, code page 1250" "${block}")
foreach(pair "FileVersion=0.0.1.0" "ProductVersion=1.0.0.0" "OriginalFilename=${PROGRAM}.exe")
    string(REPLACE "=" ";" pair "${pair}")
    list(GET pair 0 key)
    list(GET pair 1 value)
    utf16("${key}" wideKey)
    utf16("${value}" wideValue)
    # The key, its terminating zero, padding to a 4-byte boundary, the value.
    expect("${key} \"${value}\"" "${wideKey}0000(0000)?${wideValue}0000")
endforeach()
utf16("Translation" translation)
expect("translation 0x0415, 1250" "${translation}0000(0000)?1504e204")
# The icon: a group of pictures named MAINICON.
utf16("MAINICON" icon)
expect("MAINICON" "${icon}")

if(failures)
    message(FATAL_ERROR "the version record of ${SCRIPT} lacks:${failures}")
endif()
message(STATUS "version record of ${SCRIPT}: as expected")
