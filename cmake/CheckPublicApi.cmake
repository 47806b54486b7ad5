# The public surface of libvellora, run as a test (`cmake -P` with SOURCE_DIR
# and LIBRARY set): no public header includes a private (_p.h) or an intrinsics
# header, the application includes none of the core's private headers, and the
# library exports none of its internals and none of the functions of the
# libraries it uses.
file(GLOB_RECURSE headers RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/core/*.h)
list(FILTER headers EXCLUDE REGEX "_p\\.h$")
set(failures "")
foreach(header IN LISTS headers)
  file(STRINGS ${SOURCE_DIR}/${header} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "_p\\.h[\">]" OR line MATCHES "[a-z]*intrin\\.h>" OR line MATCHES "<cpuid\\.h>")
      string(APPEND failures "${header}: ${line}\n")
    endif()
  endforeach()
endforeach()

# The application uses the core's public headers only.
file(GLOB_RECURSE app_sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/app/*.h ${SOURCE_DIR}/app/*.cpp)
foreach(source IN LISTS app_sources)
  file(STRINGS ${SOURCE_DIR}/${source} includes REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS includes)
    if(line MATCHES "\"core/[^\"]*_p\\.h\"")
      string(APPEND failures "${source}: ${line}\n")
    endif()
  endforeach()
endforeach()

execute_process(COMMAND nm -D --defined-only -C ${LIBRARY}
  OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
foreach(symbol IN LISTS symbols)
  # Helpers of private headers live in namespaces named ...Detail.
  if(symbol MATCHES "Vellora::[A-Za-z]*Detail::" OR symbol MATCHES "anonymous namespace")
    string(APPEND failures "exported: ${symbol}\n")
  endif()
  # A function of a library it uses, defined here, would take the place of
  # the library's own for every user of that library in the process.
  if(symbol MATCHES " (jpeg_|jinit_|png_|_?TIFF|_?cms|libraw_|isal_)[A-Za-z0-9_]*$")
    string(APPEND failures "exported as a library's own: ${symbol}\n")
  endif()
endforeach()

if(failures)
  message(FATAL_ERROR "Public surface of libvellora:\n${failures}")
endif()
