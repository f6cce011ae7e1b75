/*
 * Computes SHA-256 digests over selected configuration sections of a device and stores them as hex
 * text in the project bound to it. The CVP and CRAM hashes first collect chunks and digest them in
 * one call, while the IO and HPIO hashes feed a context as they walk the sector list. The latter
 * two divide the sectors shared with the hard processor at the same bit boundary, so a change to
 * the split on one side needs its counterpart on the other. When no digest can be made, the CVP,
 * IO and CRAM paths store a placeholder, but the HPIO path stores nothing. In every digest the
 * order of sectors and sections matters, because the bytes are hashed as one stream.
 */
#include "bitforge/asm2_config_hash.h"

#include "bitforge/asm2_util.h"
#include "records/options.pb.h"
#include "support/module_support.h"
#include "fitbundle/dbcm.h"
#include "knobfile/knobfile.h"
#include "partcatalog/partcatalog.h"
#include "partselect/partselect.h"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cctype>

namespace {

// The entries are positional, so they have to follow the field order of ASM2_DIGEST_OPS: create,
// init, update, final, free.
const ASM2_DIGEST_OPS kOpenSslOps{&EVP_MD_CTX_new, &EVP_DigestInit_ex, &EVP_DigestUpdate, &EVP_DigestFinal_ex,
                                  &EVP_MD_CTX_free};
// Starts at the OpenSSL table and is exchanged by asm2_set_digest_ops(). The atomic covers the
// pointer, not the table behind it.
std::atomic<const ASM2_DIGEST_OPS*> g_digest_ops{&kOpenSslOps};

void debug_line(const char* text) { asm2_print_message(2, "%s", text); }

// One SHA-256 context of the digest calls in use, freed with the object or
// by release().
class SHA256_CONTEXT {
public:
    // The table is bound once, so a context is freed by the same table that created it even if
    // another one is installed meanwhile. m_ops must stay declared before m_ctx, whose initializer
    // uses it.
    SHA256_CONTEXT() : m_ops(asm2_digest_ops()), m_ctx(m_ops.ctx_new())
    {
        if (m_ctx == nullptr) MODULE_INTERNAL_ERROR("ctx != nullptr");
    }
    ~SHA256_CONTEXT() { release(); }
    // A copy would free the same context twice.
    SHA256_CONTEXT(const SHA256_CONTEXT&) = delete;
    SHA256_CONTEXT& operator=(const SHA256_CONTEXT&) = delete;

