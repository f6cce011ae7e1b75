#pragma once
// The C++ builder of assembler databases: unit tests make tiny databases in
// code; the loader of "<device>_asmm.ddb" files feeds the same builder, so
// a file and the equivalent builder calls give equal databases.
//
//   ASMMDB_BUILDER b("varlo");                       // family
//   auto& lab = b.block_type("lab");
//   lab.enum_attribute("mode", {"off", "on"});
//   lab.bitvec_attribute("init", 4);
//   lab.bit("m0");                                    // + abit of the same name:
//   lab.abit("m0", IASMMDB::CRAM, 0, 1);              // 2D: a0 data bit, a1 address
//   lab.map_enum("mode", {"m0"}, {{IASMMDB::BIT_0}, {IASMMDB::BIT_1}});
//   auto& core = b.sector_type("core", IASMMDB::CORE);
//   core.nspace_2d(IASMMDB::CRAM, 8, 16);
//   core.pblock("lab_0", "lab").area_2d(IASMMDB::CRAM, 0, 4, 0, 2);
//   lab.mask_bit("m0", 3).unlisted("m0");            // used-mask bit, listing flag
//   core.pblock("lab_1", "lab").used_mask(0x7);      // bit numbers 0..2 used
//   auto& dev = b.device("vx100", "icd_vx100", "v1");
//   dev.sector(IASMMDB::CORE, 0, 0, "core");          // uid "CORE_0_0"
//   ASMMDB_ITYPE_FACTORY* f = b.build();              // caller owns
//
// Mistakes (unknown names, duplicates, overlapping areas, addresses outside
// a namespace, ...) are collected; build() stops with the internal error
// "ASMMDB: <file>:<line>: <first message>" (file and line as set by
// set_origin, "<builder>:0" otherwise) unless a sink is given.
#include "hostsim_api.h"
#include "typevault/asmmdb.h"

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Bounds of one database, so that loading a file costs time and memory in
// proportion to its text, never to a size it declares. Generated designs
// (tools/synthetic) stay inside them.
struct ASMMDB_LIMITS {
    // Bits of one namespace of a sector type, and of a block type's own
    // array of a namespace: 16 Mbit, more than a real sector's CRAM.
    static constexpr std::uint64_t kNspaceBits = std::uint64_t(1) << 24;
    // Entries the generators of one file make together (bit ranges, bit
    // names, physical-block ranges, sector grids).
    static constexpr std::uint64_t kGenerated = std::uint64_t(1) << 18;
    // Positions of a database: every physical block's addressable bits,
    // summed over the sector types.
    static constexpr std::uint64_t kPositions = std::uint64_t(1) << 20;
    // Block instances of a database: every sector instance's physical
    // blocks and the sector itself, summed over the devices.
    static constexpr std::uint64_t kInstances = std::uint64_t(1) << 19;
    // Bytes of the names that generators make, and of the block-instance
    // uids ("<sector uid>.<physical block uid>"), each summed over the
    // database.
    static constexpr std::uint64_t kNameBytes = std::uint64_t(1) << 27;
    // Grid cells of a database, summed over the kinds and devices, and the
    // side of one grid.
    static constexpr std::uint64_t kGridCells = std::uint64_t(1) << 16;
    static constexpr std::uint32_t kGridSide = 1u << 16;
    // Errors kept of one build (the first one stops it).
    static constexpr std::size_t kErrors = 100;
};

class HOST_API ASMMDB_BUILDER {
public:
    // -------------------------------------------------------- block types
    class HOST_API BLOCK_TYPE {
    public:
        // An enumeration attribute with its value names, in order.
        BLOCK_TYPE& enum_attribute(const std::string& name, const std::vector<std::string>& values);
        // A bit-vector attribute of `width` bits.
        BLOCK_TYPE& bitvec_attribute(const std::string& name, std::uint32_t width);
        // A bit of the bit table.
        BLOCK_TYPE& bit(const std::string& name, bool inverted = false, bool excluded = false);
        // An addressable bit: one-dimensional namespaces take (a0, a1) with
        // size 1, two-dimensional ones (a0 data bit, a1 address) with size 2.
        // Its controlling attributes are filled from the attribute-to-bit
        // table (attributes driving the bit of the same name).
        BLOCK_TYPE& abit(const std::string& name, std::uint32_t nspace, std::uint32_t a0, std::uint32_t a1,
                         bool inverted = false, bool excluded = false);
        // A bit and an addressable bit of the same name and flags.
        BLOCK_TYPE& bit_at(const std::string& name, std::uint32_t nspace, std::uint32_t a0, std::uint32_t a1,
                           bool inverted = false, bool excluded = false);
        // The attribute-to-bit mapping of an enumeration attribute: the bits
        // it drives and, per enumeration value in order, the requested value
        // (IASMMDB::BIT_VALUE 0..4) of each bit.
        BLOCK_TYPE& map_enum(const std::string& attribute, const std::vector<std::string>& bits,
                             const std::vector<std::vector<std::uint32_t>>& values);
        // The mapping of a bit-vector attribute: bits[k] follows vector
        // position positions[k].
        BLOCK_TYPE& map_bitvec(const std::string& attribute, const std::vector<std::string>& bits,
                               const std::vector<std::int32_t>& positions);
        // The bit image index of a bit of this block type (-1: none); by
        // default a bit's index in the bit table. Checked at build: the bit
        // exists, the index is below the bit count, no index is given twice.
        BLOCK_TYPE& image_index(const std::string& bit, std::int32_t index);
        // An explicit name conversion for this block type (bit-model name
        // <-> fitter flat name).
        BLOCK_TYPE& rename(const std::string& bitmodel_name, const std::string& flat_name);
        // The bit number of an addressable bit in the physical blocks' used
        // masks; by default its index in the addressable-bit table modulo
        // 32. Checked at build: the addressable bit exists, the number is
        // below 32.
        BLOCK_TYPE& mask_bit(const std::string& abit, std::uint32_t bit);
        // Keeps an addressable bit out of listings (checked at build: the
        // addressable bit exists).
        BLOCK_TYPE& unlisted(const std::string& abit, bool on = true);

