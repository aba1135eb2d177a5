# Checks the Linux plug-in's dynamic symbol table and needed libraries:
# exactly the eight exports are defined, and only libc and the loader are needed.
# Run as: cmake -DPLUGIN=... -DREADELF=... [-DSANITIZED=<QUARVEL_SANITIZE>] -P check_exports.cmake
# (a sanitizer build may also need the sanitizer runtimes).
if(NOT READELF)
  find_program(READELF readelf REQUIRED)
endif()
execute_process(COMMAND ${READELF} --wide --dyn-syms ${PLUGIN} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PLUGIN}")
endif()
# Lines: Num: Value Size Type Bind Vis Ndx Name; defined symbols have a numeric Ndx.
string(REPLACE "\n" ";" lines "${symbols}")
set(defined "")
foreach(line IN LISTS lines)
  if(line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ +[A-Z_]+ +(GLOBAL|WEAK|GNU_UNIQUE) +[A-Z]+ +[0-9]+ +([^ @]+)")
    list(APPEND defined "${CMAKE_MATCH_2}")
  endif()
endforeach()
list(SORT defined)
set(expected CanYouHandleThisFile CloseArchive GetPackerCaps OpenArchive ProcessFile ReadHeader
             SetChangeVolProc SetProcessDataProc)
if(NOT defined STREQUAL expected)
  message(FATAL_ERROR "exported: ${defined}\nexpected: ${expected}")
endif()

execute_process(COMMAND ${READELF} --dynamic ${PLUGIN} OUTPUT_VARIABLE dynamic)
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[([^]]+)\\]" needed_lines "${dynamic}")
foreach(line IN LISTS needed_lines)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" library "${line}")
  if(SANITIZED AND library MATCHES "^lib(asan|ubsan|lsan|tsan|stdc\\+\\+|m|gcc_s)\\.so")
    continue()
  endif()
  if(NOT library MATCHES "^(libc\\.so\\.6|ld-linux-x86-64\\.so\\.2)$")
    message(FATAL_ERROR "the plug-in needs ${library}")
  endif()
endforeach()
message(STATUS "exports: ${defined}")