    // init(), update() and final() pass on the library's return value, where 1 means success;
    // callers compare with 1 and print anything else.
    int init() { return m_ops.init(m_ctx, EVP_sha256(), nullptr); }
    int update(const void* data, std::size_t size) { return m_ops.update(m_ctx, data, size); }
    // The digest into `digest` (resized to the digest size).
    int final(std::vector<unsigned char>& digest)
    {
        digest.assign(static_cast<std::size_t>(EVP_MD_get_size(EVP_sha256())), 0);
        // The library writes the length here, but it isn't read: the vector already has the digest
        // size, 32 bytes for SHA-256.
        unsigned int length = 0;
        return m_ops.final(m_ctx, digest.data(), &length);
    }
    void release()
    {
        if (m_ctx != nullptr) m_ops.ctx_free(m_ctx);
        // Clearing the pointer makes a second release() harmless, which asm2_do_io_hash() needs:
        // it releases early on failure and the destructor runs later. No digest call may follow a
        // release.
        m_ctx = nullptr;
    }

private:
    const ASM2_DIGEST_OPS& m_ops;
    EVP_MD_CTX* m_ctx;
};

// The case is part of the stored value: CVP and CRAM hashes use lower case, IO and HPIO hashes
// upper case.
std::string hex_text(const std::vector<unsigned char>& digest, bool upper)
{
    return asm2_hex_text(digest.data(), digest.size(), upper);
}

// Makes a missing project an internal error, so that callers can use the reference untested.
ASM2_ICHIP& bound_project(ASM2_HASH_DEVICE& device)
{
    ASM2_ICHIP* project = device.get_project();
    if (project == nullptr) MODULE_INTERNAL_ERROR("device.get_project() != NULL");
    return *project;
}

POF_ISECTORS& sector_list(ASM2_HASH_DEVICE& device)
{
    POF_ISECTORS* sectors = device.get_sectors();
    if (sectors == nullptr) MODULE_INTERNAL_ERROR("sectors != NULL");
    return *sectors;
}

// A sector of the list that holds sections; null for the others.
POF_ISECTIONS* usable_sector(POF_ISECTORS& sectors, std::int32_t index)
{
    POF_ISECTIONS* sector = sectors.get_sector(index);
    // Unused sectors and sectors without sections are treated just like missing ones, so callers
    // have a single null test.
    if (sector == nullptr || !sector->is_in_use() || sector->get_section_count() <= 0) return nullptr;
    return sector;
}

// Names a sector in error messages: the type name followed by x0 and x1, for example "_1_0" at the
// end for x0 = 1 and x1 = 0.
std::string sector_label(const POF_ITYPE_SECTOR_ID& id)
{
    return safe_sprintf("%s_%d_%d", std::string(pof_sector_type_name(id.get_sector_type())), id.get_x0(),
                        id.get_x1());
}

// Has to match the layout of HPSIO_SECTOR::key: x0 = 1 and x1 = 2 give 0x00010002. x1 must fit in
// 16 bits or it would run into x0. The sector type is not part of the key, so callers filter by
// type before they look up an entry.
std::uint32_t sector_key(const POF_ITYPE_SECTOR_ID& id)
{
    return (static_cast<std::uint32_t>(id.get_x0()) << 16) | static_cast<std::uint32_t>(id.get_x1());
}

using HPSIO_LIST = std::vector<ASM2_ICHIP::HPSIO_SECTOR>;

HPSIO_LIST::iterator find_entry(HPSIO_LIST& entries, std::uint32_t key)
{
    // Returns the first match. If two entries share a key, the second is found once the first has
    // been erased.
    return std::find_if(entries.begin(), entries.end(),
                        [key](const ASM2_ICHIP::HPSIO_SECTOR& e) { return e.key == key; });
}

// Part `k` of a section, checked to lie inside the section with its bits
// inside its bytes.
const POF_SECTION_PART& checked_part(const POF_ISECTION& section, std::size_t k, const std::string& sector)
{
    const POF_SECTION_PART& part = section.get_type().get_parts()[k];
    // Added in 64 bits, so a large offset plus size can't wrap round and pass the test below.
    const std::uint64_t end = std::uint64_t{part.byte_offset} + part.num_bytes;
    // The bit count is rounded up to bytes: 13 bits need (13 + 7) / 8 = 2 bytes. Both split paths
    // rely on this check for their pointer arithmetic.
    if (end > section.get_num_bytes() || (std::uint64_t{part.num_bits} + 7) / 8 > part.num_bytes)
        MODULE_INTERNAL_ERROR_F("Part %d of section %s of sector %s lies outside the section", static_cast<int>(k),
                                section.get_type().get_name(), sector);
    return part;
}

// The bits of split part `k` (k < 5) that belong to the IO hash, with the
// unit count of the sector's HPS IO entry checked against the part.
std::uint32_t checked_io_bits(const POF_ISECTION& section, std::size_t k, const POF_SECTION_PART& part,
                              std::int32_t units, const std::string& sector)
{
    const std::uint32_t whole = part.num_bits / ASM2_HPSIO_UNIT_BITS[k];
    // Valid counts run from 0 to the number of whole units in the part. The value -1, meaning the
    // whole sector, must be handled by the caller beforehand, as it is an error here.
    if (units < 0 || static_cast<std::uint32_t>(units) > whole)
        MODULE_INTERNAL_ERROR_F("HPS IO units %d of sector %s do not fit part %d of section %s (%d units)", units,
                                sector, static_cast<int>(k), section.get_type().get_name(), static_cast<int>(whole));
    return asm2_hpsio_io_bits(static_cast<std::uint32_t>(k), part.num_bits, units);
}

// The first parts of a section that a HPS IO entry splits.
std::size_t split_part_count(const POF_ISECTION& section)
{
    // Limits the index to the unit table as well as to the section. Parts beyond the table have no
    // split: the HPIO hash leaves them out and the IO hash takes them whole.
    return std::min(section.get_type().get_parts().size(), ASM2_HPSIO_UNIT_BITS.size());
}

// Trims and lower-cases before comparing, so " Yes\n" counts as on. Any word not listed, including
// a blank value, counts as off.
bool assignment_is_on(std::string value)
{
    // For a blank value the search returns npos and the whole string is erased. The next line then
    // computes npos + 1 = 0 and erases from 0, which is valid on an empty string.
    value.erase(0, value.find_first_not_of(" \t\r\n"));
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return value == "on" || value == "yes" || value == "true" || value == "1";
}

void print_section_line(const char* format, std::int32_t index, const POF_ISECTION& section)
{
    asm2_print_formatted(format, index, section.get_type().get_name(), section.get_num_bytes());
}

// Appends every section of a sector, with the CVP section line.
void append_cvp_sections(const POF_ISECTIONS& sector, ASM2_HASH_CHUNKS& chunks, bool (*wanted)(const std::string&))
{
    for (std::int32_t j = 0; j < sector.get_section_count(); ++j) {
        const POF_ISECTION* section = sector.get_section(j);
        if (section == nullptr || !wanted(section->get_type().get_name())) continue;
        print_section_line("    CVP_HASH:section %d of type %s has %d bytes data", j, *section);
        // The chunk refers to the section's own data, so the section has to stay in place and
        // unchanged until the chunks are hashed.
        chunks.push_back({section->get_data(), section->get_num_bytes()});
    }
}

void hash_cvp_chunks(const ASM2_HASH_CHUNKS& chunks, std::string& text)
{
    // On failure the text keeps what the caller put there, so the placeholder is what gets stored.
    if (asm2_calculate_sha256_incremental_hash(chunks, text))
        asm2_print_formatted("      CVP_HASH: cvp_hash_str: %s", text);
    else
        asm2_print_formatted("    Error: CVP_HASH: CALCULATE_SHA256_INCREMENTAL_HASH failed - return_val:%d", 0);
}

// The CVP transceiver tile named by the "OPTIONS" section of the chip's
// store: the last HSSI sector entry with CVP enabled. A section that does
// not parse contributes nothing.
void find_cvp_tile(ASM2_ICHIP& chip, int& x, int& y, std::string& name)
{
    const DBCM_VSECTIONS* store = chip.get_dbcm_chip().get_vsections();
    // Without a store, or without a matching entry, x, y and name keep the caller's values.
    if (store == nullptr) return;
    store->for_each([&](const DBCM_VSECTIONS::SECTION& section) {
        if (section.name != "OPTIONS") return;
        PB::OPTIONS options;
        if (!options.ParseFromString(section.data)) return;
        for (const PB::OPTIONS_SECTOR& s : options.sectors()) {
            if (s.type() != PB::OPTIONS_SECTOR_TYPE_HSSI || !s.cvp_enable()) continue;
            x = static_cast<int>(s.x0());
            y = static_cast<int>(s.x1());
            name = s.druvel_type();
            asm2_print_formatted(
                "ASM2 PGM OPTION DATA : sector_type - %s , x0 - %d , x1 - %d , cvp_enable - %d , druvel_type - %s ",
                "HSSI", x, y, 1, name);
        }
    });
}

// The state of one HPIO hash: its digest, the HPS IO list and the pending
// count of the passes.
class HPIO_HASH {
public:
    // The counts read the member m_entries, not the moved-from parameter, which works because
    // m_entries is declared before them. With uib set the pending count starts at 1 even for an
    // empty list, so that the UIB sector is looked for at all.
    HPIO_HASH(ASM2_HASH_DEVICE& device, HPSIO_LIST entries, bool uib)
        : m_device(device), m_entries(std::move(entries)), m_uib(uib), m_initial(m_entries.size()),
          m_pending(uib ? 1 : m_entries.size())
    {
    }

