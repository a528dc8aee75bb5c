# Runs PROGRAM in DIR (under RUNNER, its words split at |, when given) and
# shows its exit status and the file it wrote.
string(REPLACE "|" ";" runner "${RUNNER}")
execute_process(COMMAND ${runner} ${PROGRAM} WORKING_DIRECTORY ${DIR}
  RESULT_VARIABLE status OUTPUT_VARIABLE console)
string(REGEX REPLACE "\r" "\n" console "${console}")
string(REGEX MATCH "[^\n]*\n?$" last "${console}")
message("${last}")
message("exit status: ${status}")
if(EXISTS ${DIR}/AUTOFILE.DAT)
  file(READ ${DIR}/AUTOFILE.DAT written)
  string(REPLACE "\r\n" "\n" written "${written}")
  message("--- ${DIR}/AUTOFILE.DAT ---\n${written}")
endif()
