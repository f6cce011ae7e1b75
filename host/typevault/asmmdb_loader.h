#pragma once
// The loader of assembler-database files ("<device>_asmm.ddb", protobuf
// text format against host/typevault/typevault.proto). It feeds the
// builder, so a file and the equivalent builder calls give equal
// databases. Every error names the file and the line ("file:line: text").
#include "hostsim_api.h"
#include "typevault/asmmdb.h"

#include <string>
#include <vector>

// Parses a database text; `file_name` names it in errors. Returns the new
// factory (caller owns) or null with the errors filled in.
HOST_API ASMMDB_ITYPE_FACTORY* asmmdb_parse_type_factory(const std::string& text, const std::string& file_name,
                                                         std::vector<std::string>* errors);

// Loads a database file. A missing, unreadable, empty or malformed file
// gives null and, in `error` when given, the first error: for a malformed
// one "<file>:<line>: <text>", else what is wrong with the file ("<file>:
// no such file", "<file>: cannot be read (Permission denied)", "<file>: is
// a folder, not a file", "<file>: the file is empty, no assembler
// database").
HOST_API ASMMDB_ITYPE_FACTORY* asmmdb_load_type_factory(const std::string& path, std::string* error = nullptr);
