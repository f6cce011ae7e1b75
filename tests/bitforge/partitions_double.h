#pragma once
// A base for test doubles of the partitions: every query but the region
// count fails the test with "Should not reach here".
#include "bitforge/regions/asm2_ipartitions.h"

#include <gtest/gtest.h>

#include <stdexcept>

class TEST_PARTITIONS : public ASM2_IPARTITIONS {
public:
    int get_partition_by_symbol(std::uint32_t) const override { unused(); }
    const std::vector<int>& get_partitions_by_symbol(std::uint32_t) const override { unused(); }
    const std::string& get_partition_name(int) const override { unused(); }
    const std::vector<VSYM>& get_blocks(int) const override { unused(); }
    const std::vector<std::uint32_t>& get_routing_elements(int) const override { unused(); }
    const std::vector<DBCM_REGIONS::ROUTING_BLOCK>& get_routing_blocks(int) const override { unused(); }
    const std::vector<std::uint32_t>& get_power_tiles(int) const override { unused(); }
    ASM2_IPROJECT_REVISION_INFO& get_revision_info() override { unused(); }

private:
    [[noreturn]] static void unused()
    {
        ADD_FAILURE() << "Should not reach here";
        throw std::logic_error("Should not reach here");
    }
};
