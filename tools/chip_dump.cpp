// Prints a fitted design as the host's chip offers it: the device, the
// sectors with their instances, the instances with their values, the
// intents of the block types, the flattened attributes of one instance,
// the section store, the HPS IO list, the routing elements and the regions.
//
//   chip_dump <design file> [instance]
//
// Without an instance the first instance of the first sector is flattened.
#include "hostprog/host_chip.h"
#include "tools/tool_support.h"

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Any kind other than KIND_BITVEC is shown as "enum".
const char* kind_name(int kind) { return kind == DBCM_ATTRIBUTE::KIND_BITVEC ? "bitvec" : "enum"; }

// An enumeration value shows its symbol, and a bit vector its bits in quotes. Bits reading 0101
// with a mask reading 0011 give "'0101' used '0011'".
std::string value_text(const DBCM_VALUE& v)
{
    if (!v.is_bitvec) return std::string(v.symbol.cname()) + (v.used ? "" : " (unused)");
    std::string text = "'" + dbcm_bits_text(v.bits) + "'";
    // An empty mask adds nothing to the text, which keeps it distinct from a mask whose bits are
    // all zero.
    if (!v.used_mask.empty()) text += " used '" + dbcm_bits_text(v.used_mask) + "'";
    return text;
}

// The dash stands for an enumeration without a default symbol.
std::string default_text(const DBCM_ATTRIBUTE& a)
{
    if (a.kind == DBCM_ATTRIBUTE::KIND_BITVEC) return "'" + dbcm_bits_text(a.default_bits) + "'";
    return a.default_symbol.is_null() ? "-" : a.default_symbol.cname();
}

void print_intent(const DBCM_INTENT& intent)
{
    // The indices printed below are positions in the flattened form, the same numbering that
    // print_flattened uses for this intent.
    DBCM_FLAT_INTENT flat = DBCM_FLATTENER().flatten(intent);
    std::printf("  %s: %d attributes\n", intent.name.cname(), flat.get_nattributes());
    for (int h = 0; h < flat.get_nattributes(); ++h) {
        const DBCM_ATTRIBUTE& a = flat.get_attribute(h);
        std::printf("    [%d] %s %s", h, a.name.cname(), kind_name(a.kind));
        // Only a bit vector has its width printed after the kind.
        if (a.kind == DBCM_ATTRIBUTE::KIND_BITVEC) std::printf("[%u]", a.width);
        std::printf(" default %s", default_text(a).c_str());
        if (a.category == DBCM_ATTRIBUTE::CAT_LENT) std::printf(" lent");
        std::printf(" flat %s rtl %s", a.flat_name.c_str(), flat.get_rtl_attribute_name(h, true).c_str());
        if (!a.values.empty()) {
            std::printf(" values");
            for (const DBCM_ATTRIBUTE::VALUE& v : a.values) {
                std::printf(" %s", v.name.cname());
                // Each PR symbol follows its value after a slash: value A with symbols B and C
                // prints " A/B/C".
                for (VSYM s : v.pr_symbols) std::printf("/%s", s.cname());
            }
        }
        std::printf("\n");
    }
}

// Walks the attributes of the block type's intent, not those the instance holds, so an attribute
// without a value still gets a line, with its default.
void print_flattened(const DBCM_CHIP& chip, const DBCM_INSTANCE& instance)
{
    std::printf("\nFlattened attributes of %s (%s):\n", instance.get_name().cname(), instance.get_type().cname());
    const DBCM_INTENT* intent = chip.get_intent(instance.get_type());
    // A type without an intent is reported and skipped; the caller goes on with the rest of the
    // dump.
    if (!intent) {
        std::printf("  no intent for block type %s\n", instance.get_type().cname());
        return;
    }
    DBCM_FLAT_INTENT flat = DBCM_FLATTENER().flatten(*intent);
    DBCM_FLAT_INSTANCE view(flat, chip, instance.get_name());
    for (int h = 0; h < flat.get_nattributes(); ++h) {
        const DBCM_ATTRIBUTE& a = flat.get_attribute(h);
        // A null pointer means the instance holds no value under this name, so it is tested before
        // it is dereferenced.
        const DBCM_VALUE* v = instance.find(a.name);
        std::printf("  [%d] %s = ", h, flat.get_attribute_name(h));
        if (v)
            std::printf("%s\n", value_text(*v).c_str());
        else
            std::printf("missing (default %s)\n", default_text(a).c_str());
    }
    // This count is the view's own answer, not a tally of the "missing" lines above.
    std::vector<int> missing = view.get_missing_attributes();
    std::printf("  missing: %zu\n", missing.size());
}

