#pragma once
// A canonical text dump of an assembler database (typevault_dump, and the
// tests that compare a loaded database with a built one).
#include "hostsim_api.h"
#include "typevault/asmmdb.h"

#include <iosfwd>

// Block types (attributes, bits, addressable bits, mappings), sector types
// (namespaces, physical blocks with areas and layouts) and device types
// (grid, sector instances, placements). `positions` adds the position of
// every addressable bit of every physical block.
HOST_API void asmmdb_dump(std::ostream& os, const ASMMDB_ITYPE_FACTORY& factory, bool positions = false);

// The device database's catalogue: families, devices, parts.
HOST_API void asmmdb_dump_catalog(std::ostream& os);
