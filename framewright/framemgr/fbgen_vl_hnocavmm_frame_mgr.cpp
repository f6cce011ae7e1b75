/*
 * Turns the register image in a block's HNOC_AVMM slot into AVMM2 write frames. The device edge
 * and the frame type select a list of instances with base addresses; the block's programming
 * sequence then gives, for each instance, the runs of the image to send, and the shared packer
 * turns these pieces into frames. The input check walks the same table and sequence without making
 * frames, so its choice of sections must stay in step with processing. The block has to be set
 * before init, and init has to run before processing, which packs with the frame size kept there.
 */
#include "framewright/framemgr/fbgen_vl_hnocavmm_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "framewright/framemgr/fbgen_vl_avmm_write.h"
#include "knobfile/knobfile.h"
#include "noticeboard/noticeboard.h"
#include "progdata/npcf_types.h"
#include "records/programming_sequence.pb.h"
#include "support/module_support.h"

namespace {

// Edge, then frame type, then instance name with the byte address of its registers. The same
// instance can sit at different bases on the two edges: nocjq8_uib0_fn has AVMM base 0x4024000 on
// TOP but 0x4026000 on BOTTOM. Each name listed for the chosen edge and type must have a section
// in the programming sequence, so adding a name here makes sequences without it fail.
const std::map<std::string, std::map<DWORD, FBGEN_HNOC_INSTANCES>> s_instances = {
    {"TOP",
     {{NPCF_FRAME_VL_HNOC_AVMM,
       {{"nocssmpll", 0x4010000},
        {"nocjq8_io96b0_pln", 0x4020000},
        {"nocjq8_io96b1_fn", 0x4022000},
        {"nocjq8_uib0_fn", 0x4024000},
        {"nocjq8_uib1_fn", 0x4026000},
        {"nocjq8_uib2_fn", 0x4028000},
        {"nocjq8_io96b3_fn", 0x402A000},
        {"nocjq8_hps_fn", 0x402C000}}},
      {NPCF_FRAME_VL_HNOC_AXI4LITE,
       {{"nocjq8_io96b0_pln", 0x5001000},
        {"nocjq8_io96b1_fn", 0x5002000},
        {"nocjq8_uib0_fn", 0x5004000},
        {"nocjq8_uib1_fn", 0x5005000},
        {"nocjq8_uib2_fn", 0x5006000},
        {"nocjq8_io96b3_fn", 0x5007000},
        {"nocjq8_hps_fn", 0x5009000}}}}},
    {"BOTTOM",
     {{NPCF_FRAME_VL_HNOC_AVMM,
       {{"nocssmpll", 0x4010000},
        {"nocjq8_sdm_pln", 0x4020000},
        {"nocjq8_io96b1_fn", 0x4022000},
        {"nocjq8_io96b2_fn", 0x4024000},
        {"nocjq8_uib0_fn", 0x4026000},
        {"nocjq8_uib1_fn", 0x4028000},
        {"nocjq8_uib2_fn", 0x402A000},
        {"nocjq8_io96b3_fn", 0x402C000},
        {"nocjq8_io96b4_pln", 0x402E000}}},
      {NPCF_FRAME_VL_HNOC_AXI4LITE,
       {{"nocjq8_sdm_pln", 0x5000000},
        {"nocjq8_io96b1_fn", 0x5002000},
        {"nocjq8_io96b2_fn", 0x5003000},
        {"nocjq8_uib0_fn", 0x5004000},
        {"nocjq8_uib1_fn", 0x5005000},
        {"nocjq8_uib2_fn", 0x5006000},
        {"nocjq8_io96b3_fn", 0x5007000},
        {"nocjq8_io96b4_pln", 0x5008000}}}}},
};

const char* const k_no_sequence =
    "SOF do not contains HNOC programming sequence, please regenerate SOF with latest fenwyx version";

// The section of an instance and the edge's offset in it: the first section
// of the expected type in the first block of the instance's name whose
// section has the offset; none is the regenerate text.
const PB::BLOCKS_PROGRAMMING_SEQUENCE::BLOCK_SECTIONS& find_section(const PB::BLOCKS_PROGRAMMING_SEQUENCE* sequence,
                                                                      const std::string& instance,
                                                                      const std::string& type, bool bottom,
                                                                      std::int64_t& offset)
{
    if (sequence != nullptr) {
        for (const auto& block : sequence->block()) {
            if (block.block_name() != instance) continue;
            for (const auto& section : block.block_sections()) {
                if (section.section_type() != type) continue;
                const auto& o = section.block_offset();
                // Presence is tested, not the value, so an offset of 0 counts as found.
                if (bottom ? o.has_bottom() : o.has_top()) {
                    offset = bottom ? o.bottom() : o.top();
                    return section;
                }
                break;  // the rest of this block's sections are not looked at
            }
        }
    }
    // Reached for a null sequence too. The call must not come back from here, since there is no
    // section to return a reference to.
    MODULE_INTERNAL_ERROR(k_no_sequence);
}

}  // namespace

