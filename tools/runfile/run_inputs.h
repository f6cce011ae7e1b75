#pragma once
// A run description handed to a loaded generator, as fw_run does it:
// the manager parameters of every sector generator, the blocks' inputs,
// the check of every dynamic block's inputs against what its manager takes
// (before anything is generated) and the partial runs. Header only: the
// user links the frame generator (its shared library or its archive).
#include "framewright/fbgen_base.h"
#include "framewright/fbgen_block.h"
#include "framewright/fbgen_dblock.h"
#include "framewright/fbgen_eblock.h"
#include "progdata/progdata.h"
#include "tools/runfile/run_description.h"

#include <map>
#include <string>

// The embedded blocks that form sector grids, by name.
inline constexpr const char* k_fw_run_grid_names[] = {"SECTOR_ARRAY", "AIB_ARRAY",    "IO_ARRAY",
                                                      "UIB_ARRAY",    "DIB_ARRAY",    "ESRAM_ARRAY",
                                                      "CRYPTO_ARRAY", "HNOC_ARRAY",   "CSSM_ARRAY"};

// The grids of a generator with their names.
inline std::map<FBGEN_IBLOCK*, std::string> fw_run_grids_of(FBGEN_IGEN& gen)
{
    std::map<FBGEN_IBLOCK*, std::string> grids;
    for (const char* name : k_fw_run_grid_names)
        if (auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen.get_block(name, false))) grids[grid] = name;
    return grids;
}

// Walks a generator's blocks in list order; in a grid's place its sectors
// column by column: `block` (FBGEN_IBLOCK*) for every other block,
// `sector` (grid name, column, row, FBGEN_IGEN&) for each sector that has
// a generator. Either returns true to stop the walk, which then returns
// true.
template <typename BLOCK_VISIT, typename SECTOR_VISIT>
bool fw_run_walk(FBGEN_IGEN& gen, BLOCK_VISIT block_visit, SECTOR_VISIT sector_visit)
{
    const std::map<FBGEN_IBLOCK*, std::string> grids = fw_run_grids_of(gen);
    for (DWORD i = 0; i < gen.max_block_index(); ++i) {
        FBGEN_IBLOCK* block = gen.get_block_by_index(i);
        const auto grid = grids.find(block);
        if (grid == grids.end()) {
            if (block_visit(block)) return true;
            continue;
        }
        auto* eblock = dynamic_cast<FBGEN_EBLOCK*>(block);
        for (DWORD x = 0; x < eblock->x_sector_count(); ++x)
            for (DWORD y = 0; y < eblock->y_sector_count(); ++y) {
                FBGEN_IMBLOCK* sector = eblock->get_sector(x, y);
                FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
                if (sector_gen != nullptr && sector_visit(grid->second, x, y, *sector_gen)) return true;
            }
    }
    return false;
}

// Every sector generator of the grids gets the run's manager parameters
// as the top generator does: its managers read their own generator's.
inline void fw_run_give_sector_mgr_params(FBGEN_IGEN& gen, const FW_RUN_DESCRIPTION& run)
{
    for (const char* name : k_fw_run_grid_names) {
        auto* grid = dynamic_cast<FBGEN_EBLOCK*>(gen.get_block(name, false));
        if (grid == nullptr) continue;
        for (DWORD x = 0; x < grid->x_sector_count(); ++x)
            for (DWORD y = 0; y < grid->y_sector_count(); ++y) {
                FBGEN_IMBLOCK* sector = grid->get_sector(x, y);
                FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
                if (sector_gen != nullptr) fw_run_apply_mgr_params(run, *sector_gen->get_mgr_param());
            }
    }
}

// The block a run file's entry names: of the data set, or of a sector.
inline FBGEN_IBLOCK* fw_run_block_of(FBGEN_IGEN& gen, const FW_RUN_BLOCK& b)
{
    if (!b.in_sector) return gen.get_block(b.block_type, false);
    FBGEN_IMBLOCK* sector = gen.get_meta_block(b.embedded_block, b.column, b.row);
    FBGEN_IGEN* sector_gen = sector != nullptr ? sector->generator() : nullptr;
    return sector_gen != nullptr ? sector_gen->get_block(b.block_type, false) : nullptr;
}

// The entry that gave each block its inputs (the last, when several did).
using FW_RUN_ENTRIES = std::map<FBGEN_IBLOCK*, const FW_RUN_BLOCK*>;

// Hands every block its inputs; the run keeps the data the blocks point to.
inline bool fw_run_give_block_inputs(FBGEN_IGEN& gen, FW_RUN_DESCRIPTION& run, FW_RUN_ENTRIES& entries,
                                     std::string& error)
{
    for (FW_RUN_BLOCK& b : run.blocks) {
        FBGEN_IBLOCK* block = fw_run_block_of(gen, b);
        if (dynamic_cast<FBGEN_DBLOCK*>(block) == nullptr) {
            error = run.path + ":" + std::to_string(b.line) + ": " + b.label() +
                    (block == nullptr ? ": no such block" : ": not a dynamic block");
            return false;
        }
        entries[block] = &b;
        for (FW_RUN_USER_DATA& u : b.user_data)
            block->set_data(static_cast<FBGEN_BLOCK_DATA_TYPE>(u.slot), u.bytes.data(), u.bits,
                            u.has_second ? u.second.data() : nullptr);
        for (const FW_RUN_DATA_FILE& f : b.data_files)
            block->set_data_from_file(static_cast<FBGEN_BLOCK_DATA_TYPE>(f.slot), f.path);
        if (!b.custom_frame_sizes.empty())
            block->set_custom_frame_sizes(b.custom_frame_sizes.data(), static_cast<DWORD>(b.custom_frame_sizes.size()));
        if (b.has_variant) block->set_druvel_variant(b.variant);
        if (b.programming_sequence) block->set_programming_seq_vdata(b.programming_sequence.get());
    }
    return true;
}

