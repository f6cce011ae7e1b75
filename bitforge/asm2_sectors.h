#pragma once
// The sector view of a POF2 image: a POF2 data object and its metadata seen
// as a sector set of the programming-file layer, so that code written
// against sector sets can read it. The view has one CORE sector at (0, 0)
// (druvel text "N/A") with the sections OPTIONS, CRAM, CFF and ERAM, the
// memories of the namespaces OPTION, CRAM, CFF and ERAM; every index and
// every identity answers that sector. Operations that the view does not
// override keep the default classes' answer (internal error "not
// implemented"; POF_BASES in sectionfile/pof_bases.h).
#include "imagestore/pgmio_pof2.h"
#include "sectionfile/pof_bases.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ASM2_SECTORS : public POF_BASES::SECTORS {
public:
    // The section kinds of the view, ascending.
    static constexpr std::array<POF_SECTION_KIND, 4> kKinds{POF_SECTION::OPTIONS, POF_SECTION::CRAM,
                                                            POF_SECTION::CFF, POF_SECTION::ERAM};

    // A section's type: its kind, its first number (4, 2, 3, 4 for OPTIONS,
    // CRAM, CFF, ERAM), the memory's size number and byte size.
    class TSECTION final : public POF_BASES::TSECTION {
    public:
        POF_SECTION_KIND get_kind() const override { return m_kind; }
        std::uint32_t get_num_bytes() const override { return static_cast<std::uint32_t>(m_num_bytes); }
        std::int32_t get_first_number() const { return m_first_number; }
        std::int32_t get_size_number() const { return m_size_number; }
        std::int32_t get_byte_size() const { return m_num_bytes; }
        bool get_flag() const { return false; }

    private:
        friend class ASM2_SECTORS;
        POF_SECTION_KIND m_kind = POF_SECTION::MAX_SECTION;
        std::int32_t m_first_number = 0;
        std::int32_t m_size_number = -1;
        std::int32_t m_num_bytes = 0;
    };

    class SECTION final : public POF_BASES::SECTION {
    public:
        const POF_ITYPE_SECTION& get_type() const override { return *m_type; }
        std::uint8_t* get_data() override { return m_data; }
        const std::uint8_t* get_data() const override { return m_data; }

    private:
        friend class ASM2_SECTORS;
        const TSECTION* m_type = nullptr;
        std::uint8_t* m_data = nullptr;
    };

    class TSECTOR_ID final : public POF_BASES::TSECTOR_ID {
    public:
        SECTOR_TYPE get_sector_type() const override { return POF_SECTOR::CORE; }
        std::int32_t get_x0() const override { return 0; }
        std::int32_t get_x1() const override { return 0; }
        const std::string& get_druvel_type() const override { return m_druvel; }

    private:
        const std::string m_druvel = "N/A";
    };

    class TSECTOR final : public POF_BASES::TSECTOR {
    public:
        explicit TSECTOR(const ASM2_SECTORS& view) : m_view(view) {}
        // Kinds 1 and above 4: internal error "not implemented".
        const POF_ITYPE_SECTION* get_type_section(POF_SECTION_KIND kind) const override;
        const POF_ITYPE_SECTOR_ID& get_id() const override { return m_view.m_id; }
        std::vector<POF_SECTION_KIND> get_kinds() const override { return m_view.m_kinds; }

    private:
        const ASM2_SECTORS& m_view;
    };

    class TSECTORS final : public POF_BASES::TSECTORS {
    public:
        explicit TSECTORS(const ASM2_SECTORS& view) : m_view(view) {}
        std::int32_t get_count() const override { return 1; }
        const POF_ITYPE_SECTOR_ID* get_sector_id(std::int32_t) const override { return &m_view.m_id; }
        std::int32_t get_num_rows(POF_SECTOR_TYPE) const override { return -1; }
        std::int32_t get_num_columns(POF_SECTOR_TYPE) const override { return -1; }

    private:
        const ASM2_SECTORS& m_view;
    };

    class SECTOR final : public POF_BASES::SECTOR {
    public:
        explicit SECTOR(ASM2_SECTORS& view) : m_view(view) {}
        const POF_ITYPE_SECTOR_ID& get_id() const override { return m_view.m_id; }
        std::int32_t get_section_count() const override { return static_cast<std::int32_t>(m_view.m_kinds.size()); }
        // Kinds 1 and above 4: internal error "not implemented".
        POF_ISECTION* get_section_by_kind(POF_SECTION_KIND kind) override;
        const POF_ISECTION* get_section_by_kind(POF_SECTION_KIND kind) const override;
        std::vector<POF_SECTION_KIND> get_kinds() const override { return m_view.m_kinds; }
        // The sector's type.
        const TSECTOR& get_tsector() const { return m_view.m_tsector; }

    private:
        ASM2_SECTORS& m_view;
    };

    // The inner sector set, to which the view forwards the sector operations.
    class SECTORS final : public POF_BASES::SECTORS {
    public:
        explicit SECTORS(ASM2_SECTORS& view) : m_view(view) {}
        const POF_ITYPE_SECTORS& get_type_sectors() const override { return m_view.m_tsectors; }
        std::int32_t get_sector_count() const override { return 1; }
        POF_ISECTIONS* get_sector(std::int32_t) override { return &m_view.m_sector; }
        const POF_ISECTIONS* get_sector(std::int32_t) const override { return &m_view.m_sector; }
        POF_ISECTIONS* get_sector_by_id(POF_SECTOR_TYPE, std::int32_t, std::int32_t, const std::string&) override
        {
            return &m_view.m_sector;
        }

    private:
        ASM2_SECTORS& m_view;
    };

    // Over `data` (which must hold the OPTION, CRAM, CFF and ERAM memories:
    // a missing one is the internal error "POF2 data has no %s memory") and
    // `metadata` (may be null: empty texts, numbers 0). Neither is owned;
    // both must outlive the view.
    ASM2_SECTORS(PGMIO_IPOF2_DATA* data, const PGMIO_IPOF2_METADATA* metadata);
    ~ASM2_SECTORS() override = default;
    ASM2_SECTORS(const ASM2_SECTORS&) = delete;
    ASM2_SECTORS& operator=(const ASM2_SECTORS&) = delete;

    // The metadata as it is now: a load or a project binding of the device
    // after the view was made shows here.
    const std::string& get_creator() const override;
    const std::string& get_device() const override;
    const std::string& get_icd_device() const override;
    const std::string& get_icd_version() const override;
    const std::string& get_comment() const override;
    std::uint32_t get_pofid() const override;
    const std::string& get_project_hash() const override;
    // The POF2 metadata's extra number.
    std::int32_t get_option_number() const override;

    const POF_ITYPE_SECTORS& get_type_sectors() const override { return m_inner.get_type_sectors(); }
    std::int32_t get_sector_count() const override { return m_inner.get_sector_count(); }
    POF_ISECTIONS* get_sector(std::int32_t index) override { return m_inner.get_sector(index); }
    const POF_ISECTIONS* get_sector(std::int32_t index) const override
    {
        return static_cast<const SECTORS&>(m_inner).get_sector(index);
    }
    POF_ISECTIONS* get_sector_by_id(POF_SECTOR_TYPE type, std::int32_t x0, std::int32_t x1,
                                    const std::string& druvel) override
    {
        return m_inner.get_sector_by_id(type, x0, x1, druvel);
    }

    const TSECTOR& get_tsector() const { return m_tsector; }

