// The programming-sequence section of an assembly run: the device's
// programming sequence, one block per block name with the hard-NoC block
// offsets of the device filled in, stored in the chip's section store.
#include "bitforge/asm2_all_assemble.h"

#include "bitforge/asm2_chip.h"
#include "bitforge/asm2_idevice.h"
#include "bitmodel/asmm.h"
#include "support/module_support.h"
#include "support/nspace_names.h"
#include "fitbundle/dbcm.h"
#include "pathworks/pathworks.h"
#include "streamkit/vtl_zstream.h"
#include "typevault/asmmdb.h"

#include <algorithm>
#include <memory>
#include <array>
#include <optional>
#include <sstream>
#include <string_view>

namespace {

// The only blocks whose sections get offsets.
constexpr std::array<std::string_view, 11> kHardNocBlocks{
    "nocjq8_hps_fn",  "nocjq8_io96b0_pln", "nocjq8_io96b1_fn", "nocjq8_io96b2_fn",
    "nocjq8_io96b3_fn", "nocjq8_io96b4_pln", "nocjq8_sdm_pln",   "nocjq8_uib0_fn",
    "nocjq8_uib1_fn",   "nocjq8_uib2_fn",    "nocssmpll"};

// The open mode of the stream: input, binary.
constexpr int kReadBinary = 33;

}  // namespace

// Reads the device's file into one block per name, gathers the blocks into a single message and
// stores its serialized bytes in the chip. A missing or empty file yields no blocks, so the run
// then ends without a section and without an error.
void ASM2_INSTANCE::assemble_programming_sequence(ASM2_ICHIP& chip, ASM2_IDEVICE& device)
{
    const std::string path = asm2_get_programming_sequence_path(device);
    ASM2_PROGRAMMING_SEQUENCE_BLOCKS blocks = read_programming_sequence(device, path);

    PB::BLOCKS_PROGRAMMING_SEQUENCE block_obj;
    for (const auto& [name, block] : blocks) {
        asm2_print_formatted("Copying Programming Sequence for Block : %s", name);
        block_obj.add_block()->CopyFrom(block);
    }
    if (block_obj.block_size() == 0) return;
    std::string prg_seq;
    // Every block passed the parse's check of the required fields.
    if (!block_obj.SerializeToString(&prg_seq)) MODULE_INTERNAL_ERROR("block_obj.SerializeToString(&prg_seq)");
    if (prg_seq.empty()) return;
    asm2_store_vsection(chip.get_dbcm_chip(), "PROGRAMMING_SEQUENCE", 7, 63, std::move(prg_seq));
}

// Parses the whole file first, then writes the offsets straight into the parsed message, and only
// then copies each block into the result. The copy must come after the section loop, or the result
// would lack the offsets.
ASM2_PROGRAMMING_SEQUENCE_BLOCKS ASM2_INSTANCE::read_programming_sequence(ASM2_IDEVICE& device,
                                                                          const std::string& path)
{
    ASM2_PROGRAMMING_SEQUENCE_BLOCKS blocks;
    PB::BLOCKS_PROGRAMMING_SEQUENCE record;
    const std::string text = read_file(FIO_PATH(path));
    // An empty text parses as a message without blocks, which is how an absent file gets through.
    // Malformed bytes or a missing required field stop the run.
    if (!record.ParseFromString(text)) MODULE_INTERNAL_ERROR("Error in parsing pb file");
    for (PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK& block : *record.mutable_block()) {
        for (PB::BLOCKS_PROGRAMMING_SEQUENCE_BLOCK_SECTIONS& section : *block.mutable_block_sections()) {
            // The answer is either empty, for a block that is not a hard NoC block, or exactly two
            // entries: bottom at index 0 and top at index 1.
            std::vector<int> offsets = get_block_offset(device, block.block_name(), section.section_type());
            if (offsets.empty()) continue;
            // With -1 the field stays as the file gave it. Since mutable_block_offset() creates
            // the submessage when it is absent, it is called only when there is a value to set.
            if (offsets[0] != -1) section.mutable_block_offset()->set_bottom(offsets[0]);
            if (offsets[1] != -1) section.mutable_block_offset()->set_top(offsets[1]);
        }
        // The last block of a name wins.
        blocks[block.block_name()].CopyFrom(block);
    }
    return blocks;
}

