// The host program of README's install lines, built there through
// pkg-config and through find_package(Fenwyx) and run without arguments:
// it uses a header that needs C++20 (the bit vector's std::span) and asks
// each of the three libraries for an exported entry point, so the program
// loads them from the installed library folder.
#include "bitforge/asm2_register.h"
#include "bitmodel/asmm_instance.h"
#include "framewright/fbgen_base.h"
#include "streamkit/vtl_bool_vector.h"

#include <iostream>

int main()
{
    VTL_BOOL_VECTOR bits(40);
    bits.set(3, true);
    bits.set(37, true);
    std::cout << "bit vector: " << bits.size() << " bits in " << bits.words().size() << " words\n"
              << "framewright factory: " << (fbgen_get_factory() != nullptr ? "yes" : "no") << "\n";
    ASM2_IREGISTER* (*const create_register)(ASMMDB_ITYPE_FACTORY_REGISTRY&) = &bitforge_create_iregister;
    ASMM_IINSTANCE* (*const create_instance)(ASMMDB_ITYPE_FACTORY&) = &bitmodel_create_iinstance;
    std::cout << "bitforge registration: " << (create_register != nullptr ? "yes" : "no") << "\n"
              << "bitmodel instances: " << (create_instance != nullptr ? "yes" : "no") << "\n";
    return 0;
}
