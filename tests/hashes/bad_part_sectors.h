/*
 * Wraps an existing sector set and passes calls through to it, except that one section of one
 * sector reports a substituted part list. A lookup by index yields the wrapped sector, whose
 * section lookups yield the wrapped section, whose type description finally returns the
 * substituted parts. Data, names and sizes still come from the inner objects at each level, so a
 * reader sees a real section with an altered layout.
 */
#pragma once
// A sector set that shows one section of one sector with parts of the
// test's choosing: a programming-file layer that lets a part lie outside
// its section (the stand-in layer refuses such layouts when it parses them).
#include "sectionfile/pof_sectors.h"

#include <memory>
#include <string>
#include <vector>

// Holds references and owns no sectors: the inner set, and the sector, section and type objects
// taken from it at construction, must outlive this object. That sector must exist, since the
// constructor dereferences the lookup's result.
class BAD_PART_SECTORS final : public POF_ISECTORS {
public:
    // Section `kind` of sector `index` of `inner` gets `parts`.
    BAD_PART_SECTORS(POF_ISECTORS& inner, std::int32_t index, POF_SECTION_KIND kind,
                     std::vector<POF_SECTION_PART> parts)
        : m_inner(inner), m_index(index), m_sector(*inner.get_sector(index), kind, std::move(parts))
    {
    }

    POF_ISECTIONS* get_sector(std::int32_t index) override
    {
        // The substitution is keyed on the index alone. Built for sector 2, `get_sector(2)`
        // returns the wrapper and `get_sector(3)` whatever the inner set answers, including its
        // answer for an index out of range.
        return index == m_index ? &m_sector : m_inner.get_sector(index);
    }
    const POF_ISECTIONS* get_sector(std::int32_t index) const override
    {
        // `m_inner` is a reference to non-const, so the inner set's non-const overload is called
        // even here; the pointer gains its const on return.
        return index == m_index ? &m_sector : m_inner.get_sector(index);
    }
    std::int32_t get_sector_count() const override { return m_inner.get_sector_count(); }
    POF_ISECTIONS* get_sector_by_id(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1,
                                    const std::string& druvel) override
    {
        // Lookup by id goes straight to the inner set, so a sector reached this way shows its
        // original parts; code under test must use the index to see the chosen ones.
        return m_inner.get_sector_by_id(type, x0, x1, druvel);
    }
    const POF_ITYPE_SECTORS& get_type_sectors() const override { return m_inner.get_type_sectors(); }
    bool enable_location(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1, const std::string& druvel) override
    {
        return m_inner.enable_location(type, x0, x1, druvel);
    }
    bool mark_unused_location(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1) override
    {
        return m_inner.mark_unused_location(type, x0, x1);
    }
    const std::string& get_layout_kind() const override { return m_inner.get_layout_kind(); }
    const std::string& get_family() const override { return m_inner.get_family(); }
    const std::string& get_layout_device() const override { return m_inner.get_layout_device(); }

    // The setters write through to the inner set, so a change made here is visible there and
    // remains after this wrapper is gone.
    void set_creator(const std::string& t) override { m_inner.set_creator(t); }
    void set_device(const std::string& t) override { m_inner.set_device(t); }
    void set_icd_device(const std::string& t) override { m_inner.set_icd_device(t); }
    void set_title(const std::string& t) override { m_inner.set_title(t); }
    void set_number(std::int32_t n) override { m_inner.set_number(n); }
    void set_tag(const std::string& t) override { m_inner.set_tag(t); }
    void set_project_hash(const std::string& t) override { m_inner.set_project_hash(t); }
    void set_debug_text(const std::string& t) override { m_inner.set_debug_text(t); }
    void set_ip_text(const std::string& t) override { m_inner.set_ip_text(t); }
    void set_option_number(std::int32_t n) override { m_inner.set_option_number(n); }
    void set_icd_version(const std::string& t) override { m_inner.set_icd_version(t); }
    void set_region_name(const std::string& t) override { m_inner.set_region_name(t); }
    void set_design_hash(const std::string& b) override { m_inner.set_design_hash(b); }
    void set_pofid(std::uint32_t p) override { m_inner.set_pofid(p); }
    void set_bootloader(const std::string& b) override { m_inner.set_bootloader(b); }
    const std::string& get_creator() const override { return m_inner.get_creator(); }
    const std::string& get_device() const override { return m_inner.get_device(); }
    const std::string& get_icd_device() const override { return m_inner.get_icd_device(); }
    const std::string& get_icd_version() const override { return m_inner.get_icd_version(); }
    const std::string& get_comment() const override { return m_inner.get_comment(); }
    const std::string& get_region_name() const override { return m_inner.get_region_name(); }
    const std::string& get_design_hash() const override { return m_inner.get_design_hash(); }
    std::uint32_t get_pofid() const override { return m_inner.get_pofid(); }
    const std::string& get_project_hash() const override { return m_inner.get_project_hash(); }
    const std::string& get_bootloader() const override { return m_inner.get_bootloader(); }
    std::int32_t get_number() const override { return m_inner.get_number(); }
    const std::string& get_tag() const override { return m_inner.get_tag(); }
    const std::string& get_debug_text() const override { return m_inner.get_debug_text(); }
    const std::string& get_ip_text() const override { return m_inner.get_ip_text(); }
    std::int32_t get_option_number() const override { return m_inner.get_option_number(); }
    const POF_IVSECTIONS& get_vsections() const override { return m_inner.get_vsections(); }
    void set_vsections(const POF_IVSECTIONS& s) override { m_inner.set_vsections(s); }
    void clear_vsections() override { m_inner.clear_vsections(); }

private:
    // The type description of the altered section: the part list is its own copy, everything else
    // is asked of the inner type.
    class TYPE final : public POF_ITYPE_SECTION {
    public:
        TYPE(const POF_ITYPE_SECTION& inner, std::vector<POF_SECTION_PART> parts)
            : m_inner(inner), m_parts(std::move(parts))
        {
        }
        POF_SECTION_KIND get_kind() const override { return m_inner.get_kind(); }
        const std::string& get_name() const override { return m_inner.get_name(); }
        // Still the inner section's size, whatever the parts say; this is what lets a part lie
        // outside. With 64 bytes inside, a part reaching byte 80 leaves the answer at 64.
        std::uint32_t get_num_bytes() const override { return m_inner.get_num_bytes(); }
        const std::vector<POF_SECTION_PART>& get_parts() const override { return m_parts; }

