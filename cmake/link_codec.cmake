# quorvex_link_codec(TARGET SHARED ARCHIVE): links a codec library into TARGET. A program whose
# property QUORVEX_STATIC_CODECS is set links the codec's static archive ARCHIVE, where the system
# has one, rather than loading its shared library SHARED at every start (a noticeable share of a
# short run of `quorvex unzip`). Everything else links the shared library.
function(quorvex_link_codec target shared archive)
  string(MAKE_C_IDENTIFIER "QUORVEX_STATIC_${archive}" found)
  find_library(${found} NAMES ${archive})
  if(${found} AND NOT CMAKE_CROSSCOMPILING)
    target_link_libraries(${target} PRIVATE
      "$<IF:$<BOOL:$<TARGET_PROPERTY:QUORVEX_STATIC_CODECS>>,${${found}},${shared}>")
  else()
    target_link_libraries(${target} PRIVATE ${shared})
  endif()
endfunction()