    // The digest of the passes; false (nothing to store) when the list is
    // empty, a digest call failed or a pass consumed nothing.
    bool run(std::vector<unsigned char>& digest, bool constant)
    {
        if (m_pending == 0) return false;
        SHA256_CONTEXT ctx;
        // Points to a local of run(), so feed() and everything that calls it may run only while
        // run() is active.
        m_ctx = &ctx;
        if (const int rc = ctx.init(); rc != 1) {
            asm2_print_formatted("EVP_DigestInit_ex Failed - return_val:%d", rc);
            return false;
        }
        // One pass can consume several entries, since each sector looks up its own. Another pass
        // follows while something is pending, for instance a second entry with the same key. A
        // pass that leaves work and consumed nothing would repeat for ever, so it ends the hash
        // instead.
        while (m_pending != 0) {
            bool consumed = false;
            if (!pass(consumed)) return false;
            if (m_pending != 0 && !consumed) {
                asm2_print_formatted("HPIO_HASH: %d HPS IO entries match no sector; no hash is stored",
                                     static_cast<int>(m_entries.size()));
                return false;
            }
        }
        // In constant mode the passes still run, so their checks and messages apply, but the
        // digest stays empty and the caller must use its placeholder.
        if (constant) return true;
        if (const int rc = ctx.final(digest); rc != 1) {
            asm2_print_formatted("EVP_DigestFinal_ex Failed - return_val:%d", rc);
            return false;
        }
        return true;
    }

private:
    // A false result travels up through pass() and run(), so a single failed update means that no
    // HPIO hash is stored.
    bool feed(const std::uint8_t* data, std::size_t size)
    {
        if (const int rc = m_ctx->update(data, size); rc != 1) {
            asm2_print_formatted("EVP_DigestUpdate Failed - return_val:%d", rc);
            return false;
        }
        return true;
    }

