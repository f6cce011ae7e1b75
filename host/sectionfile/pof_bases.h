#pragma once
// Default classes of the programming-file layer's interfaces, for classes
// that present other data as a sector set and implement only part of it.
// Every operation stops with the internal error "not implemented" (module
// "POF") unless a derived class overrides it, except two fixed answers of
// the sector set: enable_location and mark_unused_location answer true.
//
// Like the interfaces, the classes carry no visibility mark (every library
// that uses them has its own copy of their type information); only the
// stop is exported.
//
// TSECTOR stands for a sector's type (its sections' types by kind, its
// identity and its kinds); the layer has no interface of its own for it,
// so the default class declares those operations.
#include "hostsim_api.h"
#include "sectionfile/pof_sectors.h"

namespace POF_BASES {

// Reports "not implemented" and stops.
[[noreturn]] HOST_API void not_implemented();

class SECTORS : public POF_ISECTORS {
public:
    void set_creator(const std::string&) override { not_implemented(); }
    void set_device(const std::string&) override { not_implemented(); }
    void set_icd_device(const std::string&) override { not_implemented(); }
    void set_title(const std::string&) override { not_implemented(); }
    void set_number(std::int32_t) override { not_implemented(); }
    void set_tag(const std::string&) override { not_implemented(); }
    void set_project_hash(const std::string&) override { not_implemented(); }
    void set_debug_text(const std::string&) override { not_implemented(); }
    void set_ip_text(const std::string&) override { not_implemented(); }
    void set_option_number(std::int32_t) override { not_implemented(); }
    void set_icd_version(const std::string&) override { not_implemented(); }
    void set_region_name(const std::string&) override { not_implemented(); }
    void set_design_hash(const std::string&) override { not_implemented(); }
    void set_pofid(std::uint32_t) override { not_implemented(); }
    void set_bootloader(const std::string&) override { not_implemented(); }

    const std::string& get_creator() const override { not_implemented(); }
    const std::string& get_device() const override { not_implemented(); }
    const std::string& get_icd_device() const override { not_implemented(); }
    const std::string& get_icd_version() const override { not_implemented(); }
    const std::string& get_comment() const override { not_implemented(); }
    const std::string& get_region_name() const override { not_implemented(); }
    const std::string& get_design_hash() const override { not_implemented(); }
    std::uint32_t get_pofid() const override { not_implemented(); }
    const std::string& get_project_hash() const override { not_implemented(); }
    const std::string& get_bootloader() const override { not_implemented(); }
    std::int32_t get_number() const override { not_implemented(); }
    const std::string& get_tag() const override { not_implemented(); }
    const std::string& get_debug_text() const override { not_implemented(); }
    const std::string& get_ip_text() const override { not_implemented(); }
    std::int32_t get_option_number() const override { not_implemented(); }

    const POF_IVSECTIONS& get_vsections() const override { not_implemented(); }
    void set_vsections(const POF_IVSECTIONS&) override { not_implemented(); }
    void clear_vsections() override { not_implemented(); }

    const POF_ITYPE_SECTORS& get_type_sectors() const override { not_implemented(); }
    std::int32_t get_sector_count() const override { not_implemented(); }
    POF_ISECTIONS* get_sector(std::int32_t) override { not_implemented(); }
    const POF_ISECTIONS* get_sector(std::int32_t) const override { not_implemented(); }
    POF_ISECTIONS* get_sector_by_id(POF_SECTOR_TYPE, std::int32_t, std::int32_t, const std::string&) override
    {
        not_implemented();
    }
    // The druvel text is passed as const here: there is nothing to clear.
    bool enable_location(POF_SECTOR_TYPE, std::int32_t, std::int32_t, const std::string&) override { return true; }
    bool mark_unused_location(POF_SECTOR_TYPE, std::int32_t, std::int32_t) override { return true; }
    const std::string& get_layout_kind() const override { not_implemented(); }
    const std::string& get_family() const override { not_implemented(); }
    const std::string& get_layout_device() const override { not_implemented(); }
};

class SECTOR : public POF_ISECTIONS {
public:
    const POF_ITYPE_SECTOR_ID& get_id() const override { not_implemented(); }
    bool is_in_use() const override { not_implemented(); }
    std::int32_t get_section_count() const override { not_implemented(); }
    POF_ISECTION* get_section(std::int32_t) override { not_implemented(); }
    const POF_ISECTION* get_section(std::int32_t) const override { not_implemented(); }
    POF_ISECTION* get_section_by_kind(POF_SECTION_KIND) override { not_implemented(); }
    const POF_ISECTION* get_section_by_kind(POF_SECTION_KIND) const override { not_implemented(); }
    std::vector<POF_SECTION_KIND> get_kinds() const override { not_implemented(); }
};

class SECTION : public POF_ISECTION {
public:
    const POF_ITYPE_SECTION& get_type() const override { not_implemented(); }
    std::uint8_t* get_data() override { not_implemented(); }
    const std::uint8_t* get_data() const override { not_implemented(); }
};

class TSECTORS : public POF_ITYPE_SECTORS {
public:
    std::int32_t get_count() const override { not_implemented(); }
    const POF_ITYPE_SECTOR_ID* get_sector_id(std::int32_t) const override { not_implemented(); }
    std::int32_t get_num_rows(POF_SECTOR_TYPE) const override { not_implemented(); }
    std::int32_t get_num_columns(POF_SECTOR_TYPE) const override { not_implemented(); }
};

class TSECTOR {
public:
    virtual ~TSECTOR() = default;
    virtual const POF_ITYPE_SECTION* get_type_section(POF_SECTION_KIND) const { not_implemented(); }
    virtual const POF_ITYPE_SECTOR_ID& get_id() const { not_implemented(); }
    virtual std::vector<POF_SECTION_KIND> get_kinds() const { not_implemented(); }
};

class TSECTOR_ID : public POF_ITYPE_SECTOR_ID {
public:
    SECTOR_TYPE get_sector_type() const override { not_implemented(); }
    std::int32_t get_x0() const override { not_implemented(); }
    std::int32_t get_x1() const override { not_implemented(); }
    const std::string& get_druvel_type() const override { not_implemented(); }
};

class TSECTION : public POF_ITYPE_SECTION {
public:
    POF_SECTION_KIND get_kind() const override { not_implemented(); }
    const std::string& get_name() const override { not_implemented(); }
    std::uint32_t get_num_bytes() const override { not_implemented(); }
    const std::vector<POF_SECTION_PART>& get_parts() const override { not_implemented(); }
};

}  // namespace POF_BASES