// The table is built at load, so it must not be read from the static initialisers of other source
// files, which may run earlier.
const std::map<std::string, std::map<DWORD, FBGEN_HNOC_INSTANCES>>& fbgen_hnoc_instance_table() { return s_instances; }

bool FBGEN_VL_HNOCAVMM_FRAME_MGR::init()
{
    fbgen_vl_periphery_init(m_block, m_headers, m_frame_size);
    return true;
}

bool FBGEN_VL_HNOCAVMM_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    return fbgen_process_whole_words(*this, block, config, FBGEN_BLOCK_DATA_HNOC_AVMM, "Mismatch in user data size");
}

// The configuration and the range arguments are ignored: each call handles the whole image.
bool FBGEN_VL_HNOCAVMM_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_ASSERT(block != nullptr);
    const BYTE* data = block->get_user_data(FBGEN_BLOCK_DATA_HNOC_AVMM);
    const DWORD bits = block->get_user_data_size(FBGEN_BLOCK_DATA_HNOC_AVMM);
    // An empty slot is a success with no frames, and it is settled before the generator is
    // required.
    if (bits == 0 || data == nullptr) return true;
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    // Widened before the 7 is added so that a bit count near the DWORD limit cannot wrap. Part
    // bytes round up: 33 bits give 5 bytes.
    const std::uint64_t user_bytes = (std::uint64_t(bits) + 7) / 8;
    const FBGEN_MBLOCK* mblock = gen->mblock();
    // Only y equal to 1 means the bottom edge; a missing mblock or another y falls back to top.
    // The input check must use the same rule.
    const bool bottom = mblock != nullptr && mblock->y() == 1;
    m_sequence = block->get_programming_seq_vdata();
    const DWORD frame_type = block->frame_type();
    const std::string type = frame_type == NPCF_FRAME_VL_HNOC_AXI4LITE ? "AXI4LITE" : "AVMM";

    FBGEN_AVMM_PIECES pieces;
    const auto& edges = s_instances.at(bottom ? "BOTTOM" : "TOP");
    // A frame type without a list adds no pieces and is not an error; the packer is then called
    // with an empty list.
    if (auto list = edges.find(frame_type); list != edges.end()) {
        for (const auto& [name, base] : list->second) {
            std::int64_t offset = 0;
            const auto& section = find_section(m_sequence, name, type, bottom, offset);
            for (const auto& address : section.block_address_section()) {
                const std::int64_t start = address.start_address();
                // The start address counts 4-byte registers, while the base is a byte address. For
                // nocjq8_uib0_fn on TOP with AVMM, a start of 0x10 gives 0x4024000 + 4 * 0x10 =
                // 0x4024040. The section's edge offset is passed separately and does not enter
                // this register address.
                pieces.push_back(fbgen_avmm_piece(offset, start, address.data_length(), 0,
                                                  std::uint64_t(base) + 4 * std::uint64_t(start), user_bytes));
            }
        }
    }
    // Off unless the knob is set; it is handed to the packer, which takes over the pieces, so the
    // list is not to be used after the call.
    const bool one_run = cfg_is_on("fbgen_avmm_single_segment", false);
    const DWORD frames = fbgen_avmm_pack_write_frames(block, data, std::move(pieces), m_frame_size, 0, one_run);
    msg_local_vdebug(FW_MODULE_TAG, 2, "%s",
                     safe_sprintf("Total number of avmm2 frames generated : %d", frames).c_str());
    m_sequence = nullptr;
    return true;
}