    bool pass(bool& consumed)
    {
        POF_ISECTORS& sectors = sector_list(m_device);
        for (std::int32_t i = 0; i < sectors.get_sector_count(); ++i) {
            POF_ISECTIONS* sector = usable_sector(sectors, i);
            if (sector == nullptr) continue;
            const POF_ITYPE_SECTOR_ID& id = sector->get_id();
            const bool at_1_0 = id.get_x0() == 1 && id.get_x1() == 0;
            // Inside this switch, break goes on to hash_entry() below, while continue moves to the
            // next sector and skips it. A new sector type has to choose between the two
            // deliberately.
            switch (id.get_sector_type()) {
            case POF_SECTOR::HNOC:
                // The selected NoC blocks go in first. The sector then still reaches hash_entry(),
                // which adds its sections if the list names its position.
                if (at_1_0 && !hash_noc_blocks(*sector)) return false;
                break;
            case POF_SECTOR::UIB:
                if (!m_uib) continue;
                if (at_1_0) {
                    for (std::int32_t j = 0; j < sector->get_section_count(); ++j) {
                        asm2_print_formatted("HPIO HBM hashing at x%dy%d at section #%d", id.get_x1(), id.get_x0(), j);
                        const POF_ISECTION* section = sector->get_section(j);
                        if (section != nullptr && !feed(section->get_data(), section->get_num_bytes())) return false;
                    }
                    // The UIB sector meets the pending count even if list entries remain. A later
                    // hash_entry() that finds a match sets the count again from the list.
                    m_pending = 0;
                }
                break;
            case POF_SECTOR::IO:
            case POF_SECTOR::PIO: break;
            default: continue;
            }
            if (!hash_entry(*sector, consumed)) return false;
        }
        return true;
    }

    // The hard-NoC blocks of the HNOC sector at (1, 0) that belong to the
    // hard processor's IO.
    bool hash_noc_blocks(const POF_ISECTIONS& sector)
    {
        const ASMMDB_ITYPE_DEVICE* type = m_device.get_asmmdb_device();
        if (type == nullptr) MODULE_INTERNAL_ERROR("asmmdb_device != NULL");
        const ASMMDB_SYMBOLS* symbols = type->get_symbols();
        if (symbols == nullptr) MODULE_INTERNAL_ERROR("symbols != NULL");
        const POF_ITYPE_SECTOR_ID& id = sector.get_id();
        const ASMMDB_ITYPE_SECTOR* sector_type = type->get_type_sector(
            IASMMDB::HNOC, static_cast<std::uint32_t>(id.get_x0()), static_cast<std::uint32_t>(id.get_x1()),
            ASMMDB_SYMBOL());
        // A device type without this sector adds nothing, which is not a failure.
        if (sector_type == nullptr) return true;
        const ASMMDB_SYMBOL ssmpll = symbols->get_symbol("nocssmpll");
        const ASMMDB_SYMBOL hps = symbols->get_symbol("nocjq8_hps_fn");
        const ASMMDB_SYMBOL io96b3 = symbols->get_symbol("nocjq8_io96b3_fn");
        const ASMMDB_TYPE_PBLOCKS& pblocks = sector_type->get_pblocks();
        for (std::uint32_t b = 0; b < pblocks.get_count(); ++b) {
            const ASMMDB_TYPE_PBLOCK& pblock = pblocks.get_pblock(b);
            const ASMMDB_SYMBOL t = pblock.get_type();
            // Skipped before the comparisons, so that a block without a type can't equal one of
            // the symbols above if its lookup came back null.
            if (t.is_null()) continue;
            // Uses the initial entry count, because the list shrinks as sectors are consumed and
            // the choice must not depend on sector order. Without uib, the io96b3 blocks are
            // hashed for exactly 2 entries, not for 1 or 3.
            const bool hashed = m_uib ? (t == hps || t == io96b3)
                                      : (t == ssmpll || t == hps || (t == io96b3 && m_initial == 2));
            if (hashed && !hash_noc_block(sector, pblock, *symbols)) return false;
        }
        return true;
    }