private:
    // Kinds 1 and above 4: internal error "not implemented".
    static std::size_t slot_of(POF_SECTION_KIND kind);

    std::array<TSECTION, 5> m_tsections;
    std::array<SECTION, 5> m_sections;
    std::vector<POF_SECTION_KIND> m_kinds;
    TSECTOR_ID m_id;
    TSECTOR m_tsector{*this};
    TSECTORS m_tsectors{*this};
    SECTOR m_sector{*this};
    SECTORS m_inner{*this};
    const PGMIO_IPOF2_METADATA* m_viewed_metadata;  // may be null
};

// The two objects of an owning view; a base of its own so that they are
// owned before the view is built (a view that stops still frees them).
struct ASM2_SECTORS_OWNED {
    std::unique_ptr<PGMIO_IPOF2_DATA> m_data;
    std::unique_ptr<PGMIO_IPOF2_METADATA> m_metadata;
};

// The view that also owns the data and metadata it views; its destructor
// deletes the data, then the metadata.
class ASM2_SECTORS_DATA final : private ASM2_SECTORS_OWNED, public ASM2_SECTORS {
public:
    ASM2_SECTORS_DATA(PGMIO_IPOF2_DATA* data, PGMIO_IPOF2_METADATA* metadata);
    ~ASM2_SECTORS_DATA() override;
};

// A new owning view over data and metadata that the image library filled;
// the caller owns the view, the view owns the two objects.
ASM2_SECTORS_DATA* asm2_sectors_data_new(PGMIO_IPOF2_DATA* data, PGMIO_IPOF2_METADATA* metadata);
