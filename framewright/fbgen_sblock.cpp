/*
 * Holds one block's bytes and fills them from layout descriptions. Named reads and writes resolve
 * a name to a dynamic value, then to a field in it, and end in copy_value_bits, which maps value
 * bits to block bits. process writes constants, then field defaults, then computes the CRC; on the
 * way it records links, which update_links later turns into block sizes. Shadow masks must be set
 * before process, and clean_up comes last because the other steps need the lists it empties.
 */
#include "framewright/fbgen_sblock.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_util.h"
#include "support/module_support.h"
#include "heapwatch/heapwatch.h"
#include "progdata/progdata.h"

#include <cstring>
#include <new>

namespace {

constexpr DWORD WORD_BYTES = sizeof(DWORD);

// The name of a dynamic value's type; an unnamed type is the internal
// error `failure`.
std::string dyn_type_name(const NPCF_DYN_DATA* dyn, const char* failure = "Unrecognized Dynamic Data type")
{
    // The support check fills in the name. process and update_links call this only for its error
    // and ignore the name.
    std::string dyn_name;
    if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, dyn->get_dyn_data_type(), &dyn_name))
        MODULE_INTERNAL_ERROR(failure);
    return dyn_name;
}

}  // namespace

FBGEN_SBLOCK::FBGEN_SBLOCK(UINT block_type, bool crc, UINT length, bool init_one, FBGEN_GEN* gen)
    : m_crc(crc ? 1 : 0), m_init_one(init_one ? 1 : 0), m_length(length)
{
    m_block_type = block_type;
    // The buffer is sized before the block belongs to its generator: 32-bit words.
    const DWORD config_width = get_config_width();
    MODULE_ASSERT(config_width > 0);
    // The width is rounded up to whole bytes, so 100 words of 32 bits take 400 bytes. The 64-bit
    // product matters: 0x40000000 words of 4 bytes would wrap to 0 in 32 bits and pass the limit
    // below.
    const std::uint64_t bytes = std::uint64_t(length) * ((config_width + 7) / 8);
    MODULE_ASSERT(bytes <= 0x7FFFFFFFu);
    m_block_length = static_cast<DWORD>(bytes);
    m_data = new (std::nothrow) BYTE[m_block_length];
    MODULE_ASSERT(m_data != nullptr);
    std::memset(m_data, init_one ? 0xFF : 0x00, m_block_length);
    m_gen = gen;
}

FBGEN_SBLOCK::~FBGEN_SBLOCK() { delete[] m_data; }

DWORD FBGEN_SBLOCK::config_bytes() const
{
    const DWORD config_width = get_config_width();
    MODULE_ASSERT(config_width > 0);
    return (config_width + 7) / 8;
}

// --- Lookups -------------------------------------------------------------------------

NPCF_DYN_DATA* FBGEN_SBLOCK::get_dyn_data_by_name(const std::string& name) const
{
    // The first match wins. An entry of unknown type met before it is an internal error, even
    // though another name is sought.
    for (NPCF_DYN_DATA* dyn : m_dyn_values) {
        if (dyn != nullptr && dyn_type_name(dyn) == name) return dyn;
    }
    return nullptr;
}

NPCF_OB_DATA* FBGEN_SBLOCK::get_ob_data_by_name(const std::string& field, const std::string& name) const
{
    // Only the first dynamic value called `name` is searched; a second one with the same name is
    // not tried.
    const NPCF_DYN_DATA* dyn = get_dyn_data_by_name(name);
    if (dyn == nullptr || dyn->ob_list == nullptr) return nullptr;
    for (NPCF_OB_DATA* ob : *dyn->ob_list) {
        if (ob == nullptr) continue;
        std::string ob_name;
        if (!NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_OB, ob->ob_type, &ob_name))
            MODULE_INTERNAL_ERROR("Unrecognized OB Data type");
        if (ob_name == field) return ob;
    }
    return nullptr;
}

DWORD FBGEN_SBLOCK::get_option_size(const std::string& field, const std::string& name)
{
    const NPCF_OB_DATA* ob = get_ob_data_by_name(field, name);
    // Size 0 stands for a missing field, and write_option_bits likewise treats a field of size 0
    // as missing.
    return ob != nullptr ? ob->size : 0;
}

void FBGEN_SBLOCK::get_option_info(const std::string& field, const std::string& name, DWORD& index,
                                   DWORD& second_key, DWORD& size)
{
    const NPCF_OB_DATA* ob = get_ob_data_by_name(field, name);
    index = ob != nullptr ? ob->index : 0;
    second_key = ob != nullptr ? ob->key : 0;
    size = ob != nullptr ? ob->size : 0;
}

