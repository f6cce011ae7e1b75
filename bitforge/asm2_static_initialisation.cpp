// Everything the library builds when it is loaded, in this order, and takes
// down in the reverse order when it is unloaded. The objects of one unit are
// constructed in the order of their definitions and destroyed in the
// reverse order, so the order below is the start-up order, and each
// object's destruction is its unload step. Nothing else in the library
// builds a process-wide object at load.
//
//  1. The three record schemas (device options, programming sequence,
//     register configuration) are registered by the records library, a
//     dependency that is initialised before this library. It stays loaded
//     for the life of the process (linked with -z nodelete), so a second
//     load of this library finds the schemas in place.
//  2. and 3. The module loader: the terminate handler when the host's
//     fatal-error policy is on (keeping the previous one; no translator of
//     structured exceptions exists here), then the module tag "ASM2". Its
//     destruction removes the tag, the last step of the unload.
//  4. The registration of the 22 message ids with their types.
//  5. The DURL tokenizer map with its three tokenizers, added in the order
//     INTEGER, ALL, ALL_BUT_SLASH.
//  6. The scripting-state pointer for the Tcl command procedures: the
//     address of the state of step 9, valid before it is built; nothing
//     calls through it during start-up.
//  7. The static Tcl package "Asm2" (Tcl_StaticPackage: no interpreter,
//     Asm2_Init, no safe-interpreter procedure), offered only when the Tcl
//     layer does not load packages dynamically (cmdbinder's
//     ktcl_is_dynamically_loading). Under tclsh it does: `load` maps the
//     library and calls Asm2_Init itself. Its unload step runs after the
//     debug streams go: when the host is the graphical front end
//     (gen_get_is_vt), the package is unregistered with
//     asm2_asm2_unregister_tcl; otherwise that is the host's business
//     (Asm2_Unload). Tcl has no way to withdraw a static package: an
//     offer outlives the library, and a later load of the library offers
//     its new Asm2_Init ahead of it.
//  8. The three debug streams, at levels 0, 2 and 4 in this order; the
//     unload destroys level 4 first.
//  9. The scripting state: it takes the type-factory registry and makes its
//     DURL printer. Its destruction at unload closes every handle still
//     open (devices, then instance, converter and type devices) and resets
//     the registry; the host's accessor proxy is not deleted.
// 10. The Brenic sets of PR mask types: the empty one, then the seven.
// 11. The twelve "DBCM_SYM" symbols (the host keeps interned symbols; the
//     unload releases nothing).
// 12. The list of eleven, then the list holding STATIC.
// 13. The decode-function map.
#include "bitforge/asm2_static_initialisation.h"

#include "bitforge/asm2_debug_stream.h"
#include "bitforge/asm2_messages.h"
#include "bitforge/regconfig/asm2_acr_csv_parser.h"
#include "bitforge/scripting/asm2_pattern_set.h"
#include "bitforge/scripting/asm2_state_impl.h"
#include "bitforge/scripting/asm2_tcl_args_auto.h"
#include "basekit/basekit.h"
#include "cmdbinder/cmdbinder.h"
#include "noticeboard/noticeboard.h"
#include "support/module_support.h"

#ifndef FW_MODULE_LOADER_IN_STARTUP
#error "bitforge's archive must be compiled with FW_MODULE_LOADER_IN_STARTUP: this unit defines the module loader"
#endif

