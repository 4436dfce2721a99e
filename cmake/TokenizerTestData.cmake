# penwhisk_unpack_tokenizer_data(TARGET <name> DIR <folder>)
# The real Llama 3 and Qwen2 tokenizer files ship compressed under tests/runtime/tokenizer/data;
# this unpacks them into <folder>/llama3 and <folder>/qwen2 when <name> is built.
function(penwhisk_unpack_tokenizer_data)
  cmake_parse_arguments(U "" "TARGET;DIR" "" ${ARGN})
  file(MAKE_DIRECTORY ${U_DIR})
  set(unpacked)
  foreach(family llama3 qwen2)
    set(archive ${PROJECT_SOURCE_DIR}/tests/runtime/tokenizer/data/${family}.tar.xz)
    add_custom_command(
      OUTPUT ${U_DIR}/${family}/tokenizer.json
      COMMAND ${CMAKE_COMMAND} -E tar xJf ${archive}
      COMMAND ${CMAKE_COMMAND} -E touch ${U_DIR}/${family}/tokenizer.json
      WORKING_DIRECTORY ${U_DIR}
      DEPENDS ${archive}
      COMMENT "Unpacking the ${family} tokenizer test data")
    list(APPEND unpacked ${U_DIR}/${family}/tokenizer.json)
  endforeach()
  add_custom_target(${U_TARGET} DEPENDS ${unpacked})
endfunction()
