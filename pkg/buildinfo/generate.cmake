# Writes the build-info source: cmake -DSOURCE_DIR=... -DVERSION=... -DINPUT=... -DOUTPUT=...
# -P generate.cmake. Runs at every build; the output is rewritten only when its text
# changes, so an unchanged commit recompiles nothing.
set(ATT_VERSION "${VERSION}")
set(ATT_BUILD_ID "unknown")
find_program(GIT_EXECUTABLE git)
if(GIT_EXECUTABLE)
  execute_process(
    COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse --short HEAD
    OUTPUT_VARIABLE commit
    ERROR_QUIET
    RESULT_VARIABLE rc
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  # Only a hash goes into the source text (and into a metric label).
  if(rc EQUAL 0 AND commit MATCHES "^[0-9a-f]+$")
    set(ATT_BUILD_ID "${commit}")
  endif()
endif()
configure_file("${INPUT}" "${OUTPUT}" @ONLY)
