#pragma once
// The regions debug output: one process-wide stream that every region pass
// writes its diagnostic text to. By default it is the level-0 debug line
// stream; with the knob "asm_debug_regions" (and neither "debug_msg" nor
// "asm2_debug_msg" on) the first set-up of the process opens a dump file
// beside the output ("<output>.asm_debug_regions.log") and keeps it for the
// rest of the process, and the mismatch messages of the analyzers then
// carry a hint naming it. The PR and ASD masks assemblers call the set-up
// once at the start of their run.
//
// While a run's output set (FIO_OUTPUT_SET) is active and the dump's path
// is a regular file or names nothing, the dump is the run's diagnostic, not
// one of its outputs (FIO_REPLACING_FILE::keep_as_diagnostic): written to a
// temporary file that the set puts in place whole (flushed through
// asm2_regions_debug_flush) when the run ends, whether its outputs were put
// in place or not, so a failed run leaves the dump its messages name, with
// the verification's lines up to where it ended. An internal error's stop
// puts it in place too; a stop on a signal leaves the previous dump. The
// stream then belongs to that run only: a later set-up that finds the set
// ended closes it and sets up anew for its own run. A pipe or a device, or
// a run without an output set, is written in place for the rest of the
// process.
#include "pathworks/pathworks.h"
#include "sectionfile/pof_types.h"
#include "typevault/asmmdb.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

class ASM2_IDEVICE;
class ASM2_IPARTITIONS;
class ASM2_IPR_PARTITIONS;
class ASM2_IPR_REGION;
class ASM2_IREGION;
class ASM2_IPR_REGIONS;
class ASM2_IREGIONS;
class ASM2_IASD_REGIONS;
class ASM2_IREGIONS_BIT_LOOKUP;
class ASMM_IINSTANCE;
class ASMM_IMASK;
class MSG_POST;
class POF_ISECTION;
class POF_ISECTORS;
class POF_ITYPE_SECTOR_ID;
class PRSEC_VECTOR_STORE;

class ASM2_IREGIONS_VDEBUG {
public:
    virtual ~ASM2_IREGIONS_VDEBUG() = default;
};

class ASM2_REGIONS_VDEBUG final : public ASM2_IREGIONS_VDEBUG {
public:
    ASM2_REGIONS_VDEBUG() = default;
    ~ASM2_REGIONS_VDEBUG() override;
    ASM2_REGIONS_VDEBUG(const ASM2_REGIONS_VDEBUG&) = delete;
    ASM2_REGIONS_VDEBUG& operator=(const ASM2_REGIONS_VDEBUG&) = delete;

    // Opens the dump file (called by the set-up only): through the active
    // output set, as the run's diagnostic, when there is one and the path
    // is a regular file or names nothing; else in place. A file that
    // cannot be opened is reported on the level-0 stream; output stays
    // enabled there.
    void open_dump_file(const FIO_PATH& path);
    // Closes the dump file (its last bytes flushed); output goes to the
    // level-0 stream again.
    void close_dump_file();
    // Whether the open dump is the diagnostic of a run whose output set has
    // ended (no set active on the calling thread holds it any more).
    bool dump_of_ended_run() const;

    std::ostream* dump_stream() const { return m_dump.get(); }
    const std::string& hint() const { return m_hint; }
    // The full path of the open dump file; empty while none is open.
    const std::string& dump_path() const { return m_dump_path; }
    bool enabled() const { return m_enabled; }
    void set_enabled(bool enabled) { m_enabled = enabled; }

private:
    std::unique_ptr<std::ostream> m_dump;
    std::string m_hint;
    std::string m_dump_path;
    bool m_enabled = false;
    bool m_of_run = false;      // the dump was handed to a run's output set
    std::thread::id m_owner;    // the thread that opened the dump
};

// The process-wide holder (made on first use).
ASM2_REGIONS_VDEBUG& asm2_regions_vdebug();
// Configures the holder from the knobs for a run whose output path is
// `output_path`.
void asm2_regions_debug_setup(const std::string& output_path);
// The stream to write regions debug text to: the dump file when one is
// open, else the level-0 debug line stream. Never null.
std::ostream& asm2_regions_debug_stream();
// Flushes the dump file, when one is open: the output set calls it before
// it puts a run's dump in place, so the file holds the run's dump whole.
// False when a write to it failed (a full disk): the dump is not whole.
bool asm2_regions_debug_flush();
// "Refer to \"<dump file name>\" file for more detailed information." while
// a dump file is open; empty otherwise.
const std::string& asm2_regions_debug_hint();
bool asm2_regions_debug_enabled();