// The first dynamic block whose inputs its manager cannot take: the
// top-level blocks in list order, then the sectors of each grid.
struct FW_RUN_INPUT_REFUSAL {
    std::string label;                  // "CRAM" or "SECTOR_ARRAY (1, 0) CRAM"
    const FW_RUN_BLOCK* entry = nullptr;  // the run file's entry of the block, if any
    FBGEN_INPUT_FAULT fault;
};

inline bool fw_run_find_input_fault(FBGEN_IGEN& gen, const FW_RUN_ENTRIES& entries, FW_RUN_INPUT_REFUSAL& refusal,
                                    const std::string& where = std::string())
{
    return fw_run_walk(
        gen,
        [&](FBGEN_IBLOCK* block) {
            auto* dblock = dynamic_cast<FBGEN_DBLOCK*>(block);
            if (dblock == nullptr) return false;
            FBGEN_INPUT_FAULT fault = dblock->check_inputs();
            if (!fault) return false;
            const auto entry = entries.find(block);
            refusal.entry = entry != entries.end() ? entry->second : nullptr;
            std::string name;
            NPCF_MANAGER::check_type_enum_supported(NPCF_ENUM_TYPE_BLOCK, block->block_type(), &name);
            refusal.label = refusal.entry != nullptr ? refusal.entry->label() : where + name;
            refusal.fault = std::move(fault);
            return true;
        },
        [&](const std::string& grid, DWORD x, DWORD y, FBGEN_IGEN& sector) {
            const std::string at = grid + " (" + std::to_string(x) + ", " + std::to_string(y) + ") ";
            return fw_run_find_input_fault(sector, entries, refusal, at);
        });
}

// The first partial run whose range its block's manager cannot take (the
// managers know their frame counts once the data are loaded).
inline bool fw_run_find_range_fault(FBGEN_IGEN& gen, const FW_RUN_DESCRIPTION& run, FW_RUN_INPUT_REFUSAL& refusal)
{
    for (const FW_RUN_BLOCK& b : run.blocks) {
        auto* block = dynamic_cast<FBGEN_DBLOCK*>(fw_run_block_of(gen, b));
        for (std::size_t i = 0; block != nullptr && i < b.partial_ranges.size(); ++i) {
            FBGEN_INPUT_FAULT fault = block->check_range(b.partial_ranges[i].first, b.partial_ranges[i].second);
            if (!fault) continue;
            fault.index = static_cast<int>(i);
            refusal = FW_RUN_INPUT_REFUSAL{b.label(), &b, std::move(fault)};
            return true;
        }
    }
    return false;
}

// "<run file>:<line>: <block>: <text>" of a refusal.
inline std::string fw_run_refusal_text(const FW_RUN_DESCRIPTION& run, const FW_RUN_INPUT_REFUSAL& refusal)
{
    const int line = fw_run_fault_line(run, refusal.entry, refusal.fault);
    return run.path + (line > 0 ? ":" + std::to_string(line) : std::string()) + ": " + refusal.label + ": " +
           refusal.fault.text;
}

// The partial runs the run file asks for, after the full run: a block with
// ranges keeps the frames of its ranges, in order, as a host that asks for
// ranges only. False, with `error`, when a block makes nothing of a range
// or its manager cannot take the range.
inline bool fw_run_partial_ranges(FBGEN_IGEN& gen, const FW_RUN_DESCRIPTION& run, std::string& error)
{
    for (const FW_RUN_BLOCK& b : run.blocks) {
        auto* block = dynamic_cast<FBGEN_DBLOCK*>(fw_run_block_of(gen, b));
        if (block != nullptr && !b.partial_ranges.empty()) block->clear_frames();
        for (std::size_t i = 0; i < b.partial_ranges.size(); ++i) {
            const auto [start, end] = b.partial_ranges[i];
            // A range the manager cannot take is refused before it runs.
            if (FBGEN_INPUT_FAULT fault = block != nullptr ? block->check_range(start, end) : FBGEN_INPUT_FAULT()) {
                fault.index = static_cast<int>(i);
                error = fw_run_refusal_text(run, FW_RUN_INPUT_REFUSAL{b.label(), &b, fault});
                return false;
            }
            if (block != nullptr && block->partial_process(start, end)) continue;
            error = run.path + ":" + std::to_string(b.line) + ": " + b.label() + ": the partial run of frames " +
                    std::to_string(start) + " to " + std::to_string(end) + " failed";
            return false;
        }
    }
    return true;
}
