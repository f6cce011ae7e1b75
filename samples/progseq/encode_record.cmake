# cmake -DPROTOC=<protoc> -DPROTO_DIR=<dir> -DPROTO=<file> -DMESSAGE=<type>
#       -DIN=<text> -DOUT=<gzip file> -P encode_record.cmake
# Encodes a record given in protobuf text form and writes it
# gzip-compressed. Comment lines are the text format's own.
set(binary ${OUT}.bin)
execute_process(
  COMMAND ${PROTOC} --proto_path=${PROTO_DIR} --encode=${MESSAGE} ${PROTO}
  INPUT_FILE ${IN}
  OUTPUT_FILE ${binary}
  ERROR_VARIABLE error
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${binary})
  message(FATAL_ERROR "${IN}: cannot be encoded as ${MESSAGE}: ${error}")
endif()
file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${binary} FORMAT raw COMPRESSION GZip)
file(REMOVE ${binary})