// Bytes as lower-case hexadecimal, "-" for none.
std::string hex_text(const std::string& bytes)
{
    if (bytes.empty()) return "-";
    std::string out;
    // The unsigned type matters: byte 0xAB is formatted as 171 and gives "ab", where a signed char
    // would be negative. Two digits are kept for small values, so 0x0A gives "0a".
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

void print_regions(const char* kind, const DBCM_REGIONS* regions)
{
    // No region set prints nothing at all, while a set without regions still prints its heading
    // with 0.
    if (!regions) return;
    std::printf("\n%s regions (%d):\n", kind, regions->get_nregions());
    for (int p = 0; p < regions->get_nregions(); ++p) {
        const DBCM_REGIONS::REGION& r = regions->get_region(p);
        std::printf("  [%d] %s: %zu blocks, %zu routing elements, %zu routing blocks, %zu power tiles, %zu vectors\n", p,
                    r.name.c_str(), r.blocks.size(), r.routing_elements.size(), r.routing_blocks.size(),
                    r.power_tiles.size(), r.vectors.size());
        // The revision is read only when the region has one; otherwise the summary line above is
        // all that is printed.
        if (!r.has_revision) continue;
        const DBCM_REGIONS::REVISION& v = r.revision;
        std::string ids;
        // Joins the ids with single spaces: 1 and 255 give "0x1 0xff", and no ids leave the
        // brackets empty.
        for (std::uint64_t id : v.pr_bitstream_ids) ids += (ids.empty() ? "" : " ") + fmt::format("{:#x}", id);
        std::printf("      revision: base mask \"%s\", base SOF \"%s\", debug files \"%s\", ids [%s], id text \"%s\"\n",
                    v.base_mask_file.c_str(), v.base_sof_file.c_str(), v.debug_files.c_str(), ids.c_str(),
                    v.pr_bitstream_id_text.c_str());
        std::printf("      design hash %s, PR POF hash %s, PR options %s, hierarchy %d%d%d, skip %d, reserved %d, cmsf %d\n",
                    hex_text(v.design_hash).c_str(), hex_text(v.prpof_hash).c_str(), hex_text(v.pr_options).c_str(),
                    v.hierarchy_flags[0], v.hierarchy_flags[1], v.hierarchy_flags[2], v.skip, v.reserved, v.cmsf);
    }
}

}  // namespace

