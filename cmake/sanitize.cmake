# ZEB_SANITIZE: build the core and the Python modules with AddressSanitizer and
# UndefinedBehaviorSanitizer. tests/sanitize.sh builds with it and runs the test suite with the
# ASan runtime preloaded into the interpreter.
option(ZEB_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# Targets that link zeb_sanitize are instrumented; it is empty unless ZEB_SANITIZE is on.
add_library(zeb_sanitize INTERFACE)
if(ZEB_SANITIZE)
  # float-cast-overflow is undefined behaviour that GCC leaves out of -fsanitize=undefined.
  set(ZEB_SANITIZERS address,undefined,float-cast-overflow)
  # Undefined behaviour aborts instead of printing and carrying on, so that it fails the tests.
  target_compile_options(zeb_sanitize INTERFACE
    -fsanitize=${ZEB_SANITIZERS} -fno-sanitize-recover=undefined,float-cast-overflow
    -fno-omit-frame-pointer -g)
  target_link_options(zeb_sanitize INTERFACE -fsanitize=${ZEB_SANITIZERS})
endif()

# An instrumented module can only be imported by an interpreter that has the ASan runtime
# loaded first. Writes a launcher that preloads it and runs `python`, and stores the launcher's
# path in `out_var` (the build uses it to import the modules for their type stubs).
function(zeb_python_with_asan_runtime python out_var)
  execute_process(
    COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT IS_ABSOLUTE "${runtime}" OR NOT EXISTS "${runtime}")
    message(FATAL_ERROR "ZEB_SANITIZE: ${CMAKE_CXX_COMPILER} does not report a libasan.so "
                        "runtime (the sanitizer build expects GCC)")
  endif()
  set(staging "${CMAKE_CURRENT_BINARY_DIR}/launcher/python-asan")
  file(WRITE "${staging}"
    "#!/bin/sh\n"
    "LD_PRELOAD=\"${runtime}\" ASAN_OPTIONS=detect_leaks=0 exec \"${python}\" \"$@\"\n")
  file(COPY "${staging}" DESTINATION "${CMAKE_CURRENT_BINARY_DIR}"
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                     WORLD_READ WORLD_EXECUTE)
  set(${out_var} "${CMAKE_CURRENT_BINARY_DIR}/python-asan" PARENT_SCOPE)
endfunction()