    private:
        const POF_ITYPE_SECTION& m_inner;
        std::vector<POF_SECTION_PART> m_parts;
    };
    // Joins the inner section's bytes to the substituted type description.
    class SECTION final : public POF_ISECTION {
    public:
        SECTION(POF_ISECTION& inner, std::vector<POF_SECTION_PART> parts)
            : m_inner(inner), m_type(inner.get_type(), std::move(parts))
        {
        }
        const POF_ITYPE_SECTION& get_type() const override { return m_type; }
        // The inner section's own buffer, not a copy: writes land in the real section, and no
        // extra room exists for a part that reaches past its end.
        std::uint8_t* get_data() override { return m_inner.get_data(); }
        const std::uint8_t* get_data() const override { return m_inner.get_data(); }

    private:
        POF_ISECTION& m_inner;
        TYPE m_type;
    };
    // The chosen sector, with the section of kind `m_kind` replaced in lookups by index and by
    // kind alike.
    class SECTIONS final : public POF_ISECTIONS {
    public:
        // The sector must hold a section of this kind, because the lookup's result is dereferenced
        // to build `m_section`.
        SECTIONS(POF_ISECTIONS& inner, POF_SECTION_KIND kind, std::vector<POF_SECTION_PART> parts)
            : m_inner(inner), m_kind(kind), m_section(*inner.get_section_by_kind(kind), std::move(parts))
        {
        }
        const POF_ITYPE_SECTOR_ID& get_id() const override { return m_inner.get_id(); }
        bool is_in_use() const override { return m_inner.is_in_use(); }
        std::int32_t get_section_count() const override { return m_inner.get_section_count(); }
        POF_ISECTION* get_section(std::int32_t index) override { return swap(m_inner.get_section(index)); }
        const POF_ISECTION* get_section(std::int32_t index) const override
        {
            // Casting const away lets both overloads share one lookup; `swap` changes no member,
            // and the result becomes const again on return.
            return const_cast<SECTIONS*>(this)->get_section(index);
        }
        POF_ISECTION* get_section_by_kind(POF_SECTION_KIND kind) override
        {
            return swap(m_inner.get_section_by_kind(kind));
        }
        const POF_ISECTION* get_section_by_kind(POF_SECTION_KIND kind) const override
        {
            return const_cast<SECTIONS*>(this)->get_section_by_kind(kind);
        }
        std::vector<POF_SECTION_KIND> get_kinds() const override { return m_inner.get_kinds(); }

    private:
        // Exchanges nothing: it returns the replacement when the found section has the chosen
        // kind, else its argument. Null passes through, so a failed inner lookup stays a failed
        // lookup. Matching by kind rather than by address gives the same `m_section` object on
        // either route.
        POF_ISECTION* swap(POF_ISECTION* s)
        {
            return s != nullptr && s->get_type().get_kind() == m_kind ? &m_section : s;
        }
        POF_ISECTIONS& m_inner;
        POF_SECTION_KIND m_kind;
        SECTION m_section;
    };

    POF_ISECTORS& m_inner;
    std::int32_t m_index;
    // Built once in the constructor and handed out by address, so pointers from `get_sector` stay
    // valid only while this object lives.
    SECTIONS m_sector;
};