    private:
        friend class ASMMDB_BUILDER;
        explicit BLOCK_TYPE(ASMMDB_BUILDER& owner, std::size_t index) : m_owner(&owner), m_index(index) {}
        ASMMDB_BUILDER* m_owner;
        std::size_t m_index;
    };

    // -------------------------------------------------------- physical blocks
    class HOST_API PBLOCK {
    public:
        // One-dimensional area: bits [offset, offset + length).
        PBLOCK& area_1d(std::uint32_t nspace, std::uint32_t offset, std::uint32_t length);
        // Two-dimensional area: addresses [first_address, + num_addresses) by
        // data bits [first_data, + num_data).
        PBLOCK& area_2d(std::uint32_t nspace, std::uint32_t first_address, std::uint32_t num_addresses,
                        std::uint32_t first_data, std::uint32_t num_data);
        PBLOCK& excluded(bool on = true);
        // Bit n set when the block uses the addressable bits of bit number
        // n; all ones by default.
        PBLOCK& used_mask(std::uint32_t mask);

    private:
        friend class ASMMDB_BUILDER;
        PBLOCK(ASMMDB_BUILDER& owner, std::size_t sector, std::size_t index)
            : m_owner(&owner), m_sector(sector), m_index(index)
        {
        }
        ASMMDB_BUILDER* m_owner;
        std::size_t m_sector;
        std::size_t m_index;
    };

    // -------------------------------------------------------- sector types
    class HOST_API SECTOR_TYPE {
    public:
        // A one-dimensional namespace of `width` bits (its two mappings come
        // from the database's namespace rule, ASMMDB_BUILDER::nspace_rule).
        SECTOR_TYPE& nspace_1d(std::uint32_t nspace, std::uint32_t width);
        SECTOR_TYPE& nspace_2d(std::uint32_t nspace, std::uint32_t data_width, std::uint32_t add_width);
        // Instance uids of its physical blocks: false (default) names the
        // instance "<sector uid>.<pblock uid>"; true uses the pblock uid as
        // the instance uid in every sector of this type.
        SECTOR_TYPE& global_uids(bool on = true);
        // A physical block placing a block type.
        PBLOCK pblock(const std::string& uid, const std::string& block_type);

    private:
        friend class ASMMDB_BUILDER;
        SECTOR_TYPE(ASMMDB_BUILDER& owner, std::size_t index) : m_owner(&owner), m_index(index) {}
        ASMMDB_BUILDER* m_owner;
        std::size_t m_index;
    };

    // -------------------------------------------------------- device types
    class HOST_API DEVICE {
    public:
        // A sector instance at (kind, x0, x1) with an optional druvel name
        // ("" or "N/A": none) and an explicit uid name ("": "<KIND>_<x0>_<x1>",
        // with "_<druvel>" appended when it has a druvel).
        DEVICE& sector(std::int32_t kind, std::uint32_t x0, std::uint32_t x1, const std::string& sector_type,
                       const std::string& druvel = "", const std::string& uid = "");
        // Grid extents of a kind; by default the largest x0 + 1, x1 + 1 used.
        DEVICE& grid(std::int32_t kind, std::uint32_t rows, std::uint32_t columns);

    private:
        friend class ASMMDB_BUILDER;
        DEVICE(ASMMDB_BUILDER& owner, std::size_t index) : m_owner(&owner), m_index(index) {}
        ASMMDB_BUILDER* m_owner;
        std::size_t m_index;
    };

    // The family name (stored in lower case).
    explicit ASMMDB_BUILDER(const std::string& family);
    ~ASMMDB_BUILDER();
    ASMMDB_BUILDER(const ASMMDB_BUILDER&) = delete;
    ASMMDB_BUILDER& operator=(const ASMMDB_BUILDER&) = delete;

    // The two mappings of a one-dimensional namespace for the whole
    // database (block types and sector types alike): word width (first
    // mapping, a0 x word width) and chain width (second mapping). Default
    // 32 and 32.
    void nspace_rule(std::uint32_t nspace, std::uint32_t word_width, std::uint32_t chain_width);

    // New or existing block type / sector type / device type of that name.
    BLOCK_TYPE block_type(const std::string& name);
    SECTOR_TYPE sector_type(const std::string& name, std::int32_t kind);
    DEVICE device(const std::string& name, const std::string& icd_device = "", const std::string& icd_version = "");

    // Where the next calls come from (the loader sets the file and line of
    // each record so that errors name them).
    void set_origin(const std::string& file, int line);

    // Collected errors so far ("file:line: message").
    const std::vector<std::string>& errors() const;

    // Validates and builds the type factory; the caller owns it. With
    // errors: null, after stopping with the internal error of the first one
    // when `stop_on_error` is true.
    ASMMDB_ITYPE_FACTORY* build(bool stop_on_error = true);

    struct DATA;

private:
    std::unique_ptr<DATA> m_data;
};
