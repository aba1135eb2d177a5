# The installed shape of quarvel-host, run as a user runs it: where the program
# finds its plug-in (beside it, or in the installed folder from its real
# location, and never in the build tree), and a standard output that cannot be
# written. Run as cmake -DHOST=... -DPLUGIN=... -DSAMPLE=... -DWORK=...
#   -DPLUGIN_DIR=<plug-in folder relative to the program> -DBUILD_DIR=<or empty> -P
function(expect what result output want_result want_output)
  if(NOT "${result}" STREQUAL "${want_result}" OR NOT "${output}" MATCHES "${want_output}")
    message(FATAL_ERROR "${what}: exit ${result} (wanted ${want_result}), output:\n${output}\n(wanted ${want_output})")
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
get_filename_component(host_name "${HOST}" NAME)
get_filename_component(plugin_name "${PLUGIN}" NAME)

# No path of the build is compiled into the program (BUILD_DIR is empty for
# builds that carry debug information).
if(BUILD_DIR)
  file(READ "${HOST}" program HEX)
  string(HEX "${BUILD_DIR}" build_hex)
  string(FIND "${program}" "${build_hex}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "${HOST} holds the build folder ${BUILD_DIR}")
  endif()
endif()

# Alone, the program finds no plug-in, and says where it looked.
file(COPY "${HOST}" DESTINATION "${WORK}/alone")
execute_process(COMMAND "${WORK}/alone/${host_name}" list "${SAMPLE}" RESULT_VARIABLE rc ERROR_VARIABLE err)
expect("program alone" "${rc}" "${err}" 2 "no plug-in found")

# Beside the program.
file(COPY "${HOST}" "${PLUGIN}" DESTINATION "${WORK}/beside")
execute_process(COMMAND "${WORK}/beside/${host_name}" list "${SAMPLE}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
expect("plug-in beside the program" "${rc}" "${out}" 0 "textures/stone.dds")

# Installed: bin/ and the plug-in folder, reached through a link to the program.
file(COPY "${HOST}" DESTINATION "${WORK}/prefix/bin")
file(COPY "${PLUGIN}" DESTINATION "${WORK}/prefix/bin/${PLUGIN_DIR}")
file(CREATE_LINK "${WORK}/prefix/bin/${host_name}" "${WORK}/link-to-host" SYMBOLIC)
execute_process(COMMAND "${WORK}/link-to-host" list "${SAMPLE}" RESULT_VARIABLE rc OUTPUT_VARIABLE out)
expect("installed plug-in folder" "${rc}" "${out}" 0 "textures/stone.dds")
execute_process(COMMAND "${WORK}/link-to-host" --version RESULT_VARIABLE rc OUTPUT_VARIABLE out)
expect("version" "${rc}" "${out}" 0 "quarvel-host [0-9.]+\nplug-in [0-9.]+ ")

# A standard output that takes nothing.
if(EXISTS /dev/full)
  execute_process(COMMAND "${WORK}/beside/${host_name}" list "${SAMPLE}" OUTPUT_FILE /dev/full
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  expect("list > /dev/full" "${rc}" "${err}" 2 "cannot write to standard output: No space left on device")
endif()
file(REMOVE_RECURSE "${WORK}")
