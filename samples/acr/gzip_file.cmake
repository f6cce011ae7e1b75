# cmake -DIN=<text file> -DOUT=<gzip file> -P gzip_file.cmake
file(ARCHIVE_CREATE OUTPUT ${OUT} PATHS ${IN} FORMAT raw COMPRESSION GZip)
