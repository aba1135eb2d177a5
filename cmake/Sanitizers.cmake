# Sanitizers for every target of a build: QUARVEL_SANITIZE=address,undefined or
# thread. A finding ends the program, so a test that trips one fails. Targets
# that need to know (the export check) read this option, never the flags.
set(QUARVEL_SANITIZE "" CACHE STRING "Sanitizers for every target: address,undefined or thread")
set_property(CACHE QUARVEL_SANITIZE PROPERTY STRINGS "" "address,undefined" "thread")
if(QUARVEL_SANITIZE STREQUAL "address,undefined")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUARVEL_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(QUARVEL_SANITIZE)
  message(FATAL_ERROR "QUARVEL_SANITIZE is address,undefined or thread, not '${QUARVEL_SANITIZE}'")
endif()

# libFuzzer's coverage in every target; only the fuzz programs link its driver.
if(QUARVEL_BUILD_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
