/*
 * Walks the part catalogue, or takes one given device, and feeds the type-factory registry with
 * database paths and lower-case names. Both ways set the registry up first and file parts under
 * the base device where there is one. In the full walk a base device's database is registered when
 * one of its own parts comes up, while the single-device call registers it directly. The set-up
 * flag is shared by all registration objects of the process; the registry is borrowed by each.
 */
#include "bitforge/asm2_register.h"

#include "bitforge/asm2_test_hooks.h"
#include "bitforge/asm2_util.h"
#include "heapwatch/heapwatch.h"
#include "pathworks/pathworks.h"

#include <string>

namespace {

// Set once the registry has been set up in this process (cleared only by
// the test hook).
bool s_registry_set_up = false;

// Part traits that give a part's status: 4 a part that is not final yet,
// 5 (with 4) an advance part.
constexpr DEV_PART_TRAIT_ENUM kTraitNotFinal = static_cast<DEV_PART_TRAIT_ENUM>(4);
constexpr DEV_PART_TRAIT_ENUM kTraitAdvance = static_cast<DEV_PART_TRAIT_ENUM>(5);

// A null text gives an empty string.
std::string lower_case(const char* text) { return stl_tolower(text ? text : ""); }

// The comparison is exact and in upper case, so it needs the debug name before lower-casing. A
// null name matches no family.
bool is_registered_family(const char* family_name)
{
    const std::string name = family_name ? family_name : "";
    return name == "BRENIC" || name == "VARLO" || name == "TESKAR" || name == "WYVOR";
}

class ASM2_REGISTER final : public ASM2_IREGISTER {
public:
    explicit ASM2_REGISTER(ASMMDB_ITYPE_FACTORY_REGISTRY& registry) : m_registry(registry) {}

    void init() override
    {
        // The flag belongs to the process, not to this object, so a second object skips the setup
        // as well.
        if (s_registry_set_up) return;
        m_registry.setup(true, true);
        // Set only after setup has returned; if setup throws, the next call tries again.
        s_registry_set_up = true;
    }

    void register_all() override
    {
        init();
        for (const DEV_PART_ENUM part : DEV_PART_MANAGER::filter_part_list({}, {}, {}, false, false)) {
            const DEV_DEVICE_ENUM device = DEV_PART_MANAGER::get_device_of(part);
            if (!is_registered_family(dstr_get_debug_string(DEV_PART_MANAGER::get_family_of(device)))) continue;
            DEV_DEVICE_ENUM base = device;
            // A part of a derived device goes under the base device, and no database is registered
            // for the derived device itself.
            if (DEV_PART_MANAGER::has_base_device(device)) {
                base = DEV_PART_MANAGER::get_base_device_of(device);
            } else {
                register_database(device);
            }
            register_part(base, part);
        }
    }

    // Unlike register_all, this does not check the family; the caller chooses the device.
    void register_device(DEV_DEVICE_ENUM device, int part) override
    {
        init();
        const DEV_DEVICE_ENUM base = DEV_PART_MANAGER::get_base_device_of(device);
        register_database(base);
        register_part(base, static_cast<DEV_PART_ENUM>(part));
    }

private:
    // Registers "<device>_asmm.ddb" of the device when the file exists.
    void register_database(DEV_DEVICE_ENUM device)
    {
        const std::string name = lower_case(dstr_get_debug_string(device));
        FIO_PATH path;
        DEV_PATH::build_device_level_file_path(DEV_PART_MANAGER::get_family_of(device), device, name + "_asmm", path,
                                               false);
        // The existence test needs the full file name, but the registry is given the path with the
        // extension taken off again.
        path = path.extension("ddb");
        // A missing database is only reported. The caller carries on and still registers the part.
        if (!FIO_FILE_SYSTEM::exists(path)) {
            asm2_print_message(2, "Unable to find %s", path.fullpath().c_str());
            return;
        }
        m_registry.register_device(name.c_str(), path.no_extension().text().c_str(), false);
    }

    // Registers the part under the device, by its user name and, when it
    // differs, by its debug name too (both in lower case).
    void register_part(DEV_DEVICE_ENUM device, DEV_PART_ENUM part)
    {
        const std::string user_name = lower_case(dstr_get_user_string(part));
        const std::string debug_name = lower_case(dstr_get_debug_string(part));
        const std::string device_name = lower_case(dstr_get_debug_string(device));
        const std::string family_name = lower_case(dstr_get_debug_string(DEV_PART_MANAGER::get_family_of(device)));

        // The advance trait counts only together with the not-final one: traits 4 and 5 give
        // ADVANCE, 4 alone gives PRELIMINARY, and 5 alone stays FINAL.
        std::int32_t kind = ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_FINAL;
        if (DEV_PART_MANAGER::test_part_trait_of(part, kTraitNotFinal))
            kind = DEV_PART_MANAGER::test_part_trait_of(part, kTraitAdvance)
                       ? ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_ADVANCE
                       : ASMMDB_ITYPE_FACTORY_REGISTRY::POF_STATUS_PRELIMINARY;

        m_registry.register_part(family_name.c_str(), device_name.c_str(), user_name.c_str(), kind);
        // Both names are already in lower case, so names that differ only in case are registered
        // once.
        if (debug_name != user_name)
            m_registry.register_part(family_name.c_str(), device_name.c_str(), debug_name.c_str(), kind);
    }

    ASMMDB_ITYPE_FACTORY_REGISTRY& m_registry;
};

}  // namespace

// The object keeps a reference, so the registry must outlive it.
ASM2_IREGISTER* bitforge_create_iregister(ASMMDB_ITYPE_FACTORY_REGISTRY& registry)
{
    return new ASM2_REGISTER(registry);
}

// Clears the flag alone and leaves the registry untouched; the next init() calls setup again.
void asm2_register_reset_setup() { s_registry_set_up = false; }
