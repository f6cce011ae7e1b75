#pragma once
// Virtual sections of the assembler: referencing sections (POF_VSECTION)
// that the assembly steps build over data they own, their list
// (POF_VSECTIONS), the owning deep copy (POF_VSECTIONSD) that the scripting
// state edits, and the names of the group and type codes.
#include "sectionfile/pof_vsection.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// Section groups.
namespace POF_VGROUP {
enum CODE : std::int32_t {
    T_FIRMWARE = 0,
    T_OPTIONS = 1,
    T_SCOPEWIRE_DEBUG = 2,
    T_ENCRYPTED_IP = 3,
    T_BITSTREAM = 4,
    T_SECURITY = 5,
    T_QUELTO = 6,
    T_PROGRAMMING_SEQUENCE = 7,
    T_ACR = 8,
};
}  // namespace POF_VGROUP

// Section types.
namespace POF_VTYPE {
enum CODE : std::int32_t {
    FIRMWARE_CODE = 0,
    FIRMWARE_DATA = 1,
    FIRMWARE_CALCODE = 2,
    FIRMWARE_CALCODE2 = 3,
    OPTIONS_GENERIC = 10,
    OPTIONS_PARTIAL_RECONFIG = 11,
    SCOPEWIRE_GENERIC = 20,
    ENCRYPTED_IP_GENERIC = 30,
    BITSTREAM_BOOTLOADER = 40,
    SECURITY_PARTIAL_RECONFIG = 50,
    QUELTO_DMINFO = 60,
    QUELTO_DMBRAM = 61,
    PROGRAMMING_SEQUENCE = 63,
    ACR_CONFIGURATION = 80,
};
}  // namespace POF_VTYPE

// The flags of a section that has none.
constexpr std::uint16_t POF_VSECTION_NO_FLAGS = 0xFFFF;

// A section over data owned by its builder: the data must outlive the
// section and every list that holds it. Copies copy the data pointer.
class POF_VSECTION : public POF_IVSECTION {
public:
    POF_VSECTION(std::string name, std::int32_t group, std::int32_t type, const std::string* data,
                 std::uint16_t flags = POF_VSECTION_NO_FLAGS);

    const std::string& get_name() const override { return m_name; }
    std::int32_t get_group() const override { return m_group; }
    std::int32_t get_type() const override { return m_type; }
    // An empty text for a section without data.
    const std::string& get_data() const override;
    std::uint16_t get_flags() const override { return m_flags; }
    std::int64_t get_checksum() const override;

private:
    std::string m_name;
    std::int32_t m_group;
    std::int32_t m_type;
    const std::string* m_data;
    std::uint16_t m_flags;
};

// A list of referencing sections in the order they were appended.
class POF_VSECTIONS : public POF_IVSECTIONS {
public:
    void add(const POF_VSECTION& section) { m_sections.push_back(section); }
    void clear() { m_sections.clear(); }

    std::uint64_t size() const override { return m_sections.size(); }
    const POF_IVSECTION& get(std::uint64_t index) const override;
    std::uint32_t get_checksum() const override;

private:
    std::vector<POF_VSECTION> m_sections;
};

// An owning copy of any section list.
class POF_VSECTIONSD : public POF_IVSECTIONS {
public:
    // A section with its own copy of the bytes; name, group, type and flags
    // live in the embedded referencing section, whose data pointer is null
    // (the own copy is what readers see).
    class POF_VSECTIOND : public POF_IVSECTION {
    public:
        explicit POF_VSECTIOND(const POF_IVSECTION& source);

        const std::string& get_name() const override { return m_section.get_name(); }
        std::int32_t get_group() const override { return m_section.get_group(); }
        std::int32_t get_type() const override { return m_section.get_type(); }
        const std::string& get_data() const override { return m_data; }
        std::uint16_t get_flags() const override { return m_section.get_flags(); }
        std::int64_t get_checksum() const override;

        // The own bytes, for editing.
        std::string& data() { return m_data; }

    private:
        std::string m_data;
        POF_VSECTION m_section;
    };

    explicit POF_VSECTIONSD(const POF_IVSECTIONS& source);

    std::uint64_t size() const override { return m_sections.size(); }
    const POF_IVSECTION& get(std::uint64_t index) const override;
    std::uint32_t get_checksum() const override;

    POF_VSECTIOND& at(std::uint64_t index);

private:
    std::vector<POF_VSECTIOND> m_sections;
};

// Write the name of a group or type code ("NO_SUCH_TYPE" outside the
// tables) and return the stream.
std::ostream& vsection_group_name(std::ostream& out, std::int32_t code);
std::ostream& vsection_type_name(std::ostream& out, std::int32_t code);
