// A host program built against the installed libraries only: loads an
// assembler type database, makes a bit-model instance through the exported
// creator, gives every attribute of the first block type its first value
// (a bit vector all ones), turns them into bits and prints those; then asks framewright for its generator factory and
// bitforge for its registration creator, so all three deliverables load.
#include "bitforge/asm2_register.h"
#include "bitmodel/asmm_instance.h"
#include "framewright/fbgen_base.h"
#include "typevault/asmmdb_loader.h"

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: fenwyx_host <device>_asmm.ddb\n";
        return 2;
    }
    std::string error;
    std::unique_ptr<ASMMDB_ITYPE_FACTORY> db(asmmdb_load_type_factory(argv[1], &error));
    if (!db) {
        std::cerr << error << "\n";
        return 1;
    }
    std::unique_ptr<ASMM_IINSTANCE> instance(bitmodel_create_iinstance(*db));
    const ASMMDB_SYMBOL block_type = db->get_block_types().get_block(0).get_name();
    ASMM_IVALUE_FACTORY& values = instance->get_value_factory();
    std::unique_ptr<ASMM_IATTRIBUTES> attributes(values.create_attributes(block_type));
    std::unique_ptr<ASMM_IBITS> bits(values.create_bits(block_type));
    const ASMMDB_ITYPE_ATTRIBUTES& table = attributes->get_type();
    for (std::uint32_t i = 0; i < table.get_count(); ++i) {
        const ASMMDB_ITYPE_VALUE& type = table.get_attribute(i).get_value_type();
        if (type.get_kind() == ASMMDB_ITYPE_VALUE::BIT_VECTOR) {
            VTL_BOOL_VECTOR ones(type.get_width());
            for (std::uint32_t k = 0; k < type.get_width(); ++k) ones.set(k, true);
            attributes->set_bitvec_value(i, ones);
        } else {
            attributes->set_enum_value(i, type.get_value(0));
        }
    }
    ASMM_CONFLICTS conflicts;
    instance->get_assembler().attributes_to_bits(*attributes, *bits, conflicts, false);
    std::cout << "Block type " << block_type << ", " << conflicts.size() << " conflicts\n" << *bits;

    ASM2_IREGISTER* (*const create_register)(ASMMDB_ITYPE_FACTORY_REGISTRY&) = &bitforge_create_iregister;
    std::cout << "framewright factory: " << (fbgen_get_factory() != nullptr ? "yes" : "no") << "\n"
              << "bitforge registration: " << (create_register != nullptr ? "yes" : "no") << "\n";
    return 0;
}
