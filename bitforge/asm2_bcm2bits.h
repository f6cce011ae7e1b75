#pragma once
// The external attribute converter: turns the attribute values of one block
// into its bits through the host's attribute converter (attrconvert)
// instead of the bit model's own attribute-to-bit table, and reads the bit
// image back. A bit-model instance made with
// bitmodel_create_iinstance_deprecated keeps one and calls it for
// attributes_to_bits_external (the deprecated and compare modes of BCM
// assembly).
//
// One conversion at a time per object: the host's converter is made on the
// first conversion and kept.
#include "bitforge/bitforge_api.h"
#include "bitmodel/asmm_instance.h"

#include <memory>
#include <string>
#include <vector>

class BCM2BITS_FACTORY_MANAGER;
class BCM2BITS_CONVERTER_INTERFACE;
class BCM2BITS_BCM_INSTANCE_INTERFACE;
class ASMMDB_ITYPE_NAME_CONVERT;

class ASM2_BCM2BITS final : public ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS {
public:
    // With names: both kept in upper case, a manager and the name
    // converter made.
    ASM2_BCM2BITS(const std::string& family, const std::string& device);
    // Without names: no manager and no name converter; a conversion stops
    // with "m_device_str.size() > 0" before it would touch them.
    ASM2_BCM2BITS();
    ~ASM2_BCM2BITS() override;

    // Remembers the instance and its symbols; the family becomes the type
    // factory's family name.
    void init(ASMM_IINSTANCE& instance) override;
    void convert(ASMM_IATTRIBUTES& attributes, ASMM_IBITS& bits) override;
    std::vector<ASMMDB_SYMBOL> get_attribute_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute) override;
    std::vector<ASMMDB_SYMBOL> get_attribute_value_list(ASMMDB_SYMBOL block_type, ASMMDB_SYMBOL attribute,
                                                        const VTL_BOOL_VECTOR& value) override;

    const std::string& get_family() const { return m_family_str; }
    const std::string& get_device() const { return m_device_str; }

private:
    struct INSTANCE_DELETER {
        BCM2BITS_FACTORY_MANAGER* manager;
        void operator()(BCM2BITS_BCM_INSTANCE_INTERFACE* instance) const;
    };
    using INSTANCE = std::unique_ptr<BCM2BITS_BCM_INSTANCE_INTERFACE, INSTANCE_DELETER>;
    // The host's block instance of a block type (names checked first).
    INSTANCE make_instance(ASMMDB_SYMBOL block_type);
    std::string flat_name(const std::string& block_type, ASMMDB_SYMBOL attribute) const;

    ASMM_IINSTANCE* m_instance = nullptr;
    const ASMMDB_SYMBOLS* m_symbols = nullptr;
    std::unique_ptr<BCM2BITS_FACTORY_MANAGER> m_manager;
    BCM2BITS_CONVERTER_INTERFACE* m_converter = nullptr;  // the manager's
    std::string m_family_str;
    std::string m_device_str;
    const ASMMDB_ITYPE_NAME_CONVERT* m_name_convert = nullptr;
};

// The value text of an enumeration value for the host's converter: the
// value itself for ON, OFF, TRUE, FALSE, ENABLE and DISABLE; otherwise,
// when the flat attribute name holds "__", its part up to and including
// the last "__" in upper case followed by the value; else the value.
std::string asm2_bcm2bits_value_text(const std::string& flat_name, const std::string& value);

// A new external converter for a device of a family; the caller owns it.
BITFORGE_API ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* bitforge_create_bcm2bits(std::string family, std::string device);
// The same without names and without a host converter.
BITFORGE_API ASMM_IEXTERNALS::IATTRIBUTES_TO_BITS* bitforge_create_bcm2bits();