// Looks the block up by type in the device's two HNOC sectors and answers the offset of the
// section's namespace in each. An entry is -1 when that sector has no fitting pblock.
std::vector<int> ASM2_INSTANCE::get_block_offset(ASM2_IDEVICE& device, std::string block_name,
                                                 std::string section_type)
{
    std::vector<int> block_offset;
    if (std::find(kHardNocBlocks.begin(), kHardNocBlocks.end(), block_name) == kHardNocBlocks.end())
        return block_offset;
    // Only this by-value copy changes; the section in the message keeps the type "AVMM".
    if (section_type == "AVMM") section_type = "AVMM2";
    // An unknown section type is not an error yet. It becomes one below, once the device proves to
    // have a pblock of this block type.
    const std::optional<IASMMDB::NSPACE_TYPE> nspace = enum_value<IASMMDB::NSPACE_TYPE>(section_type);

    ASMM_IDEVICE& asmm_device = get_asmm_device(device);
    const ASMMDB_SYMBOLS* symbols = m_factory.get_symbols();
    MODULE_ASSERT(symbols != NULL);
    const ASMMDB_SYMBOL block_type = symbols->get_symbol(block_name.c_str());
    const ASMMDB_ITYPE_DEVICE& device_type = asmm_device.get_type();

    // Sector x = 0 supplies the bottom offset and x = 1 the top one, the order on which the
    // caller's indexes rely.
    for (std::uint32_t x = 0; x < 2; ++x) {
        std::optional<int> offset;
        const ASMMDB_ITYPE_SECTOR* sector = device_type.get_type_sector(IASMMDB::HNOC, x, 0, ASMMDB_SYMBOL());
        const std::uint32_t count = sector ? sector->get_pblocks().get_count() : 0;
        // The first pblock that yields an offset ends the search. One of the right type without a
        // layout in the namespace lets it go on.
        for (std::uint32_t i = 0; i < count && !offset; ++i) {
            const ASMMDB_TYPE_PBLOCK& pblock = sector->get_pblocks().get_pblock(i);
            // A block name unknown to the symbol table gives a null symbol, which must not be
            // matched against a pblock whose type is null too.
            if (block_type.is_null() || pblock.get_type() != block_type) continue;
            // A section type that names no namespace cannot be placed.
            if (!nspace)
                MODULE_INTERNAL_ERROR_F("Unknown section type '%s' of hard NoC block '%s'", section_type, block_name);
            // Bit n of the mask tells whether the pblock has a layout in namespace n: for
            // namespace 3, mask 0b1010 shifted right by 3 leaves 1 and passes, while 0b0010 leaves
            // 0. The test against 32 comes first to bound the shift count.
            if (*nspace < 32 && (pblock.get_nspace_mask() >> *nspace) & 1u)
                offset = pblock.get_layout(*nspace).offset;
        }
        // Pushed even when nothing was found, so that top stays at index 1 when bottom is missing.
        block_offset.push_back(offset.value_or(-1));
    }
    MODULE_ASSERT(block_offset.size() == 2);
    return block_offset;
}

// A path that does not exist answers an empty text, whereas a file that exists but cannot be
// opened or read stops the run.
std::string ASM2_INSTANCE::read_file(const FIO_PATH& path)
{
    if (!FIO_FILE_SYSTEM::exists(path)) return {};
    const std::string full = path.fullpath();
    std::unique_ptr<VTL_ZIFSTREAM> in(new VTL_ZIFSTREAM());
    in->open(full.c_str(), kReadBinary, nullptr, 16);
    if (!in->is_open()) MODULE_INTERNAL_ERROR_F("Failed to open file - '%s'.", full);
    std::ostringstream text;
    // For an empty file this sets the fail bit of `text`, not of `in`, and str() still answers an
    // empty string.
    text << in->rdbuf();
    // A corrupt or truncated compressed file must not pass as a shorter text.
    if (in->read_failed()) MODULE_INTERNAL_ERROR_F("Failed to read file - '%s'.", full);
    return text.str();
}