// ---------------------------------------------------------------- regions analyzers
//
// The analyzers of the region masks of one PR or ASD run: which regions
// hold a bit or a routing bit, how many bits a region holds, the overlap
// check, the child merge and the verification against the base revision
// (PR only), and readable texts for bit positions. The masks assembler makes
// one over its region set (borrowed) and hands it to every later pass.

// The routing view: regions by the flat routing bits of their routing
// listeners.
class ASM2_IREGIONS_CRF_ROUTING_ANALYZER {
public:
    // The regions whose routing listener holds the bit, ascending.
    virtual std::vector<std::int32_t> regions_with_routing_bit(std::uint32_t bit) const = 0;
    virtual bool region_has_routing_bit(std::uint32_t bit, std::int32_t region) const = 0;

protected:
    ~ASM2_IREGIONS_CRF_ROUTING_ANALYZER() = default;
};

class ASM2_IREGIONS_ANALYZER {
public:
    virtual ~ASM2_IREGIONS_ANALYZER() = default;
    // The regions whose sector at (kind, row, column) holds the position,
    // ascending.
    virtual std::vector<std::int32_t> regions_with_bit(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                                       ASMMDB_TYPE_DPOS position) const = 0;
    // The number of bits of a namespace that the region's masks hold.
    virtual std::int32_t count_region_bits(IASMMDB::NSPACE_TYPE nspace, std::int32_t region) const = 0;
    // Stops at a bit that two regions hold (PR); reports shared bits (ASD).
    virtual void check_overlaps() = 0;
    // True when the mask files may be written.
    virtual bool verify_masks(ASM2_IDEVICE& device, ASM2_IPARTITIONS& partitions) = 0;
    virtual void merge_child_regions(ASM2_IPARTITIONS& partitions) = 0;
    virtual const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& routing_analyzer() const = 0;
    // Borrowed; null until set.
    virtual void set_bit_lookup(ASM2_IREGIONS_BIT_LOOKUP* lookup) = 0;
    virtual ASM2_IREGIONS_BIT_LOOKUP* get_bit_lookup() const = 0;
};

class ASM2_SECTOR_MASK_ANALYZER;

// What the PR and ASD analyzers share.
class ASM2_REGIONS_ANALYZER : public ASM2_IREGIONS_ANALYZER, public ASM2_IREGIONS_CRF_ROUTING_ANALYZER {
public:
    ASM2_REGIONS_ANALYZER(const ASM2_IREGIONS& regions, std::ostream& debug, const char* hint)
        : m_regions(regions), m_debug(debug), m_hint(hint ? hint : "")
    {
    }

    std::vector<std::int32_t> regions_with_bit(std::uint32_t kind, std::uint32_t row, std::uint32_t column,
                                               ASMMDB_TYPE_DPOS position) const override;
    // CRAM, ERAM and HIPI: the set bits of the region's CORE sector masks;
    // 0 for any other namespace.
    std::int32_t count_region_bits(IASMMDB::NSPACE_TYPE nspace, std::int32_t region) const override;
    const ASM2_IREGIONS_CRF_ROUTING_ANALYZER& routing_analyzer() const override { return *this; }
    void set_bit_lookup(ASM2_IREGIONS_BIT_LOOKUP* lookup) override { m_bit_lookup = lookup; }
    ASM2_IREGIONS_BIT_LOOKUP* get_bit_lookup() const override { return m_bit_lookup; }

    std::vector<std::int32_t> regions_with_routing_bit(std::uint32_t bit) const override;
    bool region_has_routing_bit(std::uint32_t bit, std::int32_t region) const override;

    // Whether a bit that differs from the base is explained by the region
    // passes (the accounted comparison asks it).
    virtual bool is_bit_accounted_for(const ASM2_SECTOR_MASK_ANALYZER& sector, ASMMDB_TYPE_DPOS position) = 0;

