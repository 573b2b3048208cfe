# Writes SOURCE, a source file in UTF-8, to OUTPUT in code page 866, for a compiler whose only
# execution character set is UTF-8. OUTPUT begins with a #line that names SOURCE, so that
# diagnostics and debugging information point at the file a developer edits.
get_filename_component(folder ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${folder})
execute_process(COMMAND ${ICONV} -f UTF-8 -t CP866 INPUT_FILE ${SOURCE} OUTPUT_FILE ${OUTPUT}.tmp
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${OUTPUT}.tmp)
  message(FATAL_ERROR "${SOURCE}: not convertible to code page 866")
endif()
file(READ ${OUTPUT}.tmp text)
file(WRITE ${OUTPUT} "#line 1 \"${SOURCE}\"\n${text}")
file(REMOVE ${OUTPUT}.tmp)
