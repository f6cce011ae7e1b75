/*
 * Builds layout messages by hand and turns them into the objects under test. The add_ helpers
 * append to a message and mostly return a pointer to the new element, which the message owns, and
 * small_layout() strings them together. A test passes the message to parse_layout(), which
 * serialises it and yields a POF_ILAYOUT, and fresh_sectors() then makes a sector set from that.
 * The last helpers flatten a set into bytes and wrap a payload in a file header.
 */
#pragma once
// A small layout for the programming-file layer's tests: a core sector,
// three HSSI locations with two druvel types, and an empty sector.
#include "sectionfile/pof_sectors.h"
#include "sectionfile/sectionfile.pb.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <memory>
#include <string>

inline sectionfile_pb::SECTION_TYPE* add_section(sectionfile_pb::SECTOR_TYPE* t, const char* kind, unsigned bytes)
{
    auto* s = t->add_sections();
    s->set_kind(kind);
    s->set_num_bytes(bytes);
    return s;
}

inline sectionfile_pb::SECTOR* add_sector(sectionfile_pb::LAYOUT& l, const char* kind, int x0, int x1,
                                          const char* type = nullptr)
{
    auto* s = l.add_sectors();
    s->set_kind(kind);
    s->set_x0(x0);
    s->set_x1(x1);
    if (type != nullptr) s->set_sector_type(type);
    return s;
}

inline void add_option(sectionfile_pb::SECTOR* s, const char* druvel, const char* type)
{
    auto* o = s->add_druvel_options();
    o->set_druvel(druvel);
    o->set_sector_type(type);
}

// An empty "sof" layout of a Varlo device.
inline sectionfile_pb::LAYOUT varlo_layout(const char* device)
{
    sectionfile_pb::LAYOUT l;
    l.set_kind("sof");
    l.set_family("varlo");
    l.set_device(device);
    return l;
}

inline sectionfile_pb::SECTOR_TYPE* add_sector_type(sectionfile_pb::LAYOUT& l, const char* name)
{
    auto* t = l.add_sector_types();
    t->set_name(name);
    return t;
}

// Tests address this layout by index, so the order of the calls matters: the sector types are core
// 0, hx 1 and hy 2, the sectors are CORE 0, HSSI 1 to 3 and GPIO 4, and CRAM is entry 2 of core's
// section list.
inline sectionfile_pb::LAYOUT small_layout()
{
    sectionfile_pb::LAYOUT l = varlo_layout("tiny");
    auto* core = add_sector_type(l, "core");
    add_section(core, "ERAM", 4);  // listed out of order on purpose
    add_section(core, "OPTIONS", 4);
    auto* cram = add_section(core, "CRAM", 8);
    auto* p = cram->add_parts();
    // The part covers bytes 2 to 4 of the 8-byte section: 20 bits need (20 + 7) / 8 = 3 bytes.
    p->set_byte_offset(2);
    p->set_num_bits(20);
    p->set_num_bytes(3);
    auto* hx = add_sector_type(l, "hx");
    add_section(hx, "BEADBUS", 2);
    add_section(hx, "AVMM2", 3)->set_name("avmm2_x");
    auto* hy = add_sector_type(l, "hy");
    add_section(hy, "AVMM2", 5);

    add_sector(l, "CORE", 0, 0, "core");
    for (auto [x0, x1] : {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 2}}) {
        auto* s = add_sector(l, "HSSI", x0, x1);
        add_option(s, "DX", "hx");
        add_option(s, "DY", "hy");
    }
    add_sector(l, "GPIO", 0, 0);
    return l;
}

// A virtual section with its own bytes.
struct TEST_VSECTION final : POF_IVSECTION {
    std::string name, data;
    std::int32_t group = 7, type = 63;
    std::uint16_t flags = 0xFFFF;
    TEST_VSECTION(std::string n, std::string d) : name(std::move(n)), data(std::move(d)) {}
    const std::string& get_name() const override { return name; }
    std::int32_t get_group() const override { return group; }
    std::int32_t get_type() const override { return type; }
    const std::string& get_data() const override { return data; }
    std::uint16_t get_flags() const override { return flags; }
    std::int64_t get_checksum() const override { return pof_vsection_checksum(data); }
};

// The caller owns the result, which is null for a refused layout; error, if given, then receives
// the reason. The true asks for a strict parse.
inline std::unique_ptr<POF_ILAYOUT> parse_layout(const sectionfile_pb::LAYOUT& l, std::string* error = nullptr)
{
    return std::unique_ptr<POF_ILAYOUT>(pof_get_io_factory()->parse_layout(l.SerializeAsString(), true, error));
}

inline std::unique_ptr<POF_ISECTORS> fresh_sectors(const POF_ILAYOUT& layout)
{
    return std::unique_ptr<POF_ISECTORS>(pof_get_io_factory()->create_sectors(layout));
}

// Every section byte of a sector set, sector by sector.
inline std::string all_bytes(const POF_ISECTORS& set)
{
    std::string bytes;
    // A sector without sections adds nothing, so a fresh small_layout() set gives just the core's
    // 4 + 8 + 4 = 16 bytes.
    for (int i = 0; i < set.get_sector_count(); ++i)
        for (int k = 0; k < set.get_sector(i)->get_section_count(); ++k) {
            const POF_ISECTION& s = *set.get_sector(i)->get_section(k);
            bytes.append(reinterpret_cast<const char*>(s.get_data()), s.get_num_bytes());
        }
    return bytes;
}

// Wraps a payload in the section-file header (magic, length, CRC-32).
inline std::string frame(const std::string& payload)
{
    std::string out = "FWXSECT1";
    // The length goes out lowest byte first: a payload of 300 bytes (0x12C) gives 2C 01 and six
    // zeros. It is widened to 64 bits because the shift reaches 56.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((std::uint64_t{payload.size()} >> (8 * i)) & 0xFF));
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(payload.data()), static_cast<uInt>(payload.size())));
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((crc >> (8 * i)) & 0xFF));
    return out + payload;
}
