#pragma once
// attrconvert: the host's attribute converter. A block instance of a block
// type takes attribute values by attribute number (symbol texts and bit
// vectors); the converter turns them into a bit image, one code per image
// slot of the block type's bit table.
//
// This stand-in is a second implementation of the attribute-to-bit rule,
// independent of the bit model's: it reads the block types through
// typevault's queries (the registry's type factory of the device it is
// given) and applies the attribute-to-bit table with code of its own. A
// value text is read back by dropping everything up to its last "__"
// (unless the whole text is a value). Image codes: 0 definite 0,
// 1 definite 1, 2 unset, 3 weak 0, 4 weak 1. On a bit driven twice a
// definite value beats a weak one; otherwise the first value stays.
//
// Failures (an unknown family, device, block type, attribute or value) are
// not thrown: the call answers null or false and the manager keeps the
// text (get_error).
#include "hostsim_api.h"
#include "streamkit/vtl_bool_vector.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HOST_API BCM2BITS_BIT_IMAGE_INTERFACE {
public:
    virtual ~BCM2BITS_BIT_IMAGE_INTERFACE() = default;
    // The code (0 to 4) at an index; 2 (unset) where nothing was written or
    // outside the image.
    virtual int get_value(std::int32_t index) const = 0;
    virtual std::uint32_t get_size() const = 0;
};

class HOST_API BCM2BITS_BCM_INSTANCE_INTERFACE {
public:
    virtual ~BCM2BITS_BCM_INSTANCE_INTERFACE() = default;
    // Sets an enumeration attribute by its number (index in the block
    // type's attribute table) to a value text. False on an unknown number
    // or value, or a number of a bit-vector attribute.
    virtual bool set_symbol_attribute(std::int32_t number, const std::string& value) = 0;
    // Sets a bit-vector attribute by its number. False on an unknown number
    // or an enumeration attribute.
    virtual bool set_bitvec_attribute(std::int32_t number, const VTL_BOOL_VECTOR& bits) = 0;
    // The flat names of the bits an attribute (by flat name) drives, in
    // table order; empty for an unknown attribute.
    virtual std::vector<std::string> get_attribute_bits(const std::string& flat_attribute) const = 0;
    // The bits that one value of the attribute sets to 1 (weak or
    // definite), as "<flat attribute>__<bit name>". The value is given as
    // 0/1 integers, bit 0 first: a bit vector's value, or an enumeration's
    // value index read as an unsigned number. Empty when absent.
    virtual std::vector<std::string> get_attribute_value_bits(const std::string& flat_attribute,
                                                              const std::vector<int>& value) const = 0;
};

class HOST_API BCM2BITS_CONVERTER_INTERFACE {
public:
    virtual ~BCM2BITS_CONVERTER_INTERFACE() = default;
    // Fills the bit image from the block instance's attribute values; false
    // when the image was not made for the instance's block type size.
    virtual bool convert(const BCM2BITS_BCM_INSTANCE_INTERFACE& instance, BCM2BITS_BIT_IMAGE_INTERFACE& image) = 0;
};

class HOST_API BCM2BITS_FACTORY_MANAGER {
public:
    BCM2BITS_FACTORY_MANAGER();
    ~BCM2BITS_FACTORY_MANAGER();
    BCM2BITS_FACTORY_MANAGER(const BCM2BITS_FACTORY_MANAGER&) = delete;
    BCM2BITS_FACTORY_MANAGER& operator=(const BCM2BITS_FACTORY_MANAGER&) = delete;

    // A converter, owned by the manager.
    BCM2BITS_CONVERTER_INTERFACE* create_converter();
    // An empty bit image; give it back with free_bit_image.
    BCM2BITS_BIT_IMAGE_INTERFACE* create_bit_image();
    // A block instance of a block type of a device's database; `ignored`
    // is not used. Null on an unknown device, family or block type (the
    // text: get_error). Give it back with free_bcm_instance.
    BCM2BITS_BCM_INSTANCE_INTERFACE* create_bcm_instance(const char* ignored, const char* block_type,
                                                         const char* family, const char* device);
    void free_bcm_instance(BCM2BITS_BCM_INSTANCE_INTERFACE* instance);
    void free_bit_image(BCM2BITS_BIT_IMAGE_INTERFACE* image);
    // The text of the last failure of this manager or of an object it made.
    const std::string& get_error() const;

private:
    struct DATA;
    std::unique_ptr<DATA> m_data;
};

// Test hook: the next conversions of the process change the code of image
// index `index` of every image they fill to `code` (index -1: off).
HOST_API void bcm2bits_test_flip_image_value(std::int32_t index, int code);
