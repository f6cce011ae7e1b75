/*
 * Both texts are put together once, in the constructor, and handed out as pointers into the
 * object's own strings, so a returned pointer is good only while its object lives.
 */
#include "bitforge/asm2_version.h"

#include "buildstamp/buildstamp.h"

#include <string>

namespace {

class ASM2_VERSION final : public ASM2_IVERSION {
public:
    ASM2_VERSION()
    {
        m_version = ver_get_full_version(true);
        const auto patches = ver_get_installed_patches();
        if (!patches.empty()) {
            m_version += " Patches ";
            for (std::size_t i = 0; i < patches.size(); ++i) {
                if (i != 0) m_version += ",";
                m_version += patches[i];
            }
        }
        // Must follow the patch loop, since the product text takes in the finished version text,
        // patch names included.
        m_product_version = ver_get_tolvane_product_name() + " " + m_version;
    }

    const char* product_version_text() const override { return m_product_version.c_str(); }
    const char* version_text() const override { return m_version.c_str(); }

private:
    std::string m_version;
    std::string m_product_version;
};

}  // namespace

ASM2_IVERSION* asm2_get_iversion()
{
    // Deliberately never freed: writers may ask for it during unload.
    static ASM2_IVERSION* version = asm2_make_version().release();
    return version;
}

std::unique_ptr<ASM2_IVERSION> asm2_make_version() { return std::make_unique<ASM2_VERSION>(); }