DWORD FBGEN_SBLOCK::get_dyn_value_size(const std::string& name)
{
    const NPCF_DYN_DATA* dyn = get_dyn_data_by_name(name);
    return dyn != nullptr ? dyn->size : 0;
}

DWORD FBGEN_SBLOCK::get_dword_data(DWORD offset) const
{
    // The offset counts 32-bit words whatever the configuration width: offset 3 reads bytes 12 to
    // 15.
    MODULE_ASSERT(offset * sizeof(DWORD) < m_block_length);
    return fbgen_get_le32(m_data + std::size_t(offset) * WORD_BYTES);
}

// --- Dynamic values ----------------------------------------------------------------------

DWORD FBGEN_SBLOCK::copy_value_bits(const NPCF_DYN_DATA* dyn, BYTE* bits, DWORD first_bit, DWORD count,
                                    BYTE* buffer, bool write)
{
    // Leaving early also keeps `first + count - 1` below from wrapping when both are 0.
    if (count == 0) return 0;
    const DWORD width = get_config_width();
    const DWORD bytes_per_word = config_bytes();
    // Every byte touched must lie inside the block.
    auto check_byte = [this, write](std::uint64_t byte_address) {
        if (write) {
            const std::uint64_t dest_base_address = byte_address;
            MODULE_ASSERT(dest_base_address < m_block_length);
        } else {
            const std::uint64_t src_base_address = byte_address;
            MODULE_ASSERT(src_base_address < m_block_length);
        }
    };
    // `bits` starts at the first bit asked for, not at bit 0 of the dynamic value, so value
    // positions here are relative to first_bit.
    auto copy = [&](DWORD value_bit, DWORD block_bit, DWORD n) {
        if (write)
            fbgen_copy_bits(bits, value_bit, buffer, block_bit, n, true);
        else
            fbgen_copy_bits(buffer, block_bit, bits, value_bit, n, true);
    };

    WORD mask_bits[32];
    const WORD mask_count = fbgen_list_set_bits(mask_bits, dyn->word_mask);
    // The short way needs every bit of the word in the mask, no column order and a range inside
    // the value. A range that runs past the end takes the loop below, which cuts it short.
    if (mask_count == width && !dyn->column_order && std::uint64_t(first_bit) + count <= dyn->size) {
        // The value fills whole words: one run of bits.
        const std::uint64_t first =
            8ull * bytes_per_word * dyn->first_word + std::uint64_t(first_bit) + dyn->bit_offset;
        // The run only goes upwards, so checking its last byte covers it. With 4-byte words,
        // first_word 2, first_bit 3 and bit_offset 4, the run starts at bit 64 + 3 + 4 = 71; 10
        // bits end at bit 80, in byte 10.
        check_byte((first + count - 1) / 8);
        copy(0, static_cast<DWORD>(first), count);
        return count;
    }
    DWORD copied = 0;
    // Comparing the difference avoids a 32-bit wrap of first_bit + count. For a value of 10 bits,
    // first_bit 8 and count 4 copy bits 8 and 9 and return 2.
    for (DWORD b = first_bit; b - first_bit < count && b < dyn->size; ++b) {
        const DWORD address = fbgen_region_mask_bit_address(bytes_per_word, m_block_length, dyn->first_word,
                                                            dyn->bit_offset, dyn->size, mask_count, mask_bits,
                                                            dyn->column_order, b);
        check_byte(address / 8);
        copy(b - first_bit, address, 1);
        ++copied;
    }
    return copied;
}

DWORD FBGEN_SBLOCK::write_value_bits(const NPCF_DYN_DATA* dyn, const BYTE* bits, DWORD first_bit, DWORD count,
                                     BYTE* buffer)
{
    // A caller's buffer is addressed and bounds-checked exactly like m_data, so it must be laid
    // out like the block and be at least m_block_length bytes long.
    return copy_value_bits(dyn, const_cast<BYTE*>(bits), first_bit, count, buffer != nullptr ? buffer : m_data,
                           true);
}

DWORD FBGEN_SBLOCK::read_value_bits(const NPCF_DYN_DATA* dyn, BYTE* bits, DWORD first_bit, DWORD count)
{
    return copy_value_bits(dyn, bits, first_bit, count, m_data, false);
}

DWORD FBGEN_SBLOCK::write_dyn_value(const std::string& name, const BYTE* source, DWORD first_bit, DWORD bit_count,
                                    BYTE* destination)
{
    const NPCF_DYN_DATA* dyn = get_dyn_data_by_name(name);
    // An unknown name is not an error here; it shows only as 0 bits written.
    if (dyn == nullptr) return 0;
    return write_value_bits(dyn, source, first_bit, bit_count, destination);
}

