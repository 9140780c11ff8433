# Builds the web interface into OUT_DIR (cmake -P script, run by the build).
#   -DUI_DIR=… -DOUT_DIR=… -DSTAMP=…
if(NOT EXISTS "${UI_DIR}/node_modules")
  message(FATAL_ERROR
    "The interface's packages are not installed (${UI_DIR}/node_modules is missing): run scripts/setup first.")
endif()
find_program(NPM npm)
if(NOT NPM)
  message(FATAL_ERROR "npm was not found: Node.js 20 and npm are needed to build the interface; run scripts/setup.")
endif()
execute_process(
  COMMAND ${NPM} run --silent build -- --outDir "${OUT_DIR}" --emptyOutDir --logLevel warn
  WORKING_DIRECTORY "${UI_DIR}"
  COMMAND_ERROR_IS_FATAL ANY)
file(TOUCH "${STAMP}")