    const ASM2_IREGIONS& regions() const { return m_regions; }
    std::ostream& debug_stream() const { return m_debug; }
    const std::string& hint() const { return m_hint; }

protected:
    // The number of set bits in the first (width + 7) / 8 bytes of a mask.
    static std::int32_t count_mask_bits(const ASMM_IMASK& mask);

private:
    const ASM2_IREGIONS& m_regions;
    ASM2_IREGIONS_BIT_LOOKUP* m_bit_lookup = nullptr;
    std::ostream& m_debug;
    std::string m_hint;
};

// The comparisons and merges of one sector's masks, made on the stack for
// one sector; the bit-error messages (18935) it collects are handed to the
// caller's summary message with add_messages_to (those never handed over
// are deleted with the analyzer).
class ASM2_SECTOR_MASK_ANALYZER {
public:
    // A sector position; the fourth number is always 0.
    class SECTOR_ID final : public ASMMDB_ITYPE_SECTOR_ID {
    public:
        SECTOR_ID(std::uint32_t kind, std::uint32_t row, std::uint32_t column, std::uint32_t fourth = 0)
            : m_kind(kind), m_row(row), m_column(column), m_fourth(fourth)
        {
        }
        std::uint32_t get_type() const override { return m_kind; }
        std::uint32_t get_x0() const override { return m_row; }
        std::uint32_t get_x1() const override { return m_column; }
        std::uint32_t get_druvel() const override { return m_fourth; }
        // The kind's name ("CORE", ...); "<UNDEFINED>" for 6, 9 and 20 on.
        std::string get_name() const override;

    private:
        std::uint32_t m_kind;
        std::uint32_t m_row;
        std::uint32_t m_column;
        std::uint32_t m_fourth;
    };

    ASM2_SECTOR_MASK_ANALYZER(const SECTOR_ID& id, const ASMMDB_ITYPE_SECTOR& sector_type,
                              ASM2_REGIONS_ANALYZER& owner)
        : m_id(id), m_sector_type(sector_type), m_owner(owner)
    {
    }
    virtual ~ASM2_SECTOR_MASK_ANALYZER();
    ASM2_SECTOR_MASK_ANALYZER(const ASM2_SECTOR_MASK_ANALYZER&) = delete;
    ASM2_SECTOR_MASK_ANALYZER& operator=(const ASM2_SECTOR_MASK_ANALYZER&) = delete;

    const SECTOR_ID& get_id() const { return m_id; }
    const ASMMDB_ITYPE_SECTOR& get_sector_type() const { return m_sector_type; }

    // The bytes of a namespace's mask; 0 when the sector type lacks it.
    std::uint32_t get_num_bytes(IASMMDB::NSPACE_TYPE nspace) const;
    // The position of bit i of a namespace the sector type defines.
    ASMMDB_TYPE_DPOS get_position(IASMMDB::NSPACE_TYPE nspace, std::uint32_t i) const;
    // "<lookup text>, address: CORE(3,12) " followed by the position
    // ("CRAM[12]" one-dimensional, "CRAM <data=17 add=4>" two-dimensional,
    // "<unknown>" in a namespace the sector type lacks).
    std::string describe_bit(IASMMDB::NSPACE_TYPE nspace, std::uint32_t i) const;
    std::string describe_position(ASMMDB_TYPE_DPOS position) const;

    // True when the namespace is absent or no byte differs; otherwise
    // records the first differing byte only.
    bool compare_first_difference(IASMMDB::NSPACE_TYPE nspace, const std::uint8_t* base,
                                  const std::uint8_t* current, const std::string& label);
    // Compares base and current under the mask, recording every differing
    // byte; true when none differs.
    bool compare_masked(IASMMDB::NSPACE_TYPE nspace, const ASMM_IMASK& mask, const POF_ISECTION& base,
                        const POF_ISECTION& current, const std::string& label);
    // Records every differing bit that the owner does not account for
    // (nothing on the debug stream); true when there was one.
    bool compare_accounted(IASMMDB::NSPACE_TYPE nspace, const std::uint8_t* base, const std::uint8_t* current,
                           const std::string& label);
    // accumulator |= mask over the namespace's bytes; with `check`, a bit in
    // both is the internal error "Found illegal overlapping bit ...".
    void merge(IASMMDB::NSPACE_TYPE nspace, std::uint8_t* accumulator, const std::uint8_t* mask, bool check);

