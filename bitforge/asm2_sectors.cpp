/*
 * Presents POF2 data and its optional metadata as a sector with CRAM, ERAM, CFF and option
 * sections. The constructor fills one type section and one section per kind from the data's
 * memories, and later lookups answer pointers into those two arrays. The metadata getters read
 * through to the metadata on each call and fall back to an empty text or 0. ASM2_SECTORS_DATA is
 * the same view that also owns what it shows.
 */
#include "bitforge/asm2_sectors.h"

#include "support/module_support.h"
#include "support/nspace_names.h"

#include <algorithm>

namespace {

// The texts of a view without metadata.
const std::string kNoText;

// The namespaces of the view's sections, in the order they are taken, with
// the section kind and the type section's first number.
struct VIEW_SECTION {
    IASMMDB::NSPACE_TYPE nspace;
    POF_SECTION_KIND kind;
    std::int32_t first_number;
};
constexpr VIEW_SECTION kViewSections[] = {
    {IASMMDB::CRAM, POF_SECTION::CRAM, 2},
    {IASMMDB::ERAM, POF_SECTION::ERAM, 4},
    {IASMMDB::CFF, POF_SECTION::CFF, 3},
    {IASMMDB::OPTION, POF_SECTION::OPTIONS, 4},
};

}  // namespace

ASM2_SECTORS::ASM2_SECTORS(PGMIO_IPOF2_DATA* data, const PGMIO_IPOF2_METADATA* metadata)
    : m_viewed_metadata(metadata)
{
    MODULE_ASSERT(data != NULL);
    for (const VIEW_SECTION& v : kViewSections) {
        PGMIO_IPOF2_MEMORY* memory = data->get_memory(v.nspace);
        // All four memories are required; the first one missing stops the construction.
        if (memory == nullptr) MODULE_INTERNAL_ERROR_F("POF2 data has no %s memory", nspace_display_name(v.nspace).c_str());
        // The kind's numeric value is the index into both arrays, the same index that slot_of
        // answers for the lookups.
        TSECTION& type = m_tsections[static_cast<std::size_t>(v.kind)];
        type.m_kind = v.kind;
        type.m_first_number = v.first_number;
        type.m_size_number = memory->get_size_number();
        type.m_num_bytes = static_cast<std::int32_t>(memory->get_byte_size());
        SECTION& section = m_sections[static_cast<std::size_t>(v.kind)];
        // Points into this view's own array, so the section is usable only while the view exists.
        section.m_type = &type;
        section.m_data = memory->get_bytes();
        m_kinds.push_back(v.kind);
    }
    // The table is in the order of taking, so sorting is what puts the kinds in ascending enum
    // order.
    std::sort(m_kinds.begin(), m_kinds.end());
}

const std::string& ASM2_SECTORS::get_creator() const
{
    // The result is a reference, so the fallback has to be an object with static lifetime; a
    // literal here would leave the reference dangling.
    return m_viewed_metadata ? m_viewed_metadata->get_creator() : kNoText;
}

const std::string& ASM2_SECTORS::get_device() const
{
    return m_viewed_metadata ? m_viewed_metadata->get_device() : kNoText;
}

const std::string& ASM2_SECTORS::get_icd_device() const
{
    return m_viewed_metadata ? m_viewed_metadata->get_icd_device() : kNoText;
}

const std::string& ASM2_SECTORS::get_icd_version() const
{
    return m_viewed_metadata ? m_viewed_metadata->get_icd_version() : kNoText;
}

const std::string& ASM2_SECTORS::get_comment() const
{
    return m_viewed_metadata ? m_viewed_metadata->get_comment() : kNoText;
}

std::uint32_t ASM2_SECTORS::get_pofid() const
{
    // The cast keeps the low 32 bits: a pofid of -1 would come out as 4294967295. Without metadata
    // the answer is 0, which cannot be told from a stored 0.
    return m_viewed_metadata ? static_cast<std::uint32_t>(m_viewed_metadata->get_pofid()) : 0;
}

const std::string& ASM2_SECTORS::get_project_hash() const
{
    return m_viewed_metadata ? m_viewed_metadata->get_project_hash() : kNoText;
}

std::int32_t ASM2_SECTORS::get_option_number() const
{
    // The option number is what the metadata calls its extra number.
    return m_viewed_metadata ? m_viewed_metadata->get_extra_number() : 0;
}

// Checks the kind before it serves as an array index; a kind outside kKinds stops the run instead
// of reading past the arrays.
std::size_t ASM2_SECTORS::slot_of(POF_SECTION_KIND kind)
{
    if (std::find(kKinds.begin(), kKinds.end(), kind) == kKinds.end()) MODULE_INTERNAL_ERROR("not implemented");
    return static_cast<std::size_t>(kind);
}

const POF_ITYPE_SECTION* ASM2_SECTORS::TSECTOR::get_type_section(POF_SECTION_KIND kind) const
{
    return &m_view.m_tsections[slot_of(kind)];
}

// Both overloads answer the same section object of the view, so changes made through this one show
// in the const one.
POF_ISECTION* ASM2_SECTORS::SECTOR::get_section_by_kind(POF_SECTION_KIND kind)
{
    return &m_view.m_sections[slot_of(kind)];
}

const POF_ISECTION* ASM2_SECTORS::SECTOR::get_section_by_kind(POF_SECTION_KIND kind) const
{
    return &m_view.m_sections[slot_of(kind)];
}

// Takes over both objects. The same raw pointers go to the two bases: one owns the objects, the
// other only views them.
ASM2_SECTORS_DATA::ASM2_SECTORS_DATA(PGMIO_IPOF2_DATA* data, PGMIO_IPOF2_METADATA* metadata)
    : ASM2_SECTORS_OWNED{std::unique_ptr<PGMIO_IPOF2_DATA>(data), std::unique_ptr<PGMIO_IPOF2_METADATA>(metadata)},
      ASM2_SECTORS(data, metadata)
{
}

// Releases the data before the metadata. The view base is destroyed only after this body, when its
// pointers no longer lead to live objects, so its destructor must not follow them.
ASM2_SECTORS_DATA::~ASM2_SECTORS_DATA()
{
    m_data.reset();
    m_metadata.reset();
}

ASM2_SECTORS_DATA* asm2_sectors_data_new(PGMIO_IPOF2_DATA* data, PGMIO_IPOF2_METADATA* metadata)
{
    return new ASM2_SECTORS_DATA(data, metadata);
}
