/*
 * Packs a block's register-scan image into VL packet frames. make_plan decides the split: one
 * whole frame for marked words, the block's own sizes for a custom block, else equal frames with a
 * possibly shorter last one. process checks the sizes, clears the old frames and asks
 * partial_process for the full range; partial_process makes the plan again, builds the frames with
 * build_frame and hands them over after the last. init must come first, as it supplies the headers
 * and the core frame size.
 */
#include "framewright/framemgr/fbgen_vl_regscan_frame_mgr.h"

#include "framewright/fbgen_base.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_frame.h"
#include "framewright/fbgen_mgr_param.h"
#include "framewright/fbgen_util.h"
#include "framewright/framemgr/fbgen_input_checks.h"
#include "support/module_support.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// The first `bits` bits of `source` to `dest`, whole bytes first.
void copy_leading_bits(const BYTE* source, BYTE* dest, std::uint64_t bits)
{
    // For 13 bits, one byte is copied whole and 5 bits singly, so the 3 source bits after the end
    // are left out.
    const std::uint64_t bytes = bits / 8;
    std::memcpy(dest, source, bytes);
    if (bits % 8 != 0) fbgen_copy_bits(source + bytes, 0, dest + bytes, 0, static_cast<DWORD>(bits % 8), true);
}

}  // namespace

bool FBGEN_VL_REGSCAN_FRAME_MGR::init()
{
    FBGEN_DBLOCK* block = m_block;
    MODULE_ASSERT(block != NULL);
    FBGEN_BLOCK_CONFIG* config = block->block_config();
    MODULE_ASSERT(config != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    if (!m_headers.find(gen)) MODULE_INTERNAL_ERROR("m_cnt_blk != NULL && m_cnoc_blk != NULL");
    const FRAME_INFO* info = block->frame_info();
    MODULE_ASSERT(info != NULL);
    m_core_frame_size = info->core_frame_size;
    // make_plan and build_frame divide by this size.
    MODULE_ASSERT(m_core_frame_size > 0);
    return true;
}

// sizes and starts run in parallel, one entry per frame. They stay empty for the equal split,
// which tells build_frame to work out positions itself.
FBGEN_VL_REGSCAN_FRAME_MGR::PLAN FBGEN_VL_REGSCAN_FRAME_MGR::make_plan(FBGEN_DBLOCK* block) const
{
    PLAN plan;
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    plan.marked = gen->get_mgr_param()->marked_words;
    plan.bits = block->get_user_data_size(FBGEN_BLOCK_DATA_REGSCAN);
    plan.image_bytes = static_cast<DWORD>((std::uint64_t(plan.bits) + 7) / 8);
    // A length of 0 is no data, whatever the pointer.
    plan.data = plan.image_bytes != 0 ? block->get_user_data(FBGEN_BLOCK_DATA_REGSCAN) : nullptr;
    if (plan.data == nullptr) return plan;
    // Marked words take precedence: the sizes of a custom block are then ignored.
    if (plan.marked) {
        // The image goes out whole, as one frame of its own size.
        plan.sizes = {plan.image_bytes};
        plan.starts = {0};
    } else if (block->is_custom()) {
        plan.sizes.assign(block->custom_frame_sizes(), block->custom_frame_sizes() + block->num_custom_frames());
        // Starts are running sums: sizes 100, 60 and 40 start at 0, 100 and 160. A total below the
        // image size is accepted, and the bytes after it go into no frame.
        std::uint64_t total = 0;
        for (DWORD size : plan.sizes) {
            plan.starts.push_back(total);
            total += size;
        }
        if (total > plan.image_bytes)
            MODULE_INTERNAL_ERROR_F(
                "The custom frame sizes add up to %d bytes, more than the %d bytes of the register-scan image", total,
                plan.image_bytes);
    }
    // An image of 2501 bytes with a core frame size of 1000 gives (2501 + 999) / 1000 = 3 frames.
    // A custom block that lists no sizes is split this way too.
    plan.frame_count = plan.sizes.empty()
                           ? (std::uint64_t(plan.image_bytes) + m_core_frame_size - 1) / m_core_frame_size
                           : plan.sizes.size();
    return plan;
}

bool FBGEN_VL_REGSCAN_FRAME_MGR::process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG* config)
{
    MODULE_ASSERT(block != NULL);
    const PLAN plan = make_plan(block);
    // The size checks apply only when there is an image; an empty one passes and ends with no
    // frames.
    if (plan.image_bytes > 0) {
        if (!block->is_custom() && m_core_frame_size != k_core_frame_bytes)
            MODULE_INTERNAL_ERROR_F(
                "Mismatch in core frame size: m_core_frame_size (%d bytes) != expected size (%d bytes)",
                m_core_frame_size, k_core_frame_bytes);
        if (plan.marked && plan.image_bytes != k_marked_image_bytes)
            MODULE_INTERNAL_ERROR_F(
                "Mismatch in user data size: regscan_user_size (%d bytes) != expected size (%d bytes)",
                plan.image_bytes, k_marked_image_bytes);
    }
    block->clear_frames();
    // Keeps frame_count - 1 from wrapping when there are no frames.
    if (plan.data == nullptr || plan.frame_count == 0) return true;
    return partial_process(block, config, 0, static_cast<DWORD>(plan.frame_count - 1));
}