// Checks the whole command line before loading anything, then prints section by section. The
// design is only read, so the sections do not change each other's results.
int main(int argc, char** argv)
{
    const TOOL_INFO tool = {"chip_dump", "chip_dump <design file> [instance]"};
    // Help is looked for in every argument before any other check, so it wins over an unknown
    // option or a wrong number of arguments.
    for (int i = 1; i < argc; ++i)
        if (tool_is_help(argv[i])) return tool_help(tool);
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '-') return tool_usage_error(tool, std::string("unknown option ") + argv[i]);
    if (argc < 2 || argc > 3) return tool_usage_error(tool, "expected a design file and at most one instance");
    if (argv[1][0] == '\0') return tool_usage_error(tool, tool_empty_path("the design file"));
    std::string error;
    // The host owns the design. The design and chip references below point into it, so it has to
    // live until the end of main.
    std::unique_ptr<HOST_CHIP> host = HOST_CHIP::load(argv[1], error);
    if (!host) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const DBCM_DESIGN& design = host->get_design();
    const DBCM_CHIP& chip = design.chip;

    std::printf("Design %s\n  device %s\n  part %s\n", design.file.c_str(), chip.get_device_name().c_str(),
                host->get_part_name());

    std::printf("\nSectors (%d):\n", chip.get_nsectors());
    for (int i = 0; i < chip.get_nsectors(); ++i) {
        const DBCM_SECTOR& s = chip.get_sector(i);
        std::printf("  [%d] %s (%s):", i, s.get_name().c_str(), s.get_name2().cname());
        for (VSYM n : s.get_instances()) std::printf(" %s", n.cname());
        std::printf("\n");
    }

    std::printf("\nInstances (%d):\n", chip.get_ninstances());
    for (int id = 0; id < chip.get_ninstances(); ++id) {
        // The chip's instance ids also number the nodes of the device's tree, so the same id
        // serves for the parent lookup below.
        DBCM_INSTANCE inst = chip.get_instance(id);
        std::printf("  [%d] %s : %s", id, inst.get_name().cname(), inst.get_type().cname());
        int parent = design.device.get_tree().get_parent(id);
        // An instance at the top of the tree has no parent; INVALID must not be passed on as an
        // instance id.
        if (parent != DBCM_TREE::INVALID) std::printf(" parent %s", chip.get_instance(parent).get_name().cname());
        std::printf("\n");
        // The result of find is dereferenced without a test, which relies on the names coming from
        // this same instance.
        for (VSYM a : inst.get_attribute_names()) std::printf("      %s = %s\n", a.cname(), value_text(*inst.find(a)).c_str());
    }

    std::printf("\nIntents (%zu):\n", design.device.get_intents().size());
    for (const DBCM_INTENT& intent : design.device.get_intents()) print_intent(intent);

    // Starts out null and stays so when no instance is named and the chip has no sector or its
    // first sector is empty; the flattened section is then left out.
    DBCM_INSTANCE target;
    if (argc == 3) {
        target = chip.get_instance(VSYM::find(VSYM_BCM_NAMESPACE, argv[2]));
        // An unknown name ends the run with 1, after the sections above have already been printed.
        if (target.is_null()) {
            std::fprintf(stderr, "%s: no instance named \"%s\"\n", argv[1], argv[2]);
            return 1;
        }
    } else if (chip.get_nsectors() > 0 && chip.get_sector(0).size() > 0) {
        // The size test before this line matters, because front() on an empty list is undefined.
        target = chip.get_instance(chip.get_sector(0).get_instances().front());
    }
    if (!target.is_null()) print_flattened(chip, target);

    const DBCM_VSECTIONS* store = chip.get_vsections();
    // A chip without a store prints "none", which differs from a store holding no sections, shown
    // as (0).
    if (!store) {
        std::printf("\nSection store: none\n");
    } else {
        std::printf("\nSection store (%zu):\n", store->size());
        store->for_each([](const DBCM_VSECTIONS::SECTION& s) {
            std::printf("  %s group %d type %d, %zu bytes%s\n", s.name.c_str(), s.group, s.type, s.data.size(),
                        s.enabled ? "" : ", disabled");
        });
    }

    std::vector<ASM2_ICHIP::HPSIO_SECTOR> hpsio;
    bool uib = false;
    // Both results come back through the arguments.
    host->get_hpsio_sectors(hpsio, uib);
    std::printf("\nHPS IO sectors (%zu), UIB %s:\n", hpsio.size(), uib ? "yes" : "no");
    for (const auto& s : hpsio) std::printf("  key 0x%08x units %d\n", s.key, s.units);

    const auto& elements = design.device.get_routing_elements();
    std::printf("\nRouting elements (%zu):\n", elements.size());
    for (const auto& [id, e] : elements) {
        // The instance may be null, in which case a dash takes the place of its name.
        DBCM_INSTANCE inst = chip.get_instance(e.instance_id);
        std::printf("  %lld %s %s/%s", static_cast<long long>(id), inst.is_null() ? "-" : inst.get_name().cname(),
                    e.uid.c_str(), e.signal.c_str());
        // The bit is asked for only when a setting exists, so a line without "rpi" means no
        // setting, not a setting of 0.
        if (chip.get_rpi(e.instance_id).has_rpi_setting(id))
            std::printf(" rpi %d", chip.get_rpi(e.instance_id).get_rpi_bit(id) ? 1 : 0);
        std::printf("\n");
    }

    // PR and ASD regions share one type and one printer; either pointer may be null.
    print_regions("PR", chip.get_pr_regions());
    print_regions("ASD", chip.get_asd_regions());
    return tool_finish(tool, 0);
}
