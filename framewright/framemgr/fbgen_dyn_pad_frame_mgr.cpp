/*
 * Builds a single frame holding one data segment, whose length is worked out from the sizes of
 * other blocks of the same generator. Processing reads those sizes when it runs, so the CRAM, ERAM
 * and option-bit blocks need their final sizes by then. The length is kept in m_padding_length for
 * later queries. Calls that would select a frame range, change the frame count or set a filler
 * stop with an internal error.
 */
#include "framewright/framemgr/fbgen_dyn_pad_frame_mgr.h"

#include "support/module_support.h"
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block_config.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_sblock.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_cram_common.h"
#include "progdata/progdata.h"

#include <cstdint>

namespace {

// Narrows a 64-bit length to the segment's DWORD length. 0xFFFFFFFF still passes; 0x100000000
// stops with an error, where a plain cast would turn it into 0.
DWORD checked_length(std::uint64_t length)
{
    if (length > 0xFFFFFFFFu)
        MODULE_INTERNAL_ERROR_F("Option-bit padding of %ld bytes is too long", static_cast<long>(length));
    return static_cast<DWORD>(length);
}

}  // namespace

bool FBGEN_DYN_OB_PAD_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    return true;
}

bool FBGEN_DYN_OB_PAD_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*)
{
    MODULE_ASSERT(block != NULL);
    // Dropping the old frames first means a repeated run leaves one padding frame, not two.
    block->clear_frames();
    m_padding_length = compute_padding_length(block);
    FBGEN_FRAME* frame = new FBGEN_FRAME();
    MODULE_ASSERT(frame != NULL);
    frame->add_segment(new FBGEN_FRAME_SEGMENT(FBGEN_SEGMENT_DATA, m_padding_length, false));
    block->add_frame(frame);
    return true;
}

// A nonzero extra_words_b selects the CRAM-frame rule, zero the alignment rule. Both sums run in
// 64 bits and are narrowed only on return.
DWORD FBGEN_DYN_OB_PAD_FRAME_MGR::compute_padding_length(const FBGEN_DBLOCK* block) const
{
    const FRAME_INFO* info = block->frame_info();
    MODULE_ASSERT(info != nullptr);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != nullptr);
    const std::uint64_t word_bytes = block->config_width() / 8;

    if (info->extra_words_b != 0) {
        // Line up with one CRAM frame, less the header word and the option bits.
        auto* cram_block = dynamic_cast<FBGEN_DBLOCK*>(gen->get_block("CRAM", false));
        MODULE_ASSERT(cram_block != NULL);
        auto* ob_block = dynamic_cast<FBGEN_SBLOCK*>(gen->get_block("OPTION_BITS", false));
        MODULE_ASSERT(ob_block != NULL);
        // With a 32-bit width, 1000 CRAM words and 512 option-bit bytes, the frame has 4000 bytes,
        // 516 are taken and the padding is 3484.
        const std::uint64_t cram_words = fbgen_cram_frame_words(*cram_block);
        const std::uint64_t frame_bytes = word_bytes * cram_words;
        const std::uint64_t taken_bytes = word_bytes + ob_block->get_block_size();
        // Computed without wrapping: a CRAM frame shorter than what it must
        // hold is broken configuration data, not a request for 4 GiB of 0xFF.
        if (frame_bytes < taken_bytes)
            MODULE_INTERNAL_ERROR_F(
                "Option-bit padding: the CRAM frame of %ld bytes cannot hold the header word and option bits of %ld bytes",
                static_cast<long>(frame_bytes), static_cast<long>(taken_bytes));
        return checked_length(frame_bytes - taken_bytes);
    }

    // Line up with a multiple of A bytes after the CRAM and ERAM blocks.
    std::uint64_t sum = 0;
    const struct {
        NPCF_INSTRUCTION_TYPE instruction;
        const char* block_name;
    } sized[] = {{NPCF_INSTRUCTION_CRAM_SIZE, "CRAM"}, {NPCF_INSTRUCTION_ERAM_SIZE, "ERAM"}};
    for (const auto& s : sized) {
        const NPCF_INSTRUCTION* instruction = block->get_instruction(s.instruction);
        // A block counts only if its size instruction exists and has address 0; a block the
        // generator does not have adds nothing.
        if (instruction == nullptr || instruction->address != 0) continue;
        if (FBGEN_IBLOCK* sized_block = gen->get_block(s.block_name, false)) sum += sized_block->get_block_size();
    }
    const std::uint64_t align = info->data_words;
    // With an alignment of 4096 and a sum of 10000, the remainder is 1808 and the padding 2288,
    // plus info->mode. The aligned part lies between 1 and align, so a sum of 8192 gives 4096. An
    // alignment of 0 skips the modulo, which would divide by zero, and leaves info->mode alone.
    return checked_length((align != 0 ? align - sum % align : 0) + info->mode);
}

bool FBGEN_DYN_OB_PAD_FRAME_MGR::partial_process(FBGEN_DBLOCK*, FBGEN_BLOCK_CONFIG*, DWORD, DWORD)
{
    MODULE_INTERNAL_ERROR("Should not be called");
}

void FBGEN_DYN_OB_PAD_FRAME_MGR::set_random_filler(WORD) { MODULE_INTERNAL_ERROR("Should not be called"); }

void FBGEN_DYN_OB_PAD_FRAME_MGR::overwrite_frame_count(DWORD) { MODULE_INTERNAL_ERROR("Should not be called"); }
