#pragma once
// The host's registration of one part with the assembler. The assembler's
// register_all registers the parts of four families only (Brenic, Varlo,
// Teskar, Wyvor); a host that works on a part of another family, such as
// the Pellix sample part, registers that part and its device's assembler
// database through register_device.
#include "typevault/asmmdb.h"

#include <string>

// Registers the part (its user or debug name, in any letter case) through
// bitforge's register_device, unless the registry holds it already. False,
// with `error` set, when the device database's catalogue does not hold the
// part; then nothing is registered.
bool host_register_part(ASMMDB_ITYPE_FACTORY_REGISTRY& registry, const std::string& part_name, std::string& error);