DWORD FBGEN_SBLOCK::read_dyn_value(const std::string& name, BYTE* destination, DWORD first_bit, DWORD bit_count)
{
    const NPCF_DYN_DATA* dyn = get_dyn_data_by_name(name);
    if (dyn == nullptr) return 0;
    return read_value_bits(dyn, destination, first_bit, bit_count);
}

FBGEN_ERROR_CODE FBGEN_SBLOCK::write_option_bits(const std::string& field, const std::string& name, BYTE* value,
                                                 DWORD bit_count, BYTE* destination)
{
    const NPCF_OB_DATA* ob = get_ob_data_by_name(field, name);
    if (ob == nullptr || ob->size == 0) return FBGEN_ERROR_OB_FIELD_MISSING;
    // A shorter count is accepted and leaves the field's remaining bits as they were.
    if (bit_count > ob->size) return FBGEN_ERROR_OB_VALUE_TOO_LONG;
    // ob->index is a position inside the dynamic value, not the block: a 4-bit field at index 12
    // covers value bits 12 to 15, which copy_value_bits then places.
    write_dyn_value(name, value, ob->index, bit_count, destination);
    return FBGEN_NO_ERROR;
}

DWORD FBGEN_SBLOCK::read_option_bits(const std::string& field, const std::string& name, BYTE* destination,
                                     DWORD bit_count)
{
    const NPCF_OB_DATA* ob = get_ob_data_by_name(field, name);
    if (ob == nullptr || ob->size == 0) return 0;
    return read_dyn_value(name, destination, ob->index, bit_count);
}

void FBGEN_SBLOCK::set_option_shadow_mask(const std::string& name, const BYTE* mask, DWORD bit_size)
{
    const NPCF_DYN_DATA* dyn = get_dyn_data_by_name(name);
    if (dyn == nullptr) return;
    MODULE_ASSERT(bit_size > 0);
    m_shadow_masks.emplace(dyn, mask);
    // One size serves all masks and the latest call sets it, so masks on the same block need the
    // same length.
    m_shadow_mask_size = bit_size;
}

// --- The block as a whole -----------------------------------------------------------------

DWORD FBGEN_SBLOCK::get_block_size() { return m_block_length + (m_crc ? WORD_BYTES : 0); }

void FBGEN_SBLOCK::read_block_data(BYTE* destination)
{
    if (m_block_length != 0) std::memcpy(destination, m_data, m_block_length);
    // The CRC word follows the data, so the destination needs get_block_size() bytes: 404 for 400
    // data bytes with a CRC.
    if (m_crc) fbgen_put_le32(m_crc_word, destination + m_block_length);
}

void FBGEN_SBLOCK::invert_byte_data(DWORD offset, int&)
{
    MODULE_ASSERT(offset < m_block_length);
    m_data[offset] = static_cast<BYTE>(~m_data[offset]);
}

void FBGEN_SBLOCK::crc_update()
{
    if (!m_crc) return;
    // The CRC covers the data as it stands now, followed by the filler. Later changes to m_data do
    // not refresh m_crc_word.
    WORD crc = fbgen_crc16_bits(m_data, 0, m_block_length * 8, 0xFFFF);
    BYTE filler[2];
    fbgen_put_le16(m_random_filler, filler);
    crc = fbgen_crc16_bits(filler, 0, 16, crc);
    // CRC 0xABCD and filler 0x1234 give 0xABCD1234, stored little-endian as 34 12 CD AB. The
    // filler thus comes first, in the byte order the CRC took it.
    m_crc_word = DWORD(crc) << 16 | m_random_filler;
}

