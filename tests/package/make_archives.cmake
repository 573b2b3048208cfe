# Makes the release archives afresh into OUT, as the package target does: cmake -DCONFIG=<build
# folder>/CPackConfig.cmake -DOUT=<folder> -P make_archives.cmake
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${CONFIG} -B ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cpack failed: ${status}")
endif()