    bool hash_noc_block(const POF_ISECTIONS& sector, const ASMMDB_TYPE_PBLOCK& pblock, const ASMMDB_SYMBOLS& symbols)
    {
        std::uint32_t nspace = 0;
        POF_SECTION_KIND kind = POF_SECTION::AVMM2;
        // The mask has one bit per namespace number. AVMM2 wins when both bits are set, and a
        // block with neither is an internal error. The namespace and the section kind must be
        // chosen as a pair, since one gives the layout and the other the bytes.
        if (pblock.get_nspace_mask() & (1u << IASMMDB::AVMM2)) {
            nspace = IASMMDB::AVMM2;
        } else if (pblock.get_nspace_mask() & (1u << IASMMDB::AXI4LITE)) {
            nspace = IASMMDB::AXI4LITE;
            kind = POF_SECTION::AXI4LITE;
        } else {
            MODULE_INTERNAL_ERROR("false");
        }
        const std::string label = sector_label(sector.get_id());
        const char* block = symbols.get_name(pblock.get_type());
        const POF_ISECTION* section = sector.get_section_by_kind(kind);
        if (section == nullptr)
            MODULE_INTERNAL_ERROR_F("Sector %s has no %s section for block %s", label,
                                    std::string(pof_section_kind_name(kind)), block);
        const ASMMDB_TYPE_LAYOUT layout = pblock.get_layout(nspace);
        // The layout counts 4-byte words: offset 10 and length 2 cover bytes 40 to 47, so the
        // section needs at least 48 bytes. The signs are tested first because the casts would turn
        // negative values into huge ones.
        if (layout.offset < 0 || layout.length < 0 ||
            4 * (std::uint64_t(layout.offset) + std::uint64_t(layout.length)) > section->get_num_bytes())
            MODULE_INTERNAL_ERROR_F("Block %s of sector %s lies outside its %s section", block, label,
                                    section->get_type().get_name());
        return feed(section->get_data() + 4 * std::size_t(layout.offset), 4 * std::size_t(layout.length));
    }

    // The sector's share of the hard processor's IO when the list names it;
    // the entry is then consumed.
    bool hash_entry(const POF_ISECTIONS& sector, bool& consumed)
    {
        const POF_ITYPE_SECTOR_ID& id = sector.get_id();
        auto entry = find_entry(m_entries, sector_key(id));
        // Most callers' sectors need not be in the list; no match counts as success and leaves
        // consumed untouched.
        if (entry == m_entries.end()) return true;
        const std::string label = sector_label(id);
        for (std::int32_t j = 0; j < sector.get_section_count(); ++j) {
            asm2_print_formatted("HPIO hashing at x%dy%d at section #%d", id.get_x1(), id.get_x0(), j);
            const POF_ISECTION* section = sector.get_section(j);
            if (section == nullptr) continue;
            if (entry->units == -1) {
                if (!feed(section->get_data(), section->get_num_bytes())) return false;
                continue;
            }
            // The hard processor's share is the upper end of each split part, from io_bits to the
            // last byte. asm2_do_io_hash() hashes the bits below that point.
            for (std::size_t k = 0; k < split_part_count(*section); ++k) {
                const POF_SECTION_PART& part = checked_part(*section, k, label);
                const std::uint32_t io_bits = checked_io_bits(*section, k, part, entry->units, label);
                const std::uint32_t whole_bytes = (io_bits + 7) / 8;
                const std::uint8_t* data = section->get_data() + part.byte_offset;
                if (io_bits % 8 != 0) {
                    // The boundary byte is shared, so only its high bits are taken. With io_bits =
                    // 13, whole_bytes is 2 and data[1] is masked with 0xE0; the bytes from data[2]
                    // on follow. The IO hash takes the same byte masked with 0x1F.
                    const std::uint8_t high = data[whole_bytes - 1] & static_cast<std::uint8_t>(0xFFu << (io_bits % 8));
                    if (!feed(&high, 1)) return false;
                }
                // The size can't go below zero, because io_bits is at most num_bits and
                // checked_part() made sure those bits fit in num_bytes. It may be 0 when the
                // boundary lies in the last byte.
                if (!feed(data + whole_bytes, part.num_bytes - whole_bytes)) return false;
            }
        }
        // Erased after all sections are done, since this invalidates the iterator used above. Each
        // entry is thereby hashed for one sector.
        m_entries.erase(entry);
        m_pending = m_entries.size();
        consumed = true;
        return true;
    }

    ASM2_HASH_DEVICE& m_device;
    HPSIO_LIST m_entries;
    const bool m_uib;
    const std::size_t m_initial;
    std::size_t m_pending;
    SHA256_CONTEXT* m_ctx = nullptr;
};

}  // namespace

const ASM2_DIGEST_OPS& asm2_digest_ops() { return *g_digest_ops.load(); }

// Returns the previous table so that a caller can put it back; null selects the OpenSSL one. The
// table is not copied and has to outlive every context created with it.
const ASM2_DIGEST_OPS* asm2_set_digest_ops(const ASM2_DIGEST_OPS* ops)
{
    return g_digest_ops.exchange(ops != nullptr ? ops : &kOpenSslOps);
}

