#pragma once
// Conversion of one block instance of the fitter's configuration database
// into bit-model attribute values of the matching block type of the
// assembler database. Two input forms: the flattened instance (its own
// copy of the values; the deprecated BCM assembly uses it) and the flat
// instance (by attribute index over a flat intent).
//
// Attributes the design leaves without a value take their defaults, with
// banners on standard output saying that the SOF is then not usable on
// hardware; with the knob "asm2_populate_missing_attributes" off a missing
// attribute stops the run. Every attribute of the bit-model block type must
// receive a value.
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_instance.h"
#include "fitbundle/dbcm.h"

#include <cstdint>
#include <string>
#include <vector>

class ASM2_ICONVERT_DBCM {
public:
    virtual ~ASM2_ICONVERT_DBCM() = default;
    // New attribute values for the instance; the caller gives them back
    // with free_attributes. Both forms may write default values into the
    // instance they are given.
    virtual ASMM_IATTRIBUTES* convert_flat_instance(const VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>& block_type,
                                                    DBCM_FLAT_INSTANCE& instance) = 0;
    virtual ASMM_IATTRIBUTES* convert_flattened_instance(const VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>& block_type,
                                                         DBCM_FLATTENED_INSTANCE& instance) = 0;
    // Deletes attributes returned by a conversion; null is ignored.
    virtual void free_attributes(ASMM_IATTRIBUTES* attributes) = 0;
};

class ASM2_CONVERT_DBCM final : public ASM2_ICONVERT_DBCM {
public:
    // The instance's type factory must have a symbol table.
    explicit ASM2_CONVERT_DBCM(ASMM_IINSTANCE& instance);

    ASMM_IATTRIBUTES* convert_flat_instance(const VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>& block_type,
                                            DBCM_FLAT_INSTANCE& instance) override;
    ASMM_IATTRIBUTES* convert_flattened_instance(const VSYM_SCOPED_SYMBOL<BCM_NAMESPACE>& block_type,
                                                 DBCM_FLATTENED_INSTANCE& instance) override;
    void free_attributes(ASMM_IATTRIBUTES* attributes) override { delete attributes; }

    // The name of the block type converted last ("NULL" for a null one).
    const std::string& get_block_type_name() const { return m_block_type_name; }

private:
    enum FORM : int { FLATTENED = 0, FLAT = 1 };

    // The framing of both forms: the block type's attributes, filled.
    template <class FILL>
    ASMM_IATTRIBUTES* convert(const VSYM& block_type, FILL fill);
    void fill_from_flattened(ASMM_IATTRIBUTES& attributes, DBCM_FLATTENED_INSTANCE& instance);
    void fill_from_flat(ASMM_IATTRIBUTES& attributes, DBCM_FLAT_INSTANCE& instance);
    void set_enum_value(ASMM_IATTRIBUTES& attributes, const std::string& name, const char* value);
    void set_bitvec_value(ASMM_IATTRIBUTES& attributes, const std::string& name, const VTL_BOOL_VECTOR& bits);
    void missing_attributes(FORM form, const std::string& report, bool populate) const;
    void check_complete(const ASMM_IATTRIBUTES& attributes) const;

    ASMM_IINSTANCE* m_instance;
    ASMM_IVALUE_FACTORY* m_value_factory;
    const ASMMDB_SYMBOLS* m_symbols;
    std::string m_block_type_name;
    const ASMMDB_ITYPE_NAME_CONVERT* m_name_convert;
    // Per attribute of the block type being converted: given a value.
    std::vector<bool> m_set;
};

// A new converter over a bit-model instance; the caller owns it.
ASM2_ICONVERT_DBCM* asm2_convert_dbcm_new(ASMM_IINSTANCE& instance);

// The value name the flattened form hands the bit model: the part after the
// last "__" ("lab__LOW" -> "LOW"), the whole name when it has none.
const char* asm2_value_name_after_prefix(const char* name);