// Reports the first problem as a fault value, where processing would stop with an internal error.
FBGEN_INPUT_FAULT FBGEN_VL_HNOCAVMM_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    if (FBGEN_INPUT_FAULT f = fbgen_check_whole_words(block, FBGEN_BLOCK_DATA_HNOC_AVMM)) return f;
    const DWORD bits = block.get_user_data_size(FBGEN_BLOCK_DATA_HNOC_AVMM);
    FBGEN_GEN* gen = block.get_gen();
    if (bits == 0 || block.get_user_data(FBGEN_BLOCK_DATA_HNOC_AVMM) == nullptr || gen == nullptr) return {};
    // Plain division is enough after the whole-word check above: 64 bits give 8 bytes here and in
    // processing alike.
    const std::uint64_t user_bytes = std::uint64_t(bits) / 8;
    const FBGEN_MBLOCK* mblock = gen->mblock();
    const bool bottom = mblock != nullptr && mblock->y() == 1;
    const DWORD frame_type = block.frame_type();
    const std::string type = frame_type == NPCF_FRAME_VL_HNOC_AXI4LITE ? "AXI4LITE" : "AVMM";
    const PB::BLOCKS_PROGRAMMING_SEQUENCE* sequence = block.get_programming_seq_vdata();
    const auto& edges = s_instances.at(bottom ? "BOTTOM" : "TOP");
    const auto list = edges.find(frame_type);
    // Processing makes no pieces for such a frame type, so there is nothing to fault.
    if (list == edges.end()) return {};
    for (const auto& instance : list->second) {
        const std::string& name = instance.first;
        // The section processing takes (as find_section does): the first of
        // the type in the first block of the name whose section has the
        // edge's offset.
        int found_block = -1;
        int found_section = -1;
        // With a null sequence the loop is skipped, and the first instance is reported as having
        // no section.
        for (int b = 0; sequence != nullptr && b < sequence->block_size() && found_block < 0; ++b) {
            if (sequence->block(b).block_name() != name) continue;
            const auto& sections = sequence->block(b).block_sections();
            for (int s = 0; s < sections.size(); ++s) {
                if (sections[s].section_type() != type) continue;
                const auto& o = sections[s].block_offset();
                if (bottom ? o.has_bottom() : o.has_top()) {
                    found_block = b;
                    found_section = s;
                }
                // Placed outside the offset test on purpose: if the first section of the type has
                // only a top offset and the edge is bottom, this block is given up, but a later
                // block of the same name can still match.
                break;
            }
        }
        if (found_block < 0)
            return FBGEN_INPUT_FAULT::sequence(-1, -1, -1,
                                               "the programming sequence has no " + type + " section with a " +
                                                   (bottom ? "bottom" : "top") + " offset for " + name);
        const auto& section = sequence->block(found_block).block_sections(found_section);
        const std::int64_t offset = bottom ? section.block_offset().bottom() : section.block_offset().top();
        for (int a = 0; a < section.block_address_section_size(); ++a) {
            const auto& address = section.block_address_section(a);
            // Takes the same offset, start, length and image size that processing gives to
            // fbgen_avmm_piece, so a change to those arguments must be made in both places.
            if (FBGEN_INPUT_FAULT f =
                    fbgen_check_sequence_span(offset, address.start_address(), address.data_length(), 0, user_bytes,
                                              "HNOC_AVMM", found_block, found_section, a))
                return f;
        }
    }
    return {};
}