// The units are counted from the top of the part, and bits that don't fill a unit go with them.
// For a unit of 10 bits, num_bits = 47 and units = 1 give 10 * (4 - 1) = 30, leaving bits 30 to 46
// to the HPIO side. Units must lie between 0 and num_bits / unit or the unsigned subtraction
// wraps; checked_io_bits() tests this first.
std::uint32_t asm2_hpsio_io_bits(std::uint32_t part, std::uint32_t num_bits, std::int32_t units)
{
    const std::uint32_t unit = ASM2_HPSIO_UNIT_BITS.at(part);
    return unit * (num_bits / unit - static_cast<std::uint32_t>(units));
}

// Gives the same digest as hashing all chunks joined together in list order. An empty list is not
// a failure and yields the digest of an empty message. The text is written only on success.
bool asm2_calculate_sha256_incremental_hash(const ASM2_HASH_CHUNKS& chunks, std::string& text)
{
    SHA256_CONTEXT ctx;
    if (const int rc = ctx.init(); rc != 1) {
        asm2_print_formatted("EVP_DigestInit_ex Failed - return_val:%d", rc);
        return false;
    }
    for (const ASM2_HASH_CHUNK& chunk : chunks) {
        if (const int rc = ctx.update(chunk.data, chunk.size); rc != 1) {
            asm2_print_formatted("EVP_DigestUpdate Failed - return_val:%d", rc);
            return false;
        }
    }
    std::vector<unsigned char> digest;
    if (const int rc = ctx.final(digest); rc != 1) {
        asm2_print_formatted("EVP_DigestFinal_ex Failed - return_val:%d", rc);
        return false;
    }
    text = hex_text(digest, false);
    return true;
}

void asm2_do_cvp_hash(ASM2_HASH_DEVICE& device, ASM2_ICHIP& chip)
{
    debug_line("CVP_HASH:assemble_sof_bits: compute hash begin ....");
    std::string text = ASM2_CVP_IO_HASH_PLACEHOLDER;
    POF_ISECTORS& sectors = sector_list(device);
    ASM2_ICHIP& project = bound_project(device);
    const bool constant = cfg_is_on("asm_constant_cvp_hash", false);

    // A PCTRL sector at (0, 0) decides the source: its beadbus and avmm2 sections are hashed. One
    // at (0, 1) or (1, 1) means no CVP, and otherwise the transceiver tile is used.
    if (POF_ISECTIONS* pctrl = sectors.get_sector_by_id(POF_SECTOR::PCTRL, 0, 0, "N/A")) {
        if (!constant) {
            asm2_print_formatted("CVP_HASH: found PCTRL instances at %d,%d", 0, 0);
            asm2_print_formatted("  CVP_HASH: PCTRL_%d_%d has %d section", 0, 0, pctrl->get_section_count());
            ASM2_HASH_CHUNKS chunks;
            append_cvp_sections(*pctrl, chunks, [](const std::string& n) { return n == "beadbus" || n == "avmm2"; });
            hash_cvp_chunks(chunks, text);
        }
    } else if (sectors.get_sector_by_id(POF_SECTOR::PCTRL, 0, 1, "N/A") != nullptr ||
               sectors.get_sector_by_id(POF_SECTOR::PCTRL, 1, 1, "N/A") != nullptr) {
        debug_line("      CVP is not supported ");
    } else {
        int x = -1;
        int y = -1;
        std::string name;
        find_cvp_tile(chip, x, y, name);
        POF_ISECTIONS* hssi = sectors.get_sector_by_id(POF_SECTOR::HSSI, x, y, name);
        POF_ISECTIONS* aib = sectors.get_sector_by_id(POF_SECTOR::AIB, x, y, "N/A");
        if (hssi == nullptr) {
            // The tile of the current part's first HSSI location.
            if (const DEV_DEVICE* current = DMGR_UTILITY::get_current_device()) {
                x = 0;
                y = 0;
                const std::string druvel =
                    DEV_PART_MANAGER::get_druvel_type(current->get_basic_info().get_part_enum(), "HSSI_0_0");
                hssi = sectors.get_sector_by_id(POF_SECTOR::HSSI, 0, 0, druvel);
            } else {
                debug_line("CVP_HASH: no current device to place HSSI_0_0");
            }
        }
        // Both sectors are required, and the HSSI sections go before the AIB ones; swapping them
        // would change the digest.
        if (!constant && hssi != nullptr && aib != nullptr) {
            asm2_print_formatted("CVP_HASH: found HSSI and AIB instances at %d,%d", x, y);
            ASM2_HASH_CHUNKS chunks;
            const auto all = [](const std::string&) { return true; };
            asm2_print_formatted("  CVP_HASH: HSSI_%d_%d has %d section", x, y, hssi->get_section_count());
            append_cvp_sections(*hssi, chunks, all);
            asm2_print_formatted("  CVP_HASH: AIB_%d_%d has %d section", x, y, aib->get_section_count());
            append_cvp_sections(*aib, chunks, all);
            hash_cvp_chunks(chunks, text);
        }
    }

    asm2_print_formatted("CVP_HASH: writes to options cvp_hash_str %s", text);
    // Reached from every branch above, so the project gets the placeholder when nothing was
    // hashed.
    project.set_cvp_hash(text.c_str());
    debug_line("CVP_HASH:call device.get_project.set_cvp_hash_begin end ....");
}