namespace {

// Step 7: the static Tcl package and its tear-down at unload.
struct ASM2_TCL_BINDING {
    ASM2_TCL_BINDING()
    {
        if (!ktcl_is_dynamically_loading()) Tcl_StaticPackage(nullptr, "Asm2", &Asm2_Init, nullptr);
    }
    ~ASM2_TCL_BINDING()
    {
        if (gen_get_is_vt()) asm2_asm2_unregister_tcl();
    }
    ASM2_TCL_BINDING(const ASM2_TCL_BINDING&) = delete;
    ASM2_TCL_BINDING& operator=(const ASM2_TCL_BINDING&) = delete;
};

ASM2_DBCM_SYMS intern_dbcm_syms()
{
    VSYM_NAMESPACE ns = VSYM::use_namespace("DBCM_SYM");
    // Braced initialisation evaluates in order: the symbols are interned in
    // the order of the fields.
    return ASM2_DBCM_SYMS{
        VSYM::use(ns, "FREEZE"),    VSYM::use(ns, "FREEZE_RAM"), VSYM::use(ns, "FREEZE_ROWCLK"),
        VSYM::use(ns, "HSLP"),      VSYM::use(ns, "LATCHOFF"),   VSYM::use(ns, "LUTRAM"),
        VSYM::use(ns, "LUTRAM_PREV"), VSYM::use(ns, "POWERDOWN"), VSYM::use(ns, "PRECFG"),
        VSYM::use(ns, "BYPASS"),    VSYM::use(ns, "BYPASS_HIGH"), VSYM::use(ns, "STATIC"),
    };
}

// Steps 2 and 3.
MODULE_LOADER s_module_loader;

// Step 4.
MSG_ID_REGISTRAR s_message_registration(asm2_message_ids, asm2_message_types, kAsm2MessageCount);

// Step 5.
const ASM2_DTOKENIZER_MAP s_tokenizer_map;

// Step 6.
ASM2_ISCRIPTING0* const s_scripting = &asm2_get_iscripting0();

// Step 7.
const ASM2_TCL_BINDING s_tcl_binding;

// Step 8.
IASM2::VDEBUG_STREAM s_debug_stream_level0(0);
IASM2::VDEBUG_STREAM s_debug_stream_level2(2);
IASM2::VDEBUG_STREAM s_debug_stream_level4(4);

// Step 9.
ASM2_STATE s_state;

// Step 10.
const ASM2_PR_MASK_KINDS s_empty_mask_kinds;
const ASM2_PR_MASK_KINDS s_brenic_mask_kinds{ASM2_PR_MASK_INIT_RAM, ASM2_PR_MASK_FREEZE,      ASM2_PR_MASK_FREEZE_RAM,
                                             ASM2_PR_MASK_LUTRAM,   ASM2_PR_MASK_LUTRAM_PREV, ASM2_PR_MASK_BYPASS,
                                             ASM2_PR_MASK_BYPASS_HIGH};

// Step 11.
const ASM2_DBCM_SYMS s_dbcm_syms = intern_dbcm_syms();

// Step 12.
const ASM2_SYMBOL_LIST s_pr_symbols{
    s_dbcm_syms.FREEZE,      s_dbcm_syms.FREEZE_RAM, s_dbcm_syms.FREEZE_ROWCLK, s_dbcm_syms.HSLP,
    s_dbcm_syms.LATCHOFF,    s_dbcm_syms.LUTRAM,     s_dbcm_syms.LUTRAM_PREV,   s_dbcm_syms.POWERDOWN,
    s_dbcm_syms.PRECFG,      s_dbcm_syms.BYPASS,     s_dbcm_syms.BYPASS_HIGH,
};
const ASM2_SYMBOL_LIST s_static_symbols{s_dbcm_syms.STATIC};

}  // namespace

// Step 13.
const std::map<std::string, ASM2_ACR_DECODE_FUNC> ASM2_ACR_DBCM_DECODE_CONFIGURATION_PARSER::s_decode_func_map = {
    {"asm2_decode_copy_func", &asm2_decode_copy_func},
};

const ASM2_ITOKENIZER_MAP& asm2_tokenizer_map() { return s_tokenizer_map; }
ASM2_ISCRIPTING0& asm2_get_iscripting0() { return s_state; }
ASM2_ISCRIPTING0* asm2_scripting_pointer() { return s_scripting; }

IASM2::VDEBUG_STREAM& asm2_debug_stream_level0() { return s_debug_stream_level0; }
IASM2::VDEBUG_STREAM& asm2_debug_stream_level2() { return s_debug_stream_level2; }
IASM2::VDEBUG_STREAM& asm2_debug_stream_level4() { return s_debug_stream_level4; }

const ASM2_PR_MASK_KINDS& asm2_empty_mask_kinds() { return s_empty_mask_kinds; }
const ASM2_PR_MASK_KINDS& asm2_brenic_mask_kinds() { return s_brenic_mask_kinds; }
const ASM2_DBCM_SYMS& asm2_dbcm_syms() { return s_dbcm_syms; }
const ASM2_SYMBOL_LIST& asm2_pr_symbols() { return s_pr_symbols; }
const ASM2_SYMBOL_LIST& asm2_static_symbols() { return s_static_symbols; }
