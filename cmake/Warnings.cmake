# One warning set for every target of the project.
add_library(quarvel_warnings INTERFACE)
target_compile_options(quarvel_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wold-style-cast -Wnon-virtual-dtor -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough)
if(QUARVEL_WERROR)
  target_compile_options(quarvel_warnings INTERFACE -Werror)
endif()