    const std::vector<MSG_POST*>& get_messages() const { return m_messages; }
    // Adds the collected messages to `summary` as sub-messages (it takes
    // them) and forgets them.
    void add_messages_to(MSG_POST& summary);

private:
    void record_mismatch(IASMMDB::NSPACE_TYPE nspace, std::uint32_t byte, std::uint8_t base, std::uint8_t current,
                         const std::string& label);
    void add_bit_error(IASMMDB::NSPACE_TYPE nspace, std::uint32_t bit, bool base, bool current);

    SECTOR_ID m_id;
    const ASMMDB_ITYPE_SECTOR& m_sector_type;
    ASM2_REGIONS_ANALYZER& m_owner;
    std::vector<MSG_POST*> m_messages;
};

// "CORE(3,12)": the name, then row and column.
std::ostream& operator<<(std::ostream& os, const ASM2_SECTOR_MASK_ANALYZER::SECTOR_ID& id);

// An attack-vector set as the verification compares it: its type, its
// number of vector sizes s and, for each size i from 1 to s - 1, the
// entries (low 32 bits a CRAM bit of the sector; an i-bit vector takes i
// consecutive entries).
struct ASM2_ATTACK_VECTORS {
    std::uint32_t type = 0;
    int num_sizes = 0;
    std::vector<std::vector<std::uint64_t>> entries;  // index = size

    static ASM2_ATTACK_VECTORS of(const PRSEC_VECTOR_STORE& store);
    const std::vector<std::uint64_t>& get(int size) const;
};

// Compares the current set of a CORE sector with the reference set. Type
// and size-count mismatches and differing entry counts are internal
// errors; at a differing entry "Expected <label>: <reference bit>,\n" and
// "                 got: <current bit>\n" go to `out` and the rest of that
// vector is skipped; after more than 15 mismatches every size stops after
// its first entry. True when no entry differs.
bool asm2_compare_attack_vectors(const ASM2_ATTACK_VECTORS& current, const ASM2_ATTACK_VECTORS& reference,
                                 const std::string& label, const ASM2_SECTOR_MASK_ANALYZER& sector,
                                 std::ostream& out);

// The namespace that a SOF section kind's bytes are compared in (CFF: CFF
// in a CORE sector, IOCSR elsewhere; AVMM and AVMM2: MAX_NSPACE); any
// other kind is the internal error "Unknown nspace = %d".
IASMMDB::NSPACE_TYPE asm2_pof_section_nspace(std::int32_t kind, std::int32_t sector_kind);

// The analyzer of a PR run: the overlap check, the child merge and the
// verification of the region masks and the preserved logic against the
// base revision's mask files and SOF files.
class ASM2_PR_MASKS_ANALYZER final : public ASM2_REGIONS_ANALYZER {
public:
    ASM2_PR_MASKS_ANALYZER(ASMM_IINSTANCE& instance, const ASM2_IPR_REGIONS& regions, std::ostream& debug,
                           const char* hint);

    // No two regions may hold the same CRAM bit, then ERAM bit.
    void check_overlaps() override;
    // Each partition against its base mask file, then (when all passed)
    // the static region against the base static file and every base SOF;
    // with "debug_pr_security" also the security masks (not counted).
    bool verify_masks(ASM2_IDEVICE& device, ASM2_IPARTITIONS& partitions) override;
    // ORs every child partition ("<parent>.<...>") into its parent.
    void merge_child_regions(ASM2_IPARTITIONS& partitions) override;
    // Whether a changed region (of the SOF being verified) holds the bit;
    // false when no region changed.
    bool is_bit_accounted_for(const ASM2_SECTOR_MASK_ANALYZER& sector, ASMMDB_TYPE_DPOS position) override;