void asm2_do_io_hash(ASM2_HASH_DEVICE& device)
{
    debug_line("IO_HASH:assemble_sof_bits: compute hash begin ....");
    std::string text = ASM2_CVP_IO_HASH_PLACEHOLDER;
    POF_ISECTORS& sectors = sector_list(device);
    ASM2_ICHIP& project = bound_project(device);
    SHA256_CONTEXT ctx;
    bool failed = false;
    // A failed init doesn't return: the flag skips the walk and the final step, and the
    // placeholder is still stored at the end.
    if (const int rc = ctx.init(); rc != 1) {
        asm2_print_formatted("  Error: IO_HASH: EVP_DigestInit_ex failed - return_val:%d", rc);
        ctx.release();
        failed = true;
    }
    // The first failure frees the context, so nothing may be fed afterwards. That is why the loops
    // test the flag and the part loop breaks on false.
    const auto feed = [&](const std::uint8_t* data, std::size_t size) {
        if (const int rc = ctx.update(data, size); rc != 1) {
            asm2_print_formatted("    Error: IO_HASH: EVP_DigestUpdate failed - return_val:%d", rc);
            ctx.release();
            failed = true;
        }
        return !failed;
    };

    HPSIO_LIST entries;
    bool uib = false;
    project.get_hpsio_sectors(entries, uib);

    int io_sectors = 0;
    int fed_sections = 0;
    for (std::int32_t i = 0; i < sectors.get_sector_count() && !failed; ++i) {
        POF_ISECTIONS* sector = usable_sector(sectors, i);
        if (sector == nullptr) continue;
        const POF_ITYPE_SECTOR_ID& id = sector->get_id();
        if (id.get_sector_type() != POF_SECTOR::IO && id.get_sector_type() != POF_SECTOR::PIO) continue;
        // Counted before the ownership test, so a sector that belongs wholly to the hard processor
        // counts here but adds no fed section.
        ++io_sectors;
        asm2_print_formatted("  IO_HASH: process sector %s x0=%d,x1=%d, n_sections=%d", id.get_druvel_type(),
                             id.get_x0(), id.get_x1(), sector->get_section_count());
        const auto entry = find_entry(entries, sector_key(id));
        // With -1 the whole sector belongs to the HPIO hash and is left out here.
        if (entry != entries.end() && entry->units == -1) continue;
        const std::string label = sector_label(id);
        for (std::int32_t j = 0; j < sector->get_section_count() && !failed; ++j) {
            const POF_ISECTION* section = sector->get_section(j);
            if (section == nullptr) continue;
            asm2_print_formatted("    IO_HASH: process section %s with n_byte=%d", section->get_type().get_name(),
                                 section->get_num_bytes());
            if (entry == entries.end()) {
                if (!feed(section->get_data(), section->get_num_bytes())) break;
                ++fed_sections;
                continue;
            }
            const auto& parts = section->get_type().get_parts();
            for (std::size_t k = 0; k < parts.size(); ++k) {
                const POF_SECTION_PART& part = checked_part(*section, k, label);
                const std::uint8_t* data = section->get_data() + part.byte_offset;
                if (k >= ASM2_HPSIO_UNIT_BITS.size()) {
                    if (!feed(data, part.num_bytes)) break;
                    continue;
                }
                const std::uint32_t io_bits = checked_io_bits(*section, k, part, entry->units, label);
                // A boundary on a byte edge needs no masking. io_bits may be 0 when all whole
                // units go to the hard processor; the update then adds no bytes.
                if (io_bits % 8 == 0) {
                    if (!feed(data, io_bits / 8)) break;
                    continue;
                }
                // Here whole_bytes leaves out the boundary byte, unlike in hash_entry(). With
                // io_bits = 13 it is (13 + 7) / 8 - 1 = 1, so data[0] is fed whole and then
                // data[1] masked with 0x1F.
                const std::uint32_t whole_bytes = (io_bits + 7) / 8 - 1;
                const std::uint8_t low = data[whole_bytes] & static_cast<std::uint8_t>((1u << (io_bits % 8)) - 1);
                if (!feed(data, whole_bytes) || !feed(&low, 1)) break;
            }
            if (!failed) ++fed_sections;
        }
    }

    // The failed test must guard final(), as the context is already freed in that case. Without
    // any fed section the placeholder is kept instead of the digest of an empty message.
    if (!cfg_is_on("asm_constant_hpsio_hash", false) && !failed && io_sectors > 0 && fed_sections > 0) {
        std::vector<unsigned char> digest;
        if (const int rc = ctx.final(digest); rc != 1) {
            asm2_print_formatted("  Error: IO_HASH: EVP_DigestFinal_ex failed - return_val:%d", rc);
        } else {
            debug_line("  IO_HASH value: io_hash in bytes io_hash[0] ... io_hash[31]");
            // Prints the 32 bytes as four rows of eight; the condition keeps at(7) inside the
            // digest.
            for (std::size_t row = 0; row + 8 <= digest.size(); row += 8) {
                const auto at = [&](std::size_t k) { return static_cast<unsigned>(digest[row + k]); };
                asm2_print_formatted("    IO_HASH value: %02X %02X %02X %02X %02X %02X %02X %02X", at(0), at(1), at(2),
                                     at(3), at(4), at(5), at(6), at(7));
            }
            text = hex_text(digest, true);
            asm2_print_formatted("  IO_HASH: io_hash_str: %s", text);
        }
    }

    asm2_print_formatted("  IO_HASH: writes to options io_hash_str %s", text);
    project.set_io_hash(text.c_str());
    debug_line("IO_HASH:call device.get_project.set_io_hash_begin end ....");
}