bool FBGEN_SBLOCK::process(bool)
{
    // A skipped block counts as success, but gets no constants, defaults, links or CRC.
    if (m_skip) return true;

    // Fields whose bits all lie inside the shadow mask and are all set
    // keep what the caller wrote.
    for (const auto& [dyn, mask] : m_shadow_masks) {
        MODULE_ASSERT(dyn != nullptr);
        if (dyn->ob_list == nullptr) continue;
        for (const NPCF_OB_DATA* ob : *dyn->ob_list) {
            if (ob == nullptr) continue;
            // A field at index 30 of size 4 ends at 34, outside a 32-bit mask, so its default is
            // written. The test also keeps fbgen_all_bits_set from reading past the mask.
            const bool inside = std::uint64_t(ob->index) + ob->size <= m_shadow_mask_size;
            m_shadowed.emplace(ob, inside && fbgen_all_bits_set(mask, ob->index, ob->size));
        }
    }

    bool result = true;
    const DWORD data_width = get_config_width();
    MODULE_ASSERT(data_width > 0);
    for (const NPCF_CONST_DATA* const_data : m_const_values) {
        MODULE_ASSERT(const_data != nullptr);
        // A constant is a 32-bit word at byte 4 x offset, whatever the width.
        if (std::uint64_t(const_data->offset) * WORD_BYTES + WORD_BYTES > m_block_length) {
            // This constant and those after it stay unwritten and the dynamic values are skipped,
            // but the CRC is still computed. In a 10-byte block, offset 2 fails because 8 + 4 =
            // 12.
            result = false;
            break;
        }
        fbgen_put_le32(const_data->value, m_data + std::size_t(const_data->offset) * WORD_BYTES);
    }

    if (result) {
        // Defaults go in after the constants, so a field wins where the two overlap.
        for (const NPCF_DYN_DATA* dyn_data : m_dyn_values) {
            MODULE_ASSERT(dyn_data != nullptr);
            dyn_type_name(dyn_data,
                          "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, "
                          "dyn_data->get_dyn_data_type(), &dyn_name)");
            if (dyn_data->ob_list == nullptr) continue;
            for (const NPCF_OB_DATA* ob_data : *dyn_data->ob_list) {
                MODULE_ASSERT(ob_data != nullptr);
                const auto shadowed = m_shadowed.find(ob_data);
                if (shadowed != m_shadowed.end() && shadowed->second) continue;
                UINT length = 0;
                const BYTE* defaults = ob_data->get_data(length);
                // The bit count reported by get_data, not ob_data->size, decides how much is
                // written here and later for the link.
                write_value_bits(dyn_data, defaults, ob_data->index, length, nullptr);
                // One link is kept per dynamic value, that of its first linked field. A shadowed
                // field was passed over above, so it records none.
                if (ob_data->link != 0 && m_links.count(dyn_data) == 0)
                    m_links[dyn_data] = LINK{ob_data->link, ob_data->index, length};
            }
        }
    }

    crc_update();
    return result;
}

void FBGEN_SBLOCK::update_links()
{
    for (const auto& [dyn, link] : m_links) {
        // The low byte is a 1-based block number and the upper half counts further blocks:
        // 0x00020003 sums the blocks at indexes 2, 3 and 4.
        const DWORD lblock = link.word & 0xFF;
        MODULE_ASSERT(lblock > 0);
        MODULE_ASSERT(m_gen != nullptr);
        const DWORD further = link.word >> 16;
        // A link reaching beyond the generator's blocks leaves the field's default in place.
        if (std::uint64_t(lblock) + further > m_gen->max_block_index()) continue;
        DWORD sum = 0;
        for (DWORD i = lblock - 1; i <= lblock - 1 + further; ++i) {
            FBGEN_IBLOCK* block = m_gen->get_block_by_index(i);
            MODULE_ASSERT(block != nullptr);
            // The sizes include each block's CRC word, so they must be final before this runs.
            sum += block->get_block_size();
        }
        const DWORD config_bytes = (get_config_width() + 7) / 8;
        MODULE_ASSERT(config_bytes != 0);
        BYTE value[4];
        // Bytes become configuration words of this block: 404 + 400 = 804 bytes at 4 bytes a word
        // store 201.
        fbgen_put_le32(sum / config_bytes, value);
        dyn_type_name(dyn, "NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_DYN_DATA, "
                           "dyn->get_dyn_data_type(), &dyn_name)");
        // The value is one 32-bit word; a wider field would read past it.
        MODULE_ASSERT(link.bit_count <= 32);
        write_value_bits(dyn, value, link.first_bit, link.bit_count, nullptr);
    }
}

void FBGEN_SBLOCK::clean_up()
{
    // m_data and m_crc_word stay, so the block can still be read and dumped, but lookups by name
    // find nothing from here on.
    m_const_values.clear();
    m_dyn_values.clear();
    m_shadow_masks.clear();
    m_shadowed.clear();
    m_links.clear();
}

void FBGEN_SBLOCK::dump(std::tolvane_ofstream& out, FBGEN_OUTPUT_FORMAT format)
{
    std::string block_name;
    NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, m_block_type, &block_name);
    std::string header;
    MEM_DETAIL::stl_raw_sprintf(header, "%s  - %d Bytes", block_name.c_str(), static_cast<int>(get_block_size()));
    // The size in the heading counts the CRC word, although that is dumped as a separate piece
    // after the data.
    fbgen_dump_bytes(out, format, m_data, m_block_length, header);
    if (m_crc) {
        BYTE crc[4];
        fbgen_put_le32(m_crc_word, crc);
        fbgen_dump_bytes(out, format, crc, sizeof crc, "");
    }
}
