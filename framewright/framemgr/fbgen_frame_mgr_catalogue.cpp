// The catalogue of frame managers: the manager class of every frame type
// (4-34) of a dynamic block.
#include "support/module_support.h"
#include "framewright/framemgr/fbgen_bram_frame_mgr.h"
#include "framewright/framemgr/fbgen_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_dummy_frame_mgr.h"
#include "framewright/framemgr/fbgen_dyn_pad_frame_mgr.h"
#include "framewright/framemgr/fbgen_eram_frame_mgr.h"
#include "framewright/framemgr/fbgen_frame_mgr.h"
#include "framewright/framemgr/fbgen_iocsr_frame_mgr.h"
#include "framewright/framemgr/fbgen_legacy_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_pxr_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_pxr_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_pxr_eram_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_cram_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_eram_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_csr_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_ext_file_mgr.h"
#include "framewright/framemgr/fbgen_vl_fw_file_mgr.h"
#include "framewright/framemgr/fbgen_vl_fw_xcvr_phy_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_hipavmm_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_hnocavmm_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_hvio_bbus_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_ioahb_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_iovamm_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_regscan_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_ssm_params_mgr.h"
#include "framewright/framemgr/fbgen_vl_uib_csr_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_uibmmr_frame_mgr.h"
#include "framewright/framemgr/fbgen_vl_xcvr_avmm_frame_mgr.h"
#include "framewright/framemgr/fbgen_ys_cram_frame_mgr.h"
#include "progdata/npcf_types.h"

// Maps a frame type number to a newly allocated, default-constructed manager, returned through the
// abstract base. The 31 listed types share 28 classes, since three pairs of types use one class
// each. The type itself is not handed to the constructor, so a manager learns about its block only
// through later calls such as set_block, init and process. The caller must delete the result; the
// base's virtual destructor makes that work through the base pointer.
FBGEN_FRAME_MGR* fbgen_new_frame_mgr(UINT frame_type)
{
    // The switch runs on a plain UINT, so the compiler does not point out a frame type without a
    // case: a new type builds without complaint and reaches the default branch at run time. Adding
    // one takes a case here and the include of its manager.
    switch (frame_type) {
    case NPCF_FRAME_CRAM:
        return new FBGEN_CRAM_FRAME_MGR();
    case NPCF_FRAME_YS_CRAM:
        return new FBGEN_YS_CRAM_FRAME_MGR();
    case NPCF_FRAME_LEGACY_CRAM:
        return new FBGEN_LEGACY_CRAM_FRAME_MGR();
    // The new ERAM manager starts with a null block and zero rows, columns and frames, so it has
    // nothing to work on until a block is attached.
    case NPCF_FRAME_ERAM:
        return new FBGEN_ERAM_FRAME_MGR();
    case NPCF_FRAME_IOCSR:
        return new FBGEN_IOCSR_FRAME_MGR();
    case NPCF_FRAME_DYN_OB_PAD:
        return new FBGEN_DYN_OB_PAD_FRAME_MGR();
    case NPCF_FRAME_VL_CRAM:
        return new FBGEN_VL_CRAM_FRAME_MGR();
    case NPCF_FRAME_VL_ERAM:
        return new FBGEN_VL_ERAM_FRAME_MGR();
    case NPCF_FRAME_VL_EXT_FILE:
        return new FBGEN_VL_EXT_FILE_MGR();
    case NPCF_FRAME_VL_BBUS:
        return new FBGEN_VL_BBUS_FRAME_MGR();
    case NPCF_FRAME_VL_REGSCAN:
        return new FBGEN_VL_REGSCAN_FRAME_MGR();
    case NPCF_FRAME_VL_CSR:
        return new FBGEN_VL_CSR_FRAME_MGR();
    case NPCF_FRAME_VL_UIB_CSR:
        return new FBGEN_VL_UIB_CSR_FRAME_MGR();
    case NPCF_FRAME_VL_HVIO_BBUS:
        return new FBGEN_VL_HVIO_BBUS_FRAME_MGR();
    case NPCF_FRAME_VL_FW_FILE:
        return new FBGEN_VL_FW_FILE_MGR();
    case NPCF_FRAME_VL_FW_XCVR_PHY:
        return new FBGEN_VL_FW_XCVR_PHY_FRAME_MGR();
    case NPCF_FRAME_VL_FW_PARAMS:
        return new FBGEN_VL_SSM_PARAMS_MGR();
    case NPCF_FRAME_VL_HIP_AVMM:
        return new FBGEN_VL_HIPAVMM_FRAME_MGR();
    // Both types get the same class, and nothing passed here tells it which of the two was asked
    // for.
    case NPCF_FRAME_PXR_PERIPHERY_BBUS:
    case NPCF_FRAME_PXR_CLOCK_BBUS:
        return new FBGEN_PXR_BBUS_FRAME_MGR();
    case NPCF_FRAME_PXR_ERAM:
        return new FBGEN_PXR_ERAM_FRAME_MGR();
    case NPCF_FRAME_PXR_CRAM:
        return new FBGEN_PXR_CRAM_FRAME_MGR();
    // These two types still need an object, because the block reaches its manager only through the
    // base interface; a null result would have to be checked for at each call.
    case NPCF_FRAME_TK_ESRAM_BBUS:
    case NPCF_FRAME_GH_ESRAM_BBUS:
        return new FBGEN_DUMMY_FRAME_MGR();
    // The AVMM and AXI4LITE types share one manager class, so a change to that class affects both.
    case NPCF_FRAME_VL_HNOC_AVMM:
    case NPCF_FRAME_VL_HNOC_AXI4LITE:
        return new FBGEN_VL_HNOCAVMM_FRAME_MGR();
    case NPCF_FRAME_VL_UIB_MMR:
        return new FBGEN_VL_UIBMMR_FRAME_MGR();
    case NPCF_FRAME_VL_IO_VAMM:
        return new FBGEN_VL_IOVAMM_FRAME_MGR();
    case NPCF_FRAME_VL_IO_AHB:
        return new FBGEN_VL_IOAHB_FRAME_MGR();
    case NPCF_FRAME_VL_XCVR_AVMM:
        return new FBGEN_VL_XCVR_AVMM_FRAME_MGR();
    case NPCF_FRAME_BRAM_XCVR:
        return new FBGEN_BRAM_FRAME_MGR();
    // No return follows the error, so this branch relies on the macro not coming back; otherwise
    // control would run off the end of a function that must return a pointer.
    default:
        // Outside the catalogue (4-34): the dynamic block refuses it first.
        MODULE_INTERNAL_ERROR("Unsupported Dynamic Block");
    }
}