void asm2_do_hpio_hash(ASM2_HASH_DEVICE& device)
{
    const std::string family = device.get_family();
    // For other families, or with the setting off, this returns before the project is touched and
    // no value is stored.
    if ((family != "teskar" && family != "varlo") || !cfg_is_on("ASM2_ENABLE_HPIO_HASH", true)) return;
    ASM2_ICHIP& project = bound_project(device);
    HPSIO_LIST entries;
    bool uib = false;
    project.get_hpsio_sectors(entries, uib);

    std::string text = ASM2_HPIO_CRAM_HASH_PLACEHOLDER;
    const bool constant = cfg_is_on("asm_constant_hpsio_hash", false);
    std::vector<unsigned char> digest;
    HPIO_HASH hash(device, std::move(entries), uib);
    // A failed or empty run leaves the project as it was, so here the placeholder is stored in
    // constant mode alone.
    if (!hash.run(digest, constant)) return;
    if (!constant) text = hex_text(digest, true);

    asm2_print_formatted("  HPIO_HASH: writes to options hash_str %s", text);
    project.set_hpio_hash(text.c_str());
    debug_line("HPIO_HASH:call device.get_project.set_hpio_hash_begin end ....");
}

std::string asm2_do_cram_hash(ASM2_HASH_DEVICE& device)
{
    std::string text = ASM2_HPIO_CRAM_HASH_PLACEHOLDER;
    std::string assignment;
    // An assignment that can't be read is an internal error, as opposed to one that is read and
    // turned off.
    if (!asm2_read_assignment(ASM2_CRAM_HASH_ASSIGNMENT, "", assignment))
        MODULE_INTERNAL_ERROR("Unable to get acf manager handle.");
    // Both the assignment and the setting must be on. Otherwise the caller gets the placeholder
    // back and the project's value is not set.
    if (!assignment_is_on(assignment) || !cfg_is_on("ASM2_ENABLE_CRAM_HASH", true)) return text;

    POF_ISECTORS& sectors = sector_list(device);
    ASM2_ICHIP& project = bound_project(device);
    if (!cfg_is_on("asm_constant_cram_hash", false)) {
        ASM2_HASH_CHUNKS chunks;
        for (std::int32_t i = 0; i < sectors.get_sector_count(); ++i) {
            const POF_ISECTIONS* sector = usable_sector(sectors, i);
            if (sector == nullptr || sector->get_id().get_sector_type() != POF_SECTOR::CORE) continue;
            for (std::int32_t j = 0; j < sector->get_section_count(); ++j) {
                const POF_ISECTION* section = sector->get_section(j);
                if (section != nullptr && section->get_type().get_name() == "cram")
                    chunks.push_back({section->get_data(), section->get_num_bytes()});
            }
        }
        // With no cram section in any core sector the list is empty, and the digest of an empty
        // message is stored. If the hash fails, text still holds the placeholder, which is then
        // both stored and returned.
        if (asm2_calculate_sha256_incremental_hash(chunks, text))
            asm2_print_formatted("Calculated CRAM Hash: %s", text);
        else
            debug_line("CRAM Hash Calculation Failed");
    }
    asm2_print_formatted("CRAM_HASH: writes to options cram_hash_str %s", text);
    project.set_cram_hash(text.c_str());
    debug_line("CRAM_HASH:call device.get_project.set_cram_hash_begin end ....");
    return text;
}