    // The steps of verify_masks; each true when it passed.
    bool verify_region_masks(ASM2_IDEVICE& device, ASM2_IPR_REGION& region, const std::string& name,
                             const FIO_PATH& path);
    bool verify_security_masks(ASM2_IDEVICE& device, ASM2_IPR_REGION& region, const std::string& name,
                               const FIO_PATH& path);
    // A failure is written to the regions debug stream and answered false.
    bool verify_secure_pr_masks(ASM2_IDEVICE& device, ASM2_IPR_PARTITIONS& partitions);
    bool verify_preserved_logic(ASM2_IDEVICE& device, ASM2_IPR_PARTITIONS& partitions, const FIO_PATH& sof);
    // The regions whose partition was not compiled into the SOF; their
    // number.
    std::size_t select_changed_regions(ASM2_IPR_PARTITIONS& partitions, const FIO_PATH& sof);
    const std::vector<ASM2_IPR_REGION*>& changed_regions() const { return m_change_regions; }

private:
    void check_overlaps(IASMMDB::NSPACE_TYPE nspace);
    void fold_region(ASM2_IPR_REGION& parent, ASM2_IPR_REGION& child);
    // The base mask file to read (the switched extension for a PR region);
    // empty after posting that it is missing.
    FIO_PATH locate_base_mask_file(const FIO_PATH& path, const std::string& name, bool is_static);
    // A reference region filled from the file; null (region and sections)
    // when the reader failed.
    struct REFERENCE;
    REFERENCE read_reference(ASM2_IDEVICE& device, const ASM2_IPR_REGION& region, const FIO_PATH& path,
                             bool is_static, bool pmsf);
    // Namespace masks (mask_type < 0) or the PR masks of a type.
    bool compare_region_masks(IASMMDB::NSPACE_TYPE nspace, std::int32_t mask_type, ASM2_IPR_REGION& reference,
                              ASM2_IPR_REGION& region, const std::string& name);
    bool compare_attack_vectors(ASM2_IPR_REGION& reference, ASM2_IPR_REGION& region, const std::string& name);
    void print_region_sectors(const ASM2_IREGION& region, const std::string& name);
    bool compare_preserved_bits(POF_SECTION_KIND kind, POF_ISECTORS& base, POF_ISECTORS& current,
                                const std::string& label);
    bool compare_static_bits(POF_SECTION_KIND kind, POF_ISECTORS& base, POF_ISECTORS& current,
                             const ASM2_IREGION& static_region, const std::string& label);
    bool compare_sector_data(POF_SECTION_KIND kind, POF_ISECTORS& base, POF_ISECTORS& current,
                             const std::string& label);
    const ASMMDB_ITYPE_SECTOR& sof_sector_type(const POF_ITYPE_SECTOR_ID& id) const;

    ASMM_IINSTANCE& m_instance;
    const ASM2_IPR_REGIONS& m_pr_regions;
    std::vector<ASM2_IPR_REGION*> m_change_regions;  // borrowed
};

// The analyzer of an ASD run: counts CRAM only, reports shared bits on the
// debug stream, verifies and merges nothing, accounts for every bit.
class ASM2_ASD_REGIONS_ANALYZER final : public ASM2_REGIONS_ANALYZER {
public:
    using ASM2_REGIONS_ANALYZER::ASM2_REGIONS_ANALYZER;

    std::int32_t count_region_bits(IASMMDB::NSPACE_TYPE nspace, std::int32_t region) const override;
    // With regions debugging on: "  <N> BCM bits are set for 2 or more
    // regions\n" (N the shared CRAM bits).
    void check_overlaps() override;
    bool verify_masks(ASM2_IDEVICE&, ASM2_IPARTITIONS&) override { return true; }
    void merge_child_regions(ASM2_IPARTITIONS&) override {}
    bool is_bit_accounted_for(const ASM2_SECTOR_MASK_ANALYZER&, ASMMDB_TYPE_DPOS) override { return true; }

    // The bits of a namespace that two or more regions hold.
    std::int32_t count_shared_bits(IASMMDB::NSPACE_TYPE nspace) const;
};

// New analyzers, owned by the caller; the region set and the stream are
// borrowed, the hint copied.
ASM2_IREGIONS_ANALYZER* asm2_pr_masks_analyzer_new(ASMM_IINSTANCE& instance, const ASM2_IPR_REGIONS& regions,
                                                   std::ostream& debug, const char* hint);
ASM2_IREGIONS_ANALYZER* asm2_asd_regions_analyzer_new(const ASM2_IASD_REGIONS& regions, std::ostream& debug,
                                                      const char* hint);
