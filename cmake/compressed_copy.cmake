# compressed_copy(TARGET SOURCE)
# SOURCE, gzipped as man-db and Debian's policy expect installed pages and
# changelogs, into the current build folder under SOURCE's name plus ".gz";
# the target TARGET makes it with every build.
find_program(GZIP_PROGRAM gzip REQUIRED)

function(compressed_copy target source)
  get_filename_component(name ${source} NAME)
  # -n leaves out the name and the time, so the same text gives the same bytes.
  add_custom_command(OUTPUT ${name}.gz
                     COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} > ${name}.gz
                     DEPENDS ${source})
  add_custom_target(${target} ALL DEPENDS ${name}.gz)
endfunction()
