#include "bitmodel/asmm_bitblock.h"

#include <cstddef>
#include <memory>

void ASMM_BITBLOCK1D::init(std::uint32_t width, std::uint8_t* data)
{
    MODULE_ASSERT((m_width == 0) && (m_data == NULL));
    MODULE_ASSERT((data != NULL) && (width > 0));
    m_width = width;
    m_data = data;
}

void ASMM_BITBLOCK2D::init(std::uint32_t width0, std::uint32_t width1, std::uint8_t* data)
{
    MODULE_ASSERT((m_width0 == 0) && (m_width1 == 0));
    MODULE_ASSERT((width0 != 0) && (width1 != 0));
    // Flat positions are 32-bit: a larger array cannot be addressed.
    const std::uint64_t bits = static_cast<std::uint64_t>(width0) * width1;
    MODULE_ASSERT(bits <= 0xFFFFFFFFull);
    m_flat.init(static_cast<std::uint32_t>(bits), data);
    m_width0 = width0;
    m_width1 = width1;
}

ASMM_2DMASK::ASMM_2DMASK(std::int32_t nspace, std::uint32_t add_width, std::uint32_t data_width,
                         std::uint8_t* data, bool owns)
    : m_nspace(nspace), m_owns(false)
{
    // Take ownership only once the array is in place, so a refused array is
    // freed here and never by the destructor of a half-made mask.
    std::unique_ptr<std::uint8_t[]> owned(owns ? data : nullptr);
    m_block.init(add_width, data_width, data);
    owned.release();
    m_owns = owns;
}

ASMM_2DMASK::~ASMM_2DMASK()
{
    if (m_owns) delete[] m_block.flat().get_data();
}
