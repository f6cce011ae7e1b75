/*
 * Builds, copies and checks section lists in two forms, one pointing at bytes kept elsewhere and
 * one holding its own. Copying reads any source list through its virtual getters once, after which
 * edits through at() touch the copy alone. Checksums are requested anew from the shared checksum
 * functions at each call, so an edit needs no refresh step.
 */
#include "bitforge/scripting/asm2_state_vsections.h"

#include <stdexcept>
#include <utility>

namespace {

// get_data returns a reference, so the empty text needs static storage to outlive the call.
const std::string& empty_text()
{
    static const std::string empty;
    return empty;
}

// The deduced auto& keeps the list's constness, so one template serves both the read-only get and
// the editable at. The index is unsigned: a negative value passed in wraps to a huge one and
// throws as well.
template <class LIST>
auto& checked_at(LIST& list, std::uint64_t index)
{
    if (index >= list.size()) throw std::out_of_range("invalid vector subscript");
    return list[index];
}

}  // namespace

POF_VSECTION::POF_VSECTION(std::string name, std::int32_t group, std::int32_t type, const std::string* data,
                           std::uint16_t flags)
    : m_name(std::move(name)), m_group(group), m_type(type), m_data(data), m_flags(flags)
{
}

const std::string& POF_VSECTION::get_data() const { return m_data != nullptr ? *m_data : empty_text(); }

std::int64_t POF_VSECTION::get_checksum() const { return pof_vsection_checksum(get_data()); }

const POF_IVSECTION& POF_VSECTIONS::get(std::uint64_t index) const { return checked_at(m_sections, index); }

std::uint32_t POF_VSECTIONS::get_checksum() const { return pof_vsections_checksum(*this); }

POF_VSECTIONSD::POF_VSECTIOND::POF_VSECTIOND(const POF_IVSECTION& source)
    : m_data(source.get_data()),
      m_section(source.get_name(), source.get_group(), source.get_type(), nullptr, source.get_flags())
{
}

// Uses the own bytes directly, as the embedded section has a null data pointer and would give the
// checksum of an empty text.
std::int64_t POF_VSECTIONSD::POF_VSECTIOND::get_checksum() const { return pof_vsection_checksum(m_data); }

POF_VSECTIONSD::POF_VSECTIONSD(const POF_IVSECTIONS& source)
{
    m_sections.reserve(source.size());
    for (std::uint64_t i = 0; i < source.size(); ++i) m_sections.emplace_back(source.get(i));
}

const POF_IVSECTION& POF_VSECTIONSD::get(std::uint64_t index) const { return checked_at(m_sections, index); }

POF_VSECTIONSD::POF_VSECTIOND& POF_VSECTIONSD::at(std::uint64_t index) { return checked_at(m_sections, index); }

std::uint32_t POF_VSECTIONSD::get_checksum() const { return pof_vsections_checksum(*this); }

std::ostream& vsection_group_name(std::ostream& out, std::int32_t code)
{
    // The position in the table is the code, so the order must follow POF_VGROUP: 8 gives "T_ACR",
    // while 9 and -1 fall through to "NO_SUCH_TYPE".
    static constexpr const char* kNames[] = {"T_FIRMWARE", "T_OPTIONS",  "T_SCOPEWIRE_DEBUG",
                                             "T_ENCRYPTED_IP", "T_BITSTREAM", "T_SECURITY",
                                             "T_QUELTO",   "T_PROGRAMMING_SEQUENCE", "T_ACR"};
    if (code >= 0 && code < static_cast<std::int32_t>(std::size(kNames))) return out << kNames[code];
    return out << "NO_SUCH_TYPE";
}

std::ostream& vsection_type_name(std::ostream& out, std::int32_t code)
{
    using namespace POF_VTYPE;
    switch (code) {
    case FIRMWARE_CODE: return out << "FIRMWARE_CODE";
    case FIRMWARE_DATA: return out << "FIRMWARE_DATA";
    // Codes 2 and 3 share one name, so the text cannot be turned back into a single code.
    case FIRMWARE_CALCODE:
    case FIRMWARE_CALCODE2: return out << "FIRMWARE_CALCODE";
    case OPTIONS_GENERIC: return out << "OPTIONS_GENERIC";
    case OPTIONS_PARTIAL_RECONFIG: return out << "OPTIONS_PARTIAL_RECONFIG";
    case SCOPEWIRE_GENERIC: return out << "SCOPEWIRE_GENERIC";
    case ENCRYPTED_IP_GENERIC: return out << "ENCRYPTED_IP_GENERIC";
    case BITSTREAM_BOOTLOADER: return out << "BITSTREAM_BOOTLOADER";
    case SECURITY_PARTIAL_RECONFIG: return out << "SECURITY_PARTIAL_RECONFIG";
    case QUELTO_DMINFO: return out << "QUELTO_DMINFO";
    case QUELTO_DMBRAM: return out << "QUELTO_DMBRAM";
    case PROGRAMMING_SEQUENCE: return out << "PROGRAMMING_SEQUENCE";
    case ACR_CONFIGURATION: return out << "ACR_CONFIGURATION";
    default: return out << "NO_SUCH_TYPE";
    }
}