bool FBGEN_VL_REGSCAN_FRAME_MGR::partial_process(FBGEN_DBLOCK* block, FBGEN_BLOCK_CONFIG*, DWORD start, DWORD end)
{
    MODULE_ASSERT(block != NULL);
    FBGEN_GEN* gen = block->get_gen();
    MODULE_ASSERT(gen != NULL);
    const PLAN plan = make_plan(block);
    if (plan.data == nullptr) return true;
    // A range past the plan is refused as a whole, before a frame is built.
    if (end >= plan.frame_count) return false;
    const FBGEN_VL_PACKET_RUN run(m_headers, gen);
    std::vector<std::unique_ptr<FBGEN_FRAME>> frames;
    // A start above end makes no frames, and the call still succeeds.
    for (DWORD a = start; a <= end && start <= end; ++a) frames.emplace_back(build_frame(plan, run, a));
    for (auto& frame : frames) block->add_frame(frame.release());
    return true;
}

FBGEN_FRAME* FBGEN_VL_REGSCAN_FRAME_MGR::build_frame(const PLAN& plan, const FBGEN_VL_PACKET_RUN& run, DWORD a) const
{
    const bool last = a + 1 == plan.frame_count;
    const std::uint64_t header_size = run.header_size();
    std::uint64_t offset = 0;  // first image byte of the frame
    std::uint64_t bits = 0;    // image bits it carries
    std::uint64_t length = 0;
    if (!plan.sizes.empty()) {
        offset = plan.starts[a];
        bits = 8 * std::uint64_t(plan.sizes[a]);
        length = header_size + plan.sizes[a];
    } else {
        // The equal split: frame a starts at a times the core frame size, and only a last frame
        // with a remainder is shorter.
        offset = std::uint64_t(a) * m_core_frame_size;
        const DWORD rest = plan.image_bytes % m_core_frame_size;
        if (!last || rest == 0) {
            bits = 8 * std::uint64_t(m_core_frame_size);
            length = header_size + m_core_frame_size;
        } else {
            // With 20005 bits in 2501 bytes and a core frame size of 1000, frame 2 starts at byte
            // 2000 and carries 20005 - 16000 = 4005 bits. With 16 header bytes its length is 16 +
            // 501 = 517, rounded up to 520.
            bits = plan.bits - 8 * offset;
            length = fbgen_round_up(header_size + rest, 4);
        }
    }
    // Room for two more words after the marked image; the end of this method sets one byte in the
    // first, and the second stays zero.
    if (plan.marked && last) length += 8;

    FBGEN_VL_CNT_FIELDS cnt;
    cnt.write_op = plan.marked ? 5 : 3;
    cnt.areg = plan.marked ? 4 : 0;
    cnt.offset = plan.marked ? 0 : 0x21000;
    const DWORD frame_length = fbgen_vl_frame_length(length, "A register-scan frame");
    // Counted in 4-byte words, outer headers included: a frame of 520 bytes gives 130.
    cnt.len = frame_length / 4;
    std::unique_ptr<FBGEN_FRAME> frame(run.new_frame(frame_length, cnt));
    // header_size is 0 in a run without headers, and the payload then starts at the frame's first
    // byte.
    BYTE* payload = fbgen_vl_frame_bytes(frame.get()) + header_size;
    const BYTE* source = plan.data + offset;
    if (!plan.marked) {
        copy_leading_bits(source, payload, bits);
    } else {
        const std::uint64_t words = (bits + 31) / 32;
        for (std::uint64_t i = 0; i < words; ++i) {
            copy_leading_bits(source + 4 * i, payload + 4 * i, std::min<std::uint64_t>(32, bits - 32 * i));
            // Sets the top bit of the word's fourth byte on top of the image: bytes 11 22 33 44
            // (hex) go out as 11 22 33 C4.
            payload[4 * i + 3] |= 0x80;
        }
        // Lands in the 8 bytes added above as long as the image is made of whole words.
        if (last) payload[4 * words + 3] = 0x80;
    }
    return frame.release();
}

// Without an image or a generator there is nothing to hold against the rules, so no fault is
// returned.
FBGEN_INPUT_FAULT FBGEN_VL_REGSCAN_FRAME_MGR::check_inputs(FBGEN_DBLOCK& block) const
{
    const DWORD bits = block.get_user_data_size(FBGEN_BLOCK_DATA_REGSCAN);
    const std::uint64_t image_bytes = (std::uint64_t(bits) + 7) / 8;
    FBGEN_GEN* gen = block.get_gen();
    if (image_bytes == 0 || block.get_user_data(FBGEN_BLOCK_DATA_REGSCAN) == nullptr || gen == nullptr) return {};
    // Tested before the custom sizes, in the order make_plan uses, so that the rule applied fits
    // the split.
    if (gen->get_mgr_param()->marked_words)
        return fbgen_check_exact_bytes(block, FBGEN_BLOCK_DATA_REGSCAN, k_marked_image_bytes,
                                       "the image of marked words");
    if (!block.is_custom()) return {};
    std::uint64_t total = 0;
    for (DWORD i = 0; i < block.num_custom_frames(); ++i) {
        total += block.custom_frame_sizes()[i];
        // Tested inside the loop to name the first frame that goes too far: sizes 100, 60 and 50
        // on a 200-byte image report frame 2 with a sum of 210.
        if (total > image_bytes)
            return FBGEN_INPUT_FAULT::custom_frame_sizes(
                int(i), "the custom frame sizes add up to " + std::to_string(total) + " bytes by frame " +
                            std::to_string(i) + ", past the " + std::to_string(image_bytes) +
                            " bytes of the REGSCAN user data");
    }
    return {};
}
