#pragma once
// The bit listener of a design with PR partitions or ASD regions. While the
// bit model assembles, it records per core sector and region which bits
// the region's blocks set: CRAM, ERAM and HIPI for PR, the CRAM bits that
// carry the used flag for ASD. The assembly driver makes it in
// "pre_assemble", assembles serially while it exists, hands its masks to
// the PR and ASD masks assemblers in "post_assemble" and deletes it.
#include "bitforge/asm2_util.h"
#include "bitmodel/asmm.h"
#include "bitmodel/asmm_instance.h"

#include <cstdint>

class ASM2_IDEVICE;
class ASM2_IPARTITIONS;

class ASM2_IBIT_LISTENER : public ASMM_IBIT_LISTENER {
public:
    // The masks of one core sector: per recorded namespace one mask per
    // region (index = region).
    class ISECTOR_MASKS {
    public:
        virtual ~ISECTOR_MASKS() = default;
        // Null for a namespace this kind does not record or the sector
        // lacks; a region at or beyond the list is an internal error.
        virtual ASMM_IMASK* get_mask(std::uint32_t nspace, int region) const = 0;
        // The number of regions of that namespace's list; 0 when not recorded.
        virtual std::uint32_t get_nmasks(std::uint32_t nspace) const = 0;
    };
    // The sector masks of the device's core sectors.
    class IMASKS {
    public:
        virtual ~IMASKS() = default;
        virtual const ASMMDB_ITYPE_DEVICE& get_device_type() const = 0;
        // Null when kind is not 0 (core); x or y outside the grid is an
        // internal error.
        virtual ISECTOR_MASKS* get_sector_masks(std::uint32_t kind, std::uint32_t x, std::uint32_t y) const = 0;
    };

    virtual IMASKS* get_pr_masks() const = 0;
    virtual IMASKS* get_asd_masks() const = 0;
};

// A new listener over the device's bit-model device of `instance` and the
// two partition objects (either may be the empty one); owned by the caller.
ASM2_IBIT_LISTENER* asm2_bit_listener_new(ASM2_IDEVICE& device, ASMM_IINSTANCE& instance,
                                          const ASM2_IPARTITIONS& pr_partitions,
                                          const ASM2_IPARTITIONS& asd_partitions);
